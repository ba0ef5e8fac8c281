// Where a result writer puts its file, so that the result name changes only
// once the new file has a point for it. A regular file (or none yet) is
// written under a temporary name beside it, the name with ".part" added, and
// renamed onto it by commit(); a writer that ends without committing removes
// the temporary file, and an earlier result of the same name stays as it
// was. A name that is a symbolic link stands for the link's final target:
// the temporary file lies beside that target and replaces it, the link stays.
// A file that cannot be replaced (a device, a link to an open file of the
// process such as /dev/stdout, a folder that takes no new file) is written
// in place: opened at once, so that failing to open it still ends the run at
// its start, but not cut before commit().
#ifndef KVC_RESULT_FILE_H
#define KVC_RESULT_FILE_H

#include <string>

namespace kvc {

// The file a name stands for: symbolic links followed to their final target
// (a relative target counts from the link's folder; the target need not
// exist). Empty when a link of the chain lies in /proc (it names an open
// file, not a place to write a new one) or the chain is longer than 40 links.
std::string finalTarget(const std::string& name);

class ResultFile {
 public:
  ResultFile() = default;
  // discard() when the file was not committed.
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Opens the file to fill; its descriptor (the caller closes it), or -1
  // with errno telling why the result name cannot be written.
  int open(const std::string& name);
  // The writer fills a temporary file that replaces the result.
  bool replacing() const { return !temporary_.empty(); }
  // The writer may write before commit(): a temporary file, or a file that
  // is not a regular file (a device keeps nothing to protect).
  bool writableBeforeCommit() const { return replacing() || !regular_; }
  // The name the temporary file is renamed onto, and the temporary name.
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }
  bool committed() const { return committed_; }
  // Makes the file the result: renames the temporary file onto the target;
  // in place, a regular file is cut to nothing (fd is its descriptor) for
  // the writer to fill. False, with errno, when that fails.
  bool commit(int fd);
  // Without a commit: removes the temporary file (or the file this writer
  // created in place); an earlier result stays as it was.
  void discard();
  // Called after each change of the files on the disk (tests watch them).
  void setObserver(void (*changed)()) { changed_ = changed; }

 private:
  void changed() const {
    if (changed_ != nullptr) changed_();
  }

  std::string target_;
  std::string temporary_;
  std::string inPlace_;   // the name opened in place
  bool regular_ = true;   // the file written in place is a regular file
  bool created_ = false;  // written in place: created by this writer
  bool committed_ = false;
  bool discarded_ = false;
  void (*changed_)() = nullptr;
};

}  // namespace kvc

#endif

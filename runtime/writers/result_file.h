// Where a result writer puts its file, so that the result name changes only
// once the new file has a point for it. A regular file (or none yet) is
// written under a working name of its own beside it, "<name>.<pid>.<six
// letters or digits>.part", created anew (never an existing file, never
// through a link), and renamed onto it by commit(); a writer that ends
// without committing removes the working file, and an earlier result of
// the same name stays as it was. Two runs with one result name thus never
// touch each other's working file. The working file is locked (flock) while
// its descriptor is open, and open() removes working files of the same
// result that a killed run left behind: those whose process is gone and
// whose lock is free. The working file takes the owner (where the process
// may set it) and the permissions of the result it replaces.
//
// A name that is a symbolic link stands for the link's final target: the
// working file lies beside that target and replaces it, the link stays.
// A file that cannot be replaced (a device, a link to an open file of the
// process such as /dev/stdout, a folder that takes no new file) is written
// in place: opened at once, so that failing to open it still ends the run at
// its start, but not cut before commit(). A rename that fails (a sticky
// folder and another user's result, a result that is a mount point, ...)
// also falls back to writing in place.
#ifndef KVC_RESULT_FILE_H
#define KVC_RESULT_FILE_H

#include <sys/types.h>

#include <cstddef>

#include <string>

namespace kvc {

// The file a name stands for: symbolic links followed to their final target
// (a relative target counts from the link's folder; the target need not
// exist). Empty when a link of the chain lies in /proc (it names an open
// file, not a place to write a new one) or the chain is longer than 40 links.
std::string finalTarget(const std::string& name);

// write() of all n bytes, restarted after EINTR; false with errno on failure
// (EIO when the system takes no byte).
bool writeAll(int fd, const void* data, size_t n);

// What a test can change: the rename that puts a working file in place, a
// call at the moment a writer looks for a signal for the last time before
// its first point counts, and a call after each commit() that made the file
// the result. Null fields keep the normal behaviour.
struct ResultFileTestHooks {
  int (*rename)(const char* from, const char* to) = nullptr;
  void (*atFirstPoint)() = nullptr;
  void (*afterCommit)() = nullptr;
};
extern ResultFileTestHooks resultFileTestHooks;

// When `ours` is false (see ResultFile::stillOurs): reports on standard
// error that another program's file took the result name while this run
// wrote it, and marks the run failed (resultWriteFailed).
void reportReplacedResult(bool ours, const char* name);

class ResultFile {
 public:
  ResultFile() = default;
  // discard() when the file was not committed.
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Opens the file to fill, for reading and writing; its descriptor (the
  // caller closes it), or -1 with errno telling why the result name cannot
  // be written.
  int open(const std::string& name);
  // The writer fills a working file that replaces the result.
  bool replacing() const { return !temporary_.empty(); }
  // The writer may write before commit(): a working file, or a file that
  // is not a regular file (a device keeps nothing to protect).
  bool writableBeforeCommit() const { return replacing() || !regular_; }
  // The name the working file is renamed onto, and the working name.
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }
  bool committed() const { return committed_; }
  // Makes the file the result: renames the working file onto the target;
  // in place, a regular file is cut to nothing (fd is its descriptor) for
  // the writer to fill. When the rename fails, the working file's bytes
  // are copied onto the target in place and fd (when >= 0) is made to
  // stand for the target, positioned after them; the working file is
  // removed and replacing() is false from then on. False, with errno, when
  // that fails too.
  bool commit(int fd);
  // Whether SIGINT, SIGTERM or SIGHUP has come (see interrupt.h), asked by
  // a writer as the last thing before its first point counts (for csv,
  // just before the commit): a signal after the run's last check and before
  // that point then leaves the earlier result, and the writer ends the run
  // as a check does (kvc::stopIfInterrupted).
  bool interruptedBeforeFirstPoint();
  // After a commit that renamed: a new, empty working file for a writer
  // that writes its whole file again (owner and permissions as the first
  // one), -1 with errno when it cannot be created; and its rename onto the
  // target (false with errno when that fails; the new file is then
  // removed, its descriptor stays open).
  int openReplacement();
  bool replaceWith();
  // Whether the result name still stands for the file behind fd (its
  // device and inode): false when another program renamed its own file
  // onto it, or removed it, after our commit, also for a file written in
  // place. True before the commit and when the name cannot be looked at.
  bool stillOurs(int fd) const;
  // Without a commit: removes the working file (or the file this writer
  // created in place); an earlier result stays as it was.
  void discard();
  // Called after each change of the files on the disk (tests watch them).
  void setObserver(void (*changed)()) { changed_ = changed; }

 private:
  void changed() const {
    if (changed_ != nullptr) changed_();
  }
  // A new working file under a new unique name, locked, with the earlier
  // result's owner and permissions; its descriptor or -1 with errno.
  int createWorking(std::string& name) const;
  // Copies the working file onto the target in place (see commit()).
  bool writeInPlace(int fd);

  std::string target_;
  std::string temporary_;
  std::string inPlace_;   // the name opened in place
  bool regular_ = true;   // the file written in place is a regular file
  bool created_ = false;  // written in place: created by this writer
  bool committed_ = false;
  bool discarded_ = false;
  bool hadEarlier_ = false;  // an earlier result was there at open()
  uid_t earlierOwner_ = 0;
  gid_t earlierGroup_ = 0;
  mode_t earlierMode_ = 0;
  void (*changed_)() = nullptr;
};

}  // namespace kvc

#endif

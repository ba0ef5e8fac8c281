// Where a result writer puts its file.
#include "result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace kvc {

namespace {

// The magic number of the proc file system (linux/magic.h).
const long kProcMagic = 0x9fa0;
// Links followed at most, as the kernel does.
const int kMostLinks = 40;

// The folder part of a path with its final slash ("" for a bare name).
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string finalTarget(const std::string& name) {
  std::string path = name;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    const std::string folder = folderOf(path);
    struct statfs fs;
    if (statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && fs.f_type == kProcMagic) return "";
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return "";
    const std::string link(text, static_cast<size_t>(n));
    path = link[0] == '/' ? link : folder + link;
  }
  return "";
}

ResultFile::~ResultFile() { discard(); }

int ResultFile::open(const std::string& name) {
  target_ = finalTarget(name);
  temporary_.clear();
  committed_ = discarded_ = created_ = false;
  regular_ = true;
  struct stat st;
  const bool exists = !target_.empty() && lstat(target_.c_str(), &st) == 0;
  bool replaceable = !target_.empty() && (!exists || S_ISREG(st.st_mode));
  if (replaceable && exists) {
    // A file this process may not write is not replaced: opening it in
    // place below fails with the reason.
    const int probe = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0)
      replaceable = false;
    else
      close(probe);
  }
  if (replaceable) {
    const std::string part = target_ + ".part";
    // A temporary file left by a run that was killed is replaced; a link of
    // that name is never followed.
    if (unlink(part.c_str()) == 0) changed();
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The new result keeps the permissions of the one it replaces.
      if (exists && fchmod(fd, st.st_mode & 0777) != 0) {
        // Then it has the default ones; nothing depends on them.
      }
      temporary_ = part;
      changed();
      return fd;
    }
    // A folder that takes no new file: the file is written in place.
  }
  int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    created_ = fd >= 0;
    if (created_) changed();
  }
  if (fd < 0) return -1;
  inPlace_ = name;
  struct stat opened;
  regular_ = fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode);
  return fd;
}

bool ResultFile::commit(int fd) {
  if (committed_) return true;
  if (replacing()) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    changed();
  } else if (regular_) {
    int r;
    do r = ftruncate(fd, 0);
    while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    changed();
  }
  committed_ = true;
  return true;
}

void ResultFile::discard() {
  if (committed_ || discarded_) return;
  discarded_ = true;
  if (replacing()) {
    if (unlink(temporary_.c_str()) == 0) changed();
  } else if (created_) {
    if (unlink(inPlace_.c_str()) == 0) changed();
  }
}

}  // namespace kvc

// Where a result writer puts its file.
#include "result_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "interrupt.h"
#include "simulation_result.h"

namespace kvc {

ResultFileTestHooks resultFileTestHooks;

namespace {

// The magic number of the proc file system (linux/magic.h).
const long kProcMagic = 0x9fa0;
// Links followed at most, as the kernel does.
const int kMostLinks = 40;
// Letters of the random part of a working name, and its length.
const char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const size_t kRandomLetters = 6;
const char kWorkingSuffix[] = ".part";
// Names tried before a folder full of working names counts as full.
const int kNameAttempts = 100;

// The folder part of a path with its final slash ("" for a bare name).
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int renameFile(const char* from, const char* to) {
  return resultFileTestHooks.rename != nullptr ? resultFileTestHooks.rename(from, to)
                                               : ::rename(from, to);
}

// Six random letters or digits.
std::string randomLetters() {
  unsigned char bytes[kRandomLetters];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet: the clock and a counter still differ from call to
    // call, and O_EXCL settles any collision.
    static uint64_t counter = 0;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^ ++counter * 0xBF58476D1CE4E5B9ull;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(x);
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      x ^= x >> 29;
    }
  }
  std::string s;
  for (unsigned char b : bytes) s += kNameLetters[b % (sizeof kNameLetters - 1)];
  return s;
}

// The process id of a working name of the result `base` (its name without
// the folder): "<base>.<pid>.<six letters or digits>.part"; 0 for any other
// name.
pid_t workingNameOwner(const std::string& name, const std::string& base) {
  const size_t suffix = sizeof kWorkingSuffix - 1;
  if (name.size() < base.size() + 1 + 1 + 1 + kRandomLetters + suffix) return 0;
  if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return 0;
  if (name.compare(name.size() - suffix, suffix, kWorkingSuffix) != 0) return 0;
  const std::string middle = name.substr(base.size() + 1, name.size() - suffix - base.size() - 1);
  const size_t dot = middle.size() - kRandomLetters - 1;
  if (middle[dot] != '.' || dot == 0 || dot > 9) return 0;
  for (size_t i = dot + 1; i < middle.size(); ++i)
    if (std::strchr(kNameLetters, middle[i]) == nullptr || middle[i] == '\0') return 0;
  int64_t pid = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (middle[i] < '0' || middle[i] > '9') return 0;
    pid = pid * 10 + (middle[i] - '0');
  }
  return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

// Removes the working files of `target` that killed runs left behind: a
// name of the pattern above whose process no longer exists (in this
// process's view) and whose lock no process holds (a run in another pid
// namespace that shares the folder holds its lock).
void removeLeftovers(const std::string& target, void (*changed)()) {
  const std::string folder = folderOf(target);
  const std::string base = target.substr(folder.size());
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    const pid_t pid = workingNameOwner(name, base);
    if (pid == 0 || pid == getpid()) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
        unlink(path.c_str()) == 0 && changed != nullptr)
      changed();
    close(fd);
  }
  closedir(dir);
}

}  // namespace

bool writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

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

void reportReplacedResult(bool ours, const char* name) {
  if (ours) return;
  std::fprintf(stderr,
               "Error, another program put its own file in place of the result file %s while this "
               "run wrote it; this run's result is lost.\n",
               name);
  std::fflush(stderr);
  resultWriteFailed = true;
}

ResultFile::~ResultFile() { discard(); }

int ResultFile::createWorking(std::string& name) const {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = target_ + "." + std::to_string(getpid()) + "." + randomLetters() + kWorkingSuffix;
    // Never an existing file, never through a link of that name.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Held while the file is open: tells other runs that it is in use. A
    // file system without locks leaves the process id alone to tell it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    }
    if (hadEarlier_) {
      // The new result keeps the owner and the permissions of the one it
      // replaces; a process that may not give the file away keeps its own
      // (the permissions after the owner: a change of owner clears some).
      if (fchown(fd, earlierOwner_, earlierGroup_) != 0) {
      }
      if (fchmod(fd, earlierMode_ & 0777) != 0) {
        // Then it has the default ones; nothing depends on them.
      }
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

int ResultFile::open(const std::string& name) {
  target_ = finalTarget(name);
  temporary_.clear();
  committed_ = discarded_ = created_ = hadEarlier_ = false;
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
    hadEarlier_ = exists;
    if (exists) {
      earlierOwner_ = st.st_uid;
      earlierGroup_ = st.st_gid;
      earlierMode_ = st.st_mode;
    }
    removeLeftovers(target_, changed_);
    std::string part;
    const int fd = createWorking(part);
    if (fd >= 0) {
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

bool ResultFile::writeInPlace(int fd) {
  int source = fd;
  if (source < 0) source = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return false;
  const int out = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  struct stat st;
  ok = ok && fstat(source, &st) == 0;
  char block[1 << 16];
  for (off_t at = 0; ok && at < st.st_size;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(sizeof block, st.st_size - at));
    const ssize_t got = pread(source, block, want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      ok = false;
      break;
    }
    ok = writeAll(out, block, static_cast<size_t>(got));
    at += got;
  }
  if (ok) {
    int r;
    do r = ftruncate(out, st.st_size);
    while (r != 0 && errno == EINTR);
    // A device takes no size; it has taken the bytes.
    struct stat kind;
    ok = r == 0 || (fstat(out, &kind) == 0 && !S_ISREG(kind.st_mode));
  }
  // The writer's descriptor stands for the result from now on, after the
  // copied bytes.
  if (ok && fd >= 0) ok = dup3(out, fd, O_CLOEXEC) >= 0;
  const int error = errno;
  if (out >= 0) {
    struct stat kind;
    regular_ = fstat(out, &kind) != 0 || S_ISREG(kind.st_mode);
    close(out);
    changed();
  }
  if (source != fd) close(source);
  if (!ok) {
    errno = error;
    return false;
  }
  if (unlink(temporary_.c_str()) == 0) changed();
  inPlace_ = target_;
  temporary_.clear();
  return true;
}

bool ResultFile::interruptedBeforeFirstPoint() {
  if (resultFileTestHooks.atFirstPoint != nullptr) resultFileTestHooks.atFirstPoint();
  return pendingInterrupt() != 0;
}

bool ResultFile::commit(int fd) {
  if (committed_) return true;
  if (replacing()) {
    if (renameFile(temporary_.c_str(), target_.c_str()) == 0) {
      changed();
    } else if (!writeInPlace(fd)) {
      // The name could be neither replaced nor written.
      return false;
    }
  } else if (regular_) {
    int r;
    do r = ftruncate(fd, 0);
    while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    changed();
  }
  committed_ = true;
  if (resultFileTestHooks.afterCommit != nullptr) resultFileTestHooks.afterCommit();
  return true;
}

int ResultFile::openReplacement() {
  std::string name;
  const int fd = createWorking(name);
  if (fd < 0) return -1;
  temporary_ = name;
  changed();
  return fd;
}

bool ResultFile::replaceWith() {
  if (renameFile(temporary_.c_str(), target_.c_str()) == 0) {
    changed();
    return true;
  }
  const int error = errno;
  if (unlink(temporary_.c_str()) == 0) changed();
  errno = error;
  return false;
}

bool ResultFile::stillOurs(int fd) const {
  if (!committed_) return true;
  struct stat mine, named;
  if (fstat(fd, &mine) != 0) return true;  // nothing to compare with
  if (replacing())
    return lstat(target_.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
  // In place: the name as it was opened, links followed (a link to a device
  // or to an open file of the process stands for that file).
  if (stat(inPlace_.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
  return named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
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

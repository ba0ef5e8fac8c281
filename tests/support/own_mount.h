// A small file system of a test's own: a tmpfs of a given size, mounted in
// a mount namespace of the calling process (a child the test forked for
// it), so that a test can fill a disk without touching the machine's.
#ifndef KVC_TEST_OWN_MOUNT_H
#define KVC_TEST_OWN_MOUNT_H

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace kvc {
namespace test {

namespace ownmount {

inline bool writeText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace ownmount

// In a forked child only: a mount namespace of its own (as root, or as root
// of a new user namespace), with a tmpfs of `bytes` at the folder `where`.
// False where the test may not mount a file system (the caller skips).
inline bool mountOwnTmpfs(const std::string& where, size_t bytes) {
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!ownmount::writeText("/proc/self/setgroups", "deny") ||
        !ownmount::writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !ownmount::writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string size = "size=" + std::to_string(bytes);
  return mount("tmpfs", where.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

}  // namespace test
}  // namespace kvc

#endif

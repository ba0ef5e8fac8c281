// Starting a program for a benchmark: its standard output and error go to
// /dev/null, so that writing them costs no time that the benchmark sees.
#ifndef KVC_BENCH_QUIET_SPAWN_H
#define KVC_BENCH_QUIET_SPAWN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern char** environ;

namespace kvc_bench {

// Starts args[0] with the arguments args; returns posix_spawn's result and
// sets *pid. With a file name in errors, standard error goes to that file
// (created or emptied) instead.
inline int spawnQuietly(const std::vector<std::string>& args, pid_t* pid,
                        const std::string& errors = std::string()) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors.empty())
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace kvc_bench

#endif

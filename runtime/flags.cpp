// Command-line flag look-ups. There is no parsing pass: each reader looks its
// flag up in the argument vector when it needs it. A flag is one argument, a
// minus sign followed by its name; its value, where it has one, is the next
// argument. Matching is exact and case-sensitive, and starts at argv[0].
#include <cstdlib>
#include <cstring>

#include "simulation_runtime.h"

namespace {

// True when arg is exactly "-" followed by name.
bool isFlag(const char* arg, const char* name) {
  return arg != nullptr && arg[0] == '-' && std::strcmp(arg + 1, name) == 0;
}

// A copy of text that the caller releases with free(); null when out of
// memory (callers treat that as "no value").
char* copyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

bool flagSet(const char* name, int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (isFlag(argv[i], name)) return true;
  return false;
}

char* getFlagValue(const char* name, int argc, char** argv) {
  // A matching argument in the last position has no value: it is passed over.
  for (int i = 0; i + 1 < argc; ++i)
    if (isFlag(argv[i], name)) return copyText(argv[i + 1], std::strlen(argv[i + 1]));
  return nullptr;
}

char* getOption(const char* name, int argc, char** argv) {
  const size_t nameLength = std::strlen(name);
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-') continue;
    const char* eq = std::strchr(arg, '=');
    // Without "=" the argument carries no value of the -name=value form.
    if (eq == nullptr) continue;
    if (static_cast<size_t>(eq - (arg + 1)) == nameLength &&
        std::strncmp(arg + 1, name, nameLength) == 0)
      return copyText(eq + 1, std::strlen(eq + 1));
  }
  return nullptr;
}

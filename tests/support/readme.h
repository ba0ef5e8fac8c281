// Test support: parts of the README, for the tests that run what it shows.
// Header-only.
#ifndef KVC_TESTS_SUPPORT_README_H
#define KVC_TESTS_SUPPORT_README_H

#include <string>
#include <vector>

#include "run_program.h"

namespace kvc {
namespace test {

// The README's text from the line "## <heading>" to the next such heading;
// empty when there is no such section.
inline std::string readmeSection(const std::string& heading) {
  const std::string readme = readFile(KVC_SOURCE_DIR "/README.md");
  const size_t from = readme.find("\n## " + heading + "\n");
  if (from == std::string::npos) return std::string();
  const size_t to = readme.find("\n## ", from + 1);
  return readme.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The bodies of the fenced blocks of the given language in text, in order,
// each with its last line end.
inline std::vector<std::string> fencedBlocks(const std::string& text, const std::string& language) {
  const std::string open = "\n```" + language + "\n";
  std::vector<std::string> blocks;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const size_t begin = at + open.size();
    const size_t end = text.find("\n```", begin);
    if (end == std::string::npos) break;
    blocks.push_back(text.substr(begin, end - begin + 1));
    at = end + 4;  // past the closing fence
  }
  return blocks;
}

// The body of the first fenced block of the given language in text, with
// its last line end; empty when there is none.
inline std::string fencedBlock(const std::string& text, const std::string& language) {
  const std::vector<std::string> blocks = fencedBlocks(text, language);
  return blocks.empty() ? std::string() : blocks.front();
}

}  // namespace test
}  // namespace kvc

#endif

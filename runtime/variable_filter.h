// The variable output filter: a POSIX extended regular expression, read
// byte by byte as the C library reads it in the C locale, that the whole
// name of a variable must match. It is matched by RE2, whose compile time
// and memory are bounded and whose matching time is linear in the name's
// length, so no filter can make a run hang or exhaust the machine; the
// bounds below keep the work of any filter within a second of processor
// time (see variable_filter.cpp).
#ifndef KVC_VARIABLE_FILTER_H
#define KVC_VARIABLE_FILTER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace kvc {

// Longest filter (in bytes) that is compiled; a longer one is refused.
constexpr size_t kMaxFilterBytes = 64 * 1024;
// Memory the compiled filter and its matcher may take; a filter that needs
// more to compile, or whose DFA outgrows its share while matching, is
// refused.
constexpr int64_t kFilterMemoryBytes = 8 << 20;

class VariableFilter {
 public:
  // Compiles "^(" + filter + ")$" (up to the filter's first zero byte, as a
  // C string), where the filter is a whole expression of its own (see
  // translateFilter). ok() tells whether it compiled; otherwise error() says
  // why.
  explicit VariableFilter(const std::string& filter);
  ~VariableFilter();
  VariableFilter(const VariableFilter&) = delete;
  VariableFilter& operator=(const VariableFilter&) = delete;

  bool ok() const { return matchesAll_ || re_ != nullptr; }
  // The wrapped pattern as the user's text reads it.
  const std::string& pattern() const { return pattern_; }
  const std::string& error() const { return error_; }
  // Whether the filter matches the whole name (false when !ok()). The
  // answer is right even when the search went over the budget.
  bool matches(const char* name) const;
  // Whether a search so far went over the matching budget (the DFA's share
  // of kFilterMemoryBytes): a caller stops matching and refuses the filter
  // with kFilterBudgetRefusal, which bounds the work of all its searches.
  bool overBudget() const { return overBudget_; }
  // Instructions of the compiled program as RE2 counts them (0 when there
  // is none): the work of compiling it grows with them.
  int programSize() const;

 private:
  std::string pattern_;
  std::string error_;
  std::unique_ptr<re2::RE2> re_;
  bool matchesAll_ = false;  // the filter ".*"
  mutable bool overBudget_ = false;
};

// Why a filter that went over its matching budget is refused.
extern const char* const kFilterBudgetRefusal;

// Writes the extended regular expression `pattern` (as the C library reads
// it in the C locale, without back-references) in RE2's syntax into *out.
// Returns null on success, else why the pattern is refused: the C library
// would refuse it too, or RE2 has no form with the same meaning.
const char* translateExtendedRegex(const std::string& pattern, std::string* out);

// The same for a variable filter, which must match a whole name: writes
// "^(" + filter + ")$" in RE2's syntax. The filter must be an expression on
// its own: a ")" that closes no group of it (which would close the group
// around it) is refused, as is a "(" it leaves open.
const char* translateFilter(const std::string& filter, std::string* out);

}  // namespace kvc

#endif

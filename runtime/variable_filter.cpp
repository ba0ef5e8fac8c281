// The variable output filter: the extended regular expression of the init
// file, translated token by token into RE2's syntax with the meaning the C
// library gives it, then compiled by RE2 and matched against whole names.
#include "variable_filter.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace kvc {

namespace {

// Bytes RE2 reads as operators outside a bracket expression.
bool re2Operator(unsigned char c) { return c != 0 && std::strchr("\\.+*?()|[]{}^$", c) != nullptr; }

// One literal byte outside a bracket expression. A byte above 0x7f goes in
// a group of its own: RE2 (2022-06) drops the Latin-1 mark of a run of
// literals it factors out of alternatives ("\xe9a|\xe9b"), and such a run
// would then be matched as UTF-8; a group keeps the byte out of every run.
void appendLiteral(std::string& out, unsigned char c) {
  if (c >= 0x80) {
    out += '(';
    out += static_cast<char>(c);
    out += ')';
    return;
  }
  if (re2Operator(c)) out += '\\';
  out += static_cast<char>(c);
}

// One literal byte inside a bracket expression.
void appendMember(std::string& out, unsigned char c) {
  if (c != 0 && std::strchr("\\[]-^", c) != nullptr) out += '\\';
  out += static_cast<char>(c);
}

// The character classes of the C locale, which RE2 knows by the same names.
bool knownClass(const std::string& name) {
  static const char* const names[] = {"alpha", "upper", "lower", "digit", "xdigit", "space",
                                      "print", "punct", "graph", "cntrl", "blank", "alnum"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Largest repetition count RE2 accepts.
constexpr int kMaxRepeat = 1000;

// Positions of a filter counted with its intervals written out, as RE2
// writes them out before it compiles (x{3} is x x x): the memory and time of
// that step grow with this count, not with the length of the filter. The
// longest filter, without intervals, is within it (the group around the
// filter adds four positions).
constexpr int64_t kMaxExpandedPositions = kMaxFilterBytes + 4;
static_assert(kMaxFilterBytes == 65536, "the refusals name the bound");

// Deepest nest of branching parts: x? and x+ are one level each, x{m,n}
// is n - m levels (RE2 writes it out as x...x(x(x)?)?), x{m,} with m > 0
// one, a group of alternatives one, and nested groups add up; x* adds
// none. RE2's compile time grows with the square of this depth, where the
// ways out of the inner levels join at the end of each outer one (0.4 to
// 1 s of processor time for 10000 to 16000 levels of "(x...)?", "(x...|)",
// "(x...|y)" or "((...)+)"), while a nest of loops "(x(...)*)*" costs time
// in proportion. So the depth is bounded by the largest count an interval
// may have: with at most 65540 positions a filter holds at most 65 nests
// of 1000 levels, about 0.12 s to compile (0.2 s on a loaded machine).
constexpr int64_t kMaxBranchDepth = 1000;

class Translator {
 public:
  Translator(const std::string& pattern, std::string* out) : p_(pattern), out_(*out) {}

  const char* run() {
    out_.clear();
    out_.reserve(p_.size() + p_.size() / 4 + 16);
    groups_.assign(1, Group());
    while (i_ < p_.size()) {
      const char* refusal = token();
      if (refusal != nullptr) return refusal;
      if (groups_.back().size > kMaxExpandedPositions)
        return "the filter is too large: more than 65536 positions with its intervals written out";
    }
    if (groups_.size() > 1) return "unmatched ( or \\(";
    return nullptr;
  }

 private:
  // What the last token was: a repetition needs something before it that
  // can be repeated (an anchor cannot be).
  enum class Prev { Nothing, Atom, Anchor };

  // Expanded positions of an open group and of its last item (what a
  // repetition after it applies to), saturating since they only need to
  // pass the bound, and whether each holds an anchor.
  // The depths of nested branching parts (see kMaxBranchDepth) of the
  // group and of its last item, where the group and its last item start
  // in the output, and whether the group has alternatives.
  struct Group {
    int64_t size = 0;
    int64_t last = 0;
    bool anchor = false;
    bool lastAnchor = false;
    int64_t depth = 0;
    int64_t lastDepth = 0;
    size_t start = 0;
    size_t lastStart = 0;
    bool lastIsGroup = false;
    bool alternatives = false;
  };
  static int64_t saturate(int64_t v) { return v > (int64_t(1) << 40) ? int64_t(1) << 40 : v; }

  // An item that was written to the output from `start` on: a byte, a
  // bracket expression or an anchor.
  void item(int64_t size, size_t start, bool anchor = false) {
    addItem(size, start, anchor, 0, false);
  }

  void addItem(int64_t size, size_t start, bool anchor, int64_t depth, bool isGroup) {
    Group& g = groups_.back();
    g.size = saturate(g.size + size);
    g.last = size;
    g.anchor = g.anchor || anchor;
    g.lastAnchor = anchor;
    g.lastDepth = depth;
    g.depth = std::max(g.depth, depth);
    g.lastStart = start;
    g.lastIsGroup = isGroup;
  }

  // A repetition that writes its item out `copies` times. The C library
  // writes out "x+" and intervals as copies of x, and an anchor in such a
  // copy loses its meaning there ("(^a){2}" matches "aa"): such a filter
  // means neither what it says nor anything RE2 could say.
  //
  // `levels` is the branching depth it adds (see kMaxBranchDepth) and
  // `optional` whether it adds optional copies (x?, x{2,5}). RE2 merges
  // adjacent repetitions of equal items into one (x?x? is x{0,2},
  // .{0,9}.{0,9} is .{0,18}), and the merged count would escape both the
  // bound on counts and the one on depth: an item with optional copies is
  // put in a group of its own, which no other item equals.
  const char* repeat(int64_t copies, bool copiedByLibrary, int64_t levels, bool optional) {
    Group& g = groups_.back();
    if (g.lastAnchor && copiedByLibrary)
      return "an anchor (^ or $) inside a group repeated by + or by an interval is not supported";
    const int64_t added = saturate(g.last * (copies - 1));
    g.size = saturate(g.size + added + 1);
    g.last = saturate(g.last * copies + 1);
    g.lastDepth = saturate(g.lastDepth + levels);
    if (g.lastDepth > kMaxBranchDepth) return kDepthRefusal;
    g.depth = std::max(g.depth, g.lastDepth);
    if (optional && !g.lastIsGroup) {
      out_.insert(g.lastStart, 1, '(');
      out_ += ')';
    }
    // A repetition after this one applies to what is written now.
    g.lastIsGroup = false;
    return nullptr;
  }

  static constexpr const char* kDepthRefusal =
      "repetitions and alternatives nested more than 1000 deep";

  unsigned char at(size_t k) const { return k < p_.size() ? static_cast<unsigned char>(p_[k]) : 0; }

  const char* repeatable() const {
    if (prev_ == Prev::Nothing) return "a repetition operator with nothing to repeat";
    if (prev_ == Prev::Anchor) return "a repetition operator after an anchor";
    return nullptr;
  }

  // A token of one byte that RE2 writes `text`.
  const char* single(const std::string& text, Prev next, bool anchor = false) {
    const size_t start = out_.size();
    out_ += text;
    item(1, start, anchor);
    prev_ = next;
    ++i_;
    return nullptr;
  }

  // Reads one token at i_ and writes its RE2 form.
  const char* token() {
    const unsigned char c = at(i_);
    switch (c) {
      case '(':
        groups_.emplace_back();
        groups_.back().start = out_.size();
        out_ += '(';
        prev_ = Prev::Nothing;
        ++i_;
        return nullptr;
      case ')': {
        if (groups_.size() == 1) return single("\\)", Prev::Atom);  // closes no group: a character
        const Group inner = groups_.back();
        groups_.pop_back();
        out_ += ')';
        const int64_t depth = inner.depth + (inner.alternatives ? 1 : 0);
        if (depth > kMaxBranchDepth) return kDepthRefusal;
        addItem(inner.size + 1, inner.start, inner.anchor, depth, true);
        prev_ = Prev::Atom;
        ++i_;
        return nullptr;
      }
      case '|':
        groups_.back().alternatives = true;
        return single("|", Prev::Nothing);
      case '^':
        return single("^", Prev::Anchor, true);
      case '$':
        return single("$", Prev::Anchor, true);
      case '.':
        return single(".", Prev::Atom);
      case '*':
      case '+':
      case '?': {
        if (const char* r = repeatable()) return r;
        if (const char* r = repeat(1, c == '+', c == '*' ? 0 : 1, c == '?')) return r;
        out_ += static_cast<char>(c);
        ++i_;
        return nullptr;
      }
      case '{':
        return interval();
      case '[':
        return bracket();
      case '\\':
        return escape();
      default: {
        std::string literal;
        appendLiteral(literal, c);
        return single(literal, Prev::Atom);
      }
    }
  }

  // {m}, {m,}, {m,n}, and {,n} and {,} (lower count 0). Anything else after
  // a "{" is refused, as the C library refuses it.
  const char* interval() {
    size_t j = i_ + 1;
    int64_t low = 0, high = 0;
    bool hasLow = false, comma = false, hasHigh = false;
    const auto number = [&](int64_t* v, bool* seen) {
      while (at(j) >= '0' && at(j) <= '9') {
        if (*v <= kMaxRepeat) *v = *v * 10 + (at(j) - '0');
        *seen = true;
        ++j;
      }
    };
    number(&low, &hasLow);
    if (at(j) == ',') {
      comma = true;
      ++j;
      number(&high, &hasHigh);
    }
    if (at(j) != '}' || (!hasLow && !comma))
      return "a \"{\" that does not start a repetition interval {m}, {m,} or {m,n}";
    if (const char* r = repeatable()) return r;
    if (!comma) high = low;
    const bool bounded = !comma || hasHigh;
    if (bounded && low > high) return "an interval whose lower count exceeds its upper count";
    if ((bounded ? high : low) > kMaxRepeat) return "a repetition count above 1000";
    const int64_t copies = bounded ? high : low + 1;
    const int64_t levels = bounded ? high - low : (low > 0 ? 1 : 0);
    if (const char* r = repeat(std::max<int64_t>(copies, 1), copies >= 2, levels,
                               bounded && high > low))
      return r;
    out_ += '{';
    out_ += std::to_string(low);
    if (comma) {
      out_ += ',';
      if (hasHigh) out_ += std::to_string(high);
    }
    out_ += '}';
    i_ = j + 1;
    return nullptr;
  }

  const char* escape() {
    if (i_ + 1 >= p_.size()) return "a trailing backslash";
    const unsigned char c = at(i_ + 1);
    i_ += 2;
    const bool anchor = c == '`' || c == '\'';
    item(1, out_.size(), anchor);
    prev_ = anchor ? Prev::Anchor : Prev::Atom;
    if (c >= '1' && c <= '9') return "back-references are not supported in a variable filter";
    switch (c) {
      // The C library's word and space classes.
      case 'w':
        out_ += "[[:alnum:]_]";
        return nullptr;
      case 'W':
        out_ += "[^[:alnum:]_]";
        return nullptr;
      case 's':
        out_ += "[[:space:]]";
        return nullptr;
      case 'S':
        out_ += "[^[:space:]]";
        return nullptr;
      // Start and end of the name.
      case '`':
        out_ += '^';
        return nullptr;
      case '\'':
        out_ += '$';
        return nullptr;
      case 'b':
      case 'B':
      case '<':
      case '>':
        return "the word-boundary escapes \\b, \\B, \\< and \\> are not supported in a variable "
               "filter";
      default:
        // Any other escaped byte stands for itself (\n is the letter n).
        appendLiteral(out_, c);
        return nullptr;
    }
  }

  // One member of a bracket expression at j: a byte, or a class [:name:].
  struct Member {
    bool isClass = false;
    unsigned char c = 0;
    std::string name;
  };

  const char* member(size_t* j, bool hyphenAllowed, Member* m) {
    const unsigned char c = at(*j);
    if (c == '[' && (at(*j + 1) == '.' || at(*j + 1) == '='))
      return "collating elements [. .] and equivalence classes [= =] are not supported";
    if (c == '[' && at(*j + 1) == ':') {
      const size_t end = p_.find(":]", *j + 2);
      if (end == std::string::npos) return "unmatched [ or [^";
      m->isClass = true;
      m->name = p_.substr(*j + 2, end - (*j + 2));
      if (!knownClass(m->name)) return "invalid character class name";
      *j = end + 2;
      return nullptr;
    }
    // A "-" that starts no range is allowed only first or last.
    if (c == '-' && !hyphenAllowed && at(*j + 1) != ']') return "invalid range end";
    m->c = c;
    ++*j;
    return nullptr;
  }

  void append(const Member& m) {
    if (m.isClass) {
      out_ += "[:";
      out_ += m.name;
      out_ += ":]";
    } else {
      appendMember(out_, m.c);
    }
  }

  // A bracket expression: "]" first is a member, a backslash is a member,
  // ranges between bytes in byte order, classes by name.
  const char* bracket() {
    size_t j = i_ + 1;
    const size_t start = out_.size();
    out_ += '[';
    if (at(j) == '^') {
      out_ += '^';
      ++j;
    }
    bool first = true;
    for (;;) {
      if (j >= p_.size()) return "unmatched [ or [^";
      Member start;
      if (const char* r = member(&j, first, &start)) return r;
      first = false;
      if (j >= p_.size()) return "unmatched [ or [^";
      if (!start.isClass && at(j) == '-' && at(j + 1) != ']') {
        if (j + 1 >= p_.size()) return "unmatched [ or [^";
        ++j;
        Member end;
        if (const char* r = member(&j, true, &end)) return r;
        if (end.isClass) return "invalid range end";
        if (end.c < start.c) return "invalid range end";
        append(start);
        out_ += '-';
        append(end);
      } else {
        append(start);
      }
      if (j >= p_.size()) return "unmatched [ or [^";
      if (at(j) == ']') break;
    }
    out_ += ']';
    item(1, start);
    i_ = j + 1;
    prev_ = Prev::Atom;
    return nullptr;
  }

  const std::string& p_;
  std::string& out_;
  size_t i_ = 0;
  std::vector<Group> groups_;
  Prev prev_ = Prev::Nothing;
};

// RE2's own refusals, said in the terms of a filter.
std::string re2Refusal(const re2::RE2& re) {
  switch (re.error_code()) {
    case re2::RE2::ErrorRepeatSize:
      return "repetitions nested to more than 1000 copies";
    case re2::RE2::ErrorPatternTooLarge:
      return "the filter needs more than 8 MiB to compile";
    default: {
      // The argument RE2 names can be the whole pattern: its start only.
      std::string e = re.error();
      if (e.size() > 100) e = e.substr(0, 100) + "...";
      return e;
    }
  }
}

// The work of a filter, and why it stays within a second of processor time
// for every filter within the bounds on every program.
//
// Compiling: RE2 parses the filter with its intervals written out (at most
// 65540 positions, see kMaxExpandedPositions), compiles it to a program of
// a few instructions per position and a capture pair per group, and
// flattens that program, a step whose time grows with the square of the
// depth of nested branching parts (kMaxBranchDepth). Those two bounds and
// the groups that keep repetitions from being merged leave at most 65 nests
// of 1000 levels: ".{0,1000}" 60 times, the worst found, takes 0.12 to
// 0.2 s (on a loaded machine).
//
// Matching: RE2 matches a name with a DFA it builds lazily, one state (a set
// of the program's instructions) per new prefix of a name, and keeps the
// states in a cache within its share of kFilterMemoryBytes (about 2.5 MiB).
// When the cache is full it is emptied, and when that happens too often,
// or when not even the first states fit, the search falls back to running
// the automaton itself, which pays for every live thread at every byte of
// every name: "(.?){1000}" 14 times keeps 14000 threads alive through each
// of a hundred names, seconds of processor time. So matching ends at the
// first cache reset or failed DFA search, and the filter is refused: the
// states built until then are kept and none is built twice, so the work is
// that of filling the cache once (building a state costs in proportion to
// the instructions it holds, plus the capture instructions its threads pass
// through, at most the program's size) and of the one search that overran
// (at most the program's size at each byte of one name).
// On the nine programs' names (at most 201 names, 1926 bytes, 562 distinct
// prefixes) the costliest such filters, the ones above and alternatives
// that keep a loop through 15000 nested groups, take under 0.05 s.
//
// RE2 tells of a reset and of a failed search through its hooks, which
// only its static archive offers (KVC_FILTER_BUDGET); built with the shared
// library the filter never goes over the budget.
thread_local const re2::RE2* watched = nullptr;
thread_local bool overrun = false;

#if KVC_FILTER_BUDGET
void onCacheReset(const re2::hooks::DFAStateCacheReset&) {
  if (re2::hooks::context != nullptr && re2::hooks::context == watched) overrun = true;
}

void onSearchFailure(const re2::hooks::DFASearchFailure&) {
  if (re2::hooks::context != nullptr && re2::hooks::context == watched) overrun = true;
}

void watchSearches() {
  static std::once_flag once;
  std::call_once(once, [] {
    re2::hooks::SetDFAStateCacheResetHook(onCacheReset);
    re2::hooks::SetDFASearchFailureHook(onSearchFailure);
  });
}
#else
void watchSearches() {}
#endif

}  // namespace

const char* const kFilterBudgetRefusal = "the filter needs more than 8 MiB to match these names";

const char* translateExtendedRegex(const std::string& pattern, std::string* out) {
  return Translator(pattern, out).run();
}

VariableFilter::VariableFilter(const std::string& filter) {
  // The pattern is a C string: it ends at the filter's first zero byte.
  const std::string text = filter.substr(0, std::strlen(filter.c_str()));
  pattern_ = "^(" + text + ")$";
  // Every init file's default: every name matches, nothing to compile.
  if (text == ".*") {
    matchesAll_ = true;
    return;
  }
  if (text.size() > kMaxFilterBytes) {
    error_ = "the variable filter is longer than 65536 bytes";
    return;
  }
  std::string translated;
  if (const char* refusal = translateExtendedRegex(pattern_, &translated)) {
    error_ = refusal;
    return;
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // a byte is a character
  options.set_posix_syntax(true);
  options.set_longest_match(true);
  options.set_case_sensitive(true);
  options.set_one_line(true);  // ^ and $ are the start and end of the name
  options.set_dot_nl(true);    // . matches every byte, a line end too
  // Groups stay capturing groups (nothing reads them): the group around the
  // filter then keeps RE2 from taking a leading run of literals as a prefix
  // to compare, a step that also loses the Latin-1 mark.
  options.set_never_capture(false);
  options.set_log_errors(false);
  options.set_max_mem(kFilterMemoryBytes);
  watchSearches();
  try {
    std::unique_ptr<RE2> re(new RE2(translated, options));
    if (!re->ok()) {
      error_ = re2Refusal(*re);
      return;
    }
    re_ = std::move(re);
  } catch (const std::bad_alloc&) {
    error_ = "out of memory";
  }
}

VariableFilter::~VariableFilter() = default;

bool VariableFilter::matches(const char* name) const {
  if (matchesAll_) return true;
  if (re_ == nullptr) return false;
  watched = re_.get();
  overrun = false;
  const bool match = RE2::PartialMatch(name != nullptr ? name : "", *re_);
  watched = nullptr;
  if (overrun) overBudget_ = true;
  return match;
}

}  // namespace kvc

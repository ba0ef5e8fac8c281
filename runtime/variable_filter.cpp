// The variable output filter: the extended regular expression of the init
// file, translated token by token into RE2's syntax with the meaning the C
// library gives it, then compiled by RE2 and matched against whole names.
#include "variable_filter.h"

#include <re2/re2.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace kvc {

namespace {

const char* const kByteClassRefusal =
    "the filter's byte sets are too costly to compile: building its byte classes would take "
    "more than 2^28 steps";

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

// Largest repetition count RE2 accepts.
constexpr int kMaxRepeat = 1000;

// Positions of a filter counted with its intervals written out, as RE2
// writes them out before it compiles (x{3} is x x x): the memory and time of
// that step grow with this count, not with the length of the filter. A
// position that matches a set of bytes counts one for each run of
// consecutive bytes in it, as RE2 compiles each run to an instruction of
// its own and joins them by a branch ([[:punct:]] is four runs, \W five, .
// one): 32000 times \W, 160000 runs in 64000 bytes, took 0.5 to 0.7 s to
// compile, mostly in RE2's flattening of those branches. The longest
// filter, a literal byte at each position, is within it (the anchors and
// the group around the filter add three positions).
constexpr int64_t kMaxExpandedPositions = kMaxFilterBytes + 3;
static_assert(kMaxFilterBytes == 65536, "the refusals name the bound");

// Deepest nest of branching parts: x? and x+ are one level each, x{m,n}
// is n - m levels (RE2 writes it out as x...x(x(x)?)?), x{m,} with m > 0
// one, a group of alternatives one, and nested groups add up; x* adds
// none. RE2's compile time grows with the square of this depth, where the
// ways out of the inner levels join at the end of each outer one (0.4 to
// 1 s of processor time for 10000 to 16000 levels of "(x...)?", "(x...|)",
// "(x...|y)" or "((...)+)"), while a nest of loops "(x(...)*)*" costs time
// in proportion. So the depth is bounded by the largest count an interval
// may have: with at most 65539 positions a filter holds at most 65 nests
// of 1000 levels, about 0.12 s to compile (0.2 s on a loaded machine).
constexpr int64_t kMaxBranchDepth = 1000;

// The bytes one position of a filter matches.
using ByteSet = std::bitset<256>;

ByteSet byteOf(unsigned char c) {
  ByteSet s;
  s.set(c);
  return s;
}

// The character classes of the C locale, which RE2 knows by the same
// names, in the order of classTable().
const char* const kClassNames[] = {"alpha", "upper", "lower", "digit", "xdigit", "space",
                                   "print", "punct", "graph", "cntrl", "blank", "alnum"};
constexpr int kClassCount = sizeof kClassNames / sizeof kClassNames[0];
constexpr int kSpaceClass = 5;  // "space"

// The index of a class by its name, or -1 for a name the C locale lacks.
int classIndex(const std::string& name) {
  for (int i = 0; i < kClassCount; ++i)
    if (name == kClassNames[i]) return i;
  return -1;
}

// The members of each class (and, last, of the word class \w), computed
// once for the process: a filter may name a class at every one of its
// 65536 positions.
const std::vector<ByteSet>& classTable() {
  static const std::vector<ByteSet> table = [] {
    std::vector<ByteSet> t(kClassCount + 1);
    for (int c = 0; c < 256; ++c) {
      const bool upper = c >= 'A' && c <= 'Z';
      const bool lower = c >= 'a' && c <= 'z';
      const bool digit = c >= '0' && c <= '9';
      const bool graph = c >= 0x21 && c <= 0x7e;
      const bool space = c == ' ' || (c >= '\t' && c <= '\r');
      const bool in[kClassCount] = {
          upper || lower,                                                 // alpha
          upper,                                                          // upper
          lower,                                                          // lower
          digit,                                                          // digit
          digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'),      // xdigit
          space,                                                          // space
          graph || c == ' ',                                              // print
          graph && !upper && !lower && !digit,                            // punct
          graph,                                                          // graph
          c < 0x20 || c == 0x7f,                                          // cntrl
          c == ' ' || c == '\t',                                          // blank
          upper || lower || digit,                                        // alnum
      };
      for (int k = 0; k < kClassCount; ++k) t[k].set(static_cast<size_t>(c), in[k]);
      t[kClassCount].set(static_cast<size_t>(c), upper || lower || digit || c == '_');
    }
    return t;
  }();
  return table;
}

const ByteSet& classBytes(int index) { return classTable()[static_cast<size_t>(index)]; }
const ByteSet& wordBytes() { return classTable()[kClassCount]; }
const ByteSet& spaceBytes() { return classTable()[kSpaceClass]; }

// RE2 gives each byte a class before it matches (bytes no part of the
// filter tells apart share one), and builds the classes at compile time
// position by position: for each position that matches a set of bytes, it
// visits every class boundary that lies inside the set and looks each
// class it meets up in the classes it made for that position so far. With
// S boundaries in the whole filter, a position whose set holds k of them
// costs at most k times min(k, S) steps: a filter that sets a boundary at
// almost every byte and then repeats a wide set such as [^x] 65000 times
// spent 1 to 1.4 s there (32000 times, as many as the bound on positions
// lets through now, would take half of that). A boundary is where a run of a set's bytes ends
// (at hi and before lo of the run [lo, hi]); RE2 skips the set of all 256
// bytes. The bound is on S times the sum of k over the positions with
// their intervals written out, 2^28 steps (about 0.05 s): 4000 wide
// positions with a boundary at every byte fit, and any filter with at
// most 64 boundaries. Being on the sum of k, it also covers the sets RE2
// makes by merging alternatives of one position each (a|b|c is [a-c]),
// whose k is at most the sum of theirs.
constexpr int64_t kMaxByteClassWork = int64_t(1) << 28;

// Adds the class boundaries that a position matching `set` sets.
void addBoundaries(const ByteSet& set, ByteSet* boundaries) {
  if (set.all()) return;
  // The last byte of each run (c in the set, c + 1 not), and the byte
  // before the first of each run (c + 1 in the set, c not).
  *boundaries |= set & ~(set >> 1);
  *boundaries |= (set >> 1) & ~set;
}

class Translator {
 public:
  // With `boundaries`, the translation also sums the byte-class work (see
  // kMaxByteClassWork) over these boundaries, which a first translation
  // collected (boundaries()).
  Translator(const std::string& pattern, std::string* out, const ByteSet* boundaries = nullptr)
      : p_(pattern), out_(*out), counted_(boundaries) {}

  // The class boundaries of all positions translated so far.
  const ByteSet& boundaries() const { return boundaries_; }
  // Positions with their intervals written out, and the sum of the
  // boundaries inside each one's set (only when counting).
  int64_t positions() const { return groups_.front().size; }
  int64_t boundaryWork() const { return groups_.front().work; }

  // Translates the pattern. With wholeName, the result is "^(" + pattern +
  // ")$" and the pattern must be a whole expression on its own: a ")" that
  // would close the group around it is refused, not read as the group's end.
  const char* run(bool wholeName) {
    out_.clear();
    out_.reserve(p_.size() + p_.size() / 4 + 16);
    groups_.assign(1, Group());
    if (wholeName) {
      out_ += '^';
      item(1, 0, true);
      openGroup();
    }
    const size_t outer = groups_.size();
    outer_ = outer;
    while (i_ < p_.size()) {
      const char* refusal = token();
      if (refusal != nullptr) return refusal;
      if (groups_.back().size > kMaxExpandedPositions)
        return kTooLarge;
    }
    if (groups_.size() > outer) return "unmatched ( or \\(";
    if (wholeName) {
      if (const char* refusal = closeGroup()) return refusal;
      const size_t end = out_.size();
      out_ += '$';
      item(1, end, true);
      if (groups_.back().size > kMaxExpandedPositions)
        return kTooLarge;
    }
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
    int64_t work = 0;      // boundaries inside the sets, summed as size is
    int64_t lastWork = 0;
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
    addItem(size, start, anchor, 0, false, 0);
  }

  // A position that matches one byte of `set`.
  void byteItem(size_t start, const ByteSet& set) {
    // The runs of the set: bytes in it whose predecessor is not.
    const int64_t runs = static_cast<int64_t>((set & ~(set << 1)).count());
    int64_t work = 0;
    if (counted_ == nullptr) {
      addBoundaries(set, &boundaries_);
    } else if (!set.all()) {
      work = static_cast<int64_t>((set & *counted_).count());
    }
    addItem(std::max<int64_t>(runs, 1), start, false, 0, false, work);
  }

  void addItem(int64_t size, size_t start, bool anchor, int64_t depth, bool isGroup,
               int64_t work) {
    Group& g = groups_.back();
    g.size = saturate(g.size + size);
    g.last = size;
    g.work = saturate(g.work + work);
    g.lastWork = work;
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
    g.work = saturate(g.work + saturate(g.lastWork * (copies - 1)));
    g.lastWork = saturate(g.lastWork * copies);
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

  static constexpr const char* kTooLarge =
      "the filter is too large: more than 65536 positions, with intervals written out and sets "
      "by their runs";

  static constexpr const char* kDepthRefusal =
      "repetitions and alternatives nested more than 1000 deep";
  static constexpr const char* kUnmatchedClose =
      "a ) that closes no group (\\) stands for the character)";

  void openGroup() {
    groups_.emplace_back();
    groups_.back().start = out_.size();
    out_ += '(';
    prev_ = Prev::Nothing;
  }

  // Ends the innermost group, which becomes an item of the one around it.
  const char* closeGroup() {
    const Group inner = groups_.back();
    groups_.pop_back();
    out_ += ')';
    const int64_t depth = inner.depth + (inner.alternatives ? 1 : 0);
    if (depth > kMaxBranchDepth) return kDepthRefusal;
    addItem(inner.size + 1, inner.start, inner.anchor, depth, true, inner.work);
    prev_ = Prev::Atom;
    return nullptr;
  }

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

  // A literal byte of one byte's length in the pattern.
  const char* literal(unsigned char c) {
    const size_t start = out_.size();
    appendLiteral(out_, c);
    byteItem(start, byteOf(c));
    prev_ = Prev::Atom;
    ++i_;
    return nullptr;
  }

  // Reads one token at i_ and writes its RE2 form.
  const char* token() {
    const unsigned char c = at(i_);
    switch (c) {
      case '(':
        openGroup();
        ++i_;
        return nullptr;
      case ')': {
        if (groups_.size() == outer_) {
          // It closes no group of the pattern: the C library reads it as a
          // character, but inside the group around a filter it would end
          // that group, and the filter would no longer match whole names.
          if (outer_ > 1) return kUnmatchedClose;
          return literal(')');
        }
        if (const char* refusal = closeGroup()) return refusal;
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
      case '.': {
        const size_t start = out_.size();
        out_ += '.';
        byteItem(start, ~ByteSet());
        prev_ = Prev::Atom;
        ++i_;
        return nullptr;
      }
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
      default:
        return literal(c);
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
    const size_t start = out_.size();
    if (anchor) item(1, start, true);
    prev_ = anchor ? Prev::Anchor : Prev::Atom;
    if (c >= '1' && c <= '9') return "back-references are not supported in a variable filter";
    switch (c) {
      // The C library's word and space classes.
      case 'w':
        out_ += "[[:alnum:]_]";
        byteItem(start, wordBytes());
        return nullptr;
      case 'W':
        out_ += "[^[:alnum:]_]";
        byteItem(start, ~wordBytes());
        return nullptr;
      case 's':
        out_ += "[[:space:]]";
        byteItem(start, spaceBytes());
        return nullptr;
      case 'S':
        out_ += "[^[:space:]]";
        byteItem(start, ~spaceBytes());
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
        byteItem(start, byteOf(c));
        return nullptr;
    }
  }

  // One member of a bracket expression at j: a byte, or a class [:name:].
  struct Member {
    bool isClass = false;
    unsigned char c = 0;
    std::string name;
    int index = -1;  // of the class in kClassNames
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
      m->index = classIndex(m->name);
      if (m->index < 0) return "invalid character class name";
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
    const bool negated = at(j) == '^';
    if (negated) {
      out_ += '^';
      ++j;
    }
    ByteSet bytes;
    const auto add = [&bytes](const Member& m) {
      if (m.isClass) bytes |= classBytes(m.index);
      else bytes.set(m.c);
    };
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
        for (int c = start.c; c <= end.c; ++c) bytes.set(static_cast<size_t>(c));
      } else {
        append(start);
        add(start);
      }
      if (j >= p_.size()) return "unmatched [ or [^";
      if (at(j) == ']') break;
    }
    out_ += ']';
    byteItem(start, negated ? ~bytes : bytes);
    i_ = j + 1;
    prev_ = Prev::Atom;
    return nullptr;
  }

  const std::string& p_;
  std::string& out_;
  size_t i_ = 0;
  std::vector<Group> groups_;
  size_t outer_ = 1;  // the groups open around the pattern itself
  const ByteSet* counted_;  // the boundaries whose work is counted, or null
  ByteSet boundaries_;      // the boundaries of the positions so far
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
// 65539 positions, a set of bytes counting one for each of its runs, see
// kMaxExpandedPositions), compiles it to a program of an instruction per
// run, a few per branching part and a capture pair per group, and
// flattens that program, a step whose time grows with the square of the
// depth of nested branching parts (kMaxBranchDepth). Those two bounds and
// the groups that keep repetitions from being merged leave at most 65 nests
// of 1000 levels: ".{0,1000}" 60 times, the costliest to compile found,
// takes 0.12 to 0.2 s (on a loaded machine), and matching then refuses it for
// the memory its automaton needs (see below).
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
  return Translator(pattern, out).run(false);
}

const char* translateFilter(const std::string& filter, std::string* out) {
  Translator first(filter, out);
  if (const char* refusal = first.run(true)) return refusal;
  // The work of RE2's byte classes, counted once the boundaries are known:
  // a filter with few boundaries or few positions (each position holds at
  // most all of them) needs no second look.
  const ByteSet& boundaries = first.boundaries();
  const int64_t s = static_cast<int64_t>(boundaries.count());
  if (first.positions() * s * s <= kMaxByteClassWork) return nullptr;
  std::string again;
  Translator counting(filter, &again, &boundaries);
  if (const char* refusal = counting.run(true)) return refusal;
  if (counting.boundaryWork() * s > kMaxByteClassWork) return kByteClassRefusal;
  return nullptr;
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
  if (const char* refusal = translateFilter(text, &translated)) {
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

int VariableFilter::programSize() const { return re_ != nullptr ? re_->ProgramSize() : 0; }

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

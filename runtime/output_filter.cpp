// The variable output filter, the stored points used by relation tie-breaks
// and the output-time grid of the legacy DASSL driver.
#include <regex.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "relations.h"
#include "simulation_runtime.h"
#include "stored_points.h"

namespace {

// Marks every variable of one group whose mark is still 0 and whose name
// does not match the compiled pattern.
void filterGroup(const regex_t& re, const kvc_varInfo* names, char* marks, sim_int count) {
  if (names == nullptr || marks == nullptr) return;
  for (sim_int i = 0; i < count; ++i) {
    if (marks[i] != 0) continue;  // already left out: not tested again
    const char* name = names[i].name ? names[i].name : "";
    if (regexec(&re, name, 0, nullptr, 0) != 0) marks[i] = 1;
  }
}

// Limits on a filter before it reaches the regular-expression compiler,
// whose time and memory grow much faster than the expression:
// - positions (characters, counted with the repetition intervals expanded):
//   a filter of a hundred thousand takes seconds and hundreds of megabytes;
// - positions copied by intervals, the dearest kind ("(.*){1,255}" alone
//   takes a second);
// - repetitions of a part that can match the empty text ("(.*)*", "(a?)+",
//   "(.*){0,2}"): the compiler's work doubles with each one, so that twenty
//   of them in a row take a second and forty never finish.
constexpr int64_t kMaxFilterPositions = 32768;
constexpr int64_t kMaxIntervalCopies = 512;
constexpr int64_t kMaxEmptyRepetitions = 10;
// Processor time a filter may take to compile (any sane one takes
// microseconds).
constexpr rlim_t kCompileSeconds = 2;

// Why a filter is not handed to the compiler, or null when it may be. Walks
// the expression once, as the extended syntax reads it. A back-reference
// (backslash and a digit 1 to 9) is refused as well: the extended syntax
// does not have it, and the matcher's search for one can take exponential
// time on a short name.
const char* filterRefusal(const std::string& filter) {
  const int64_t cap = int64_t(1) << 40;
  const auto capped = [cap](int64_t v) { return v > cap ? cap : v; };
  struct Item {
    int64_t size = 0;    // positions, intervals expanded
    int64_t repeats = 0; // repetitions of empty-matching parts inside, expanded
    bool empty = true;   // can match the empty text
    int64_t emptyWays = 1;  // alternatives that match the empty text (when empty)
  };
  struct Group {
    int64_t size = 0;
    int64_t repeats = 0;
    int64_t solid = 0;          // items of the current alternative that cannot match empty
    bool emptyBranch = false;   // an earlier alternative can match empty
    int64_t emptyBranches = 0;  // how many earlier alternatives can
    Item last;                  // what a repetition after it applies to
  };
  std::vector<Group> open(1);
  int64_t copies = 0;
  const size_t n = filter.size();
  if (n > static_cast<size_t>(kMaxFilterPositions)) return "the variable filter is too long";

  const auto append = [&](const Item& it) {
    Group& g = open.back();
    g.size = capped(g.size + it.size);
    g.repeats = capped(g.repeats + it.repeats);
    if (!it.empty) ++g.solid;
    g.last = it;
  };
  // The last item becomes able to match empty (after *, ? or {0,n}).
  const auto makeEmpty = [&]() {
    Group& g = open.back();
    if (!g.last.empty && g.solid > 0) --g.solid;
    g.last.empty = true;
  };
  // One more repetition of an empty-matching part, counted in the last item.
  const auto countRepeat = [&](int64_t k) {
    Group& g = open.back();
    g.repeats = capped(g.repeats + k);
    g.last.repeats = capped(g.last.repeats + k);
  };

  for (size_t i = 0; i < n; ++i) {
    const char c = filter[i];
    if (c == '\\') {
      if (i + 1 < n && filter[i + 1] >= '1' && filter[i + 1] <= '9')
        return "back-references are not supported in a variable filter";
      ++i;
      append(Item{1, 0, false});
    } else if (c == '[') {
      // A bracket expression is one position: skip to its closing bracket
      // ("]" right after "[" or "[^" is a member; [:class:], [.x.] and [=x=]
      // hold brackets of their own).
      size_t j = i + 1;
      if (j < n && filter[j] == '^') ++j;
      if (j < n && filter[j] == ']') ++j;
      while (j < n && filter[j] != ']') {
        if (filter[j] == '[' && j + 1 < n &&
            (filter[j + 1] == ':' || filter[j + 1] == '.' || filter[j + 1] == '=')) {
          const char kind = filter[j + 1];
          size_t k = j + 2;
          while (k + 1 < n && !(filter[k] == kind && filter[k + 1] == ']')) ++k;
          j = k + 2;
        } else {
          ++j;
        }
      }
      i = j < n ? j : n;
      append(Item{1, 0, false});
    } else if (c == '(') {
      open.emplace_back();
    } else if (c == ')' && open.size() > 1) {
      const Group g = open.back();
      open.pop_back();
      // Each alternative that matches the empty text is one more empty
      // loop once the group is repeated.
      const int64_t ways = g.emptyBranches + (g.solid == 0 ? 1 : 0);
      append(Item{capped(g.size + 1), g.repeats, g.emptyBranch || g.solid == 0,
                  ways > 1 ? capped(ways) : 1});
    } else if (c == '|') {
      Group& g = open.back();
      g.emptyBranch = g.emptyBranch || g.solid == 0;
      if (g.solid == 0) g.emptyBranches = capped(g.emptyBranches + 1);
      g.solid = 0;
      g.size = capped(g.size + 1);
      g.last = Item{0, 0, true};
    } else if (c == '*' || c == '+' || c == '?') {
      open.back().size = capped(open.back().size + 1);
      if (open.back().last.empty) countRepeat(open.back().last.emptyWays);
      if (c != '+') makeEmpty();
      if (c == '+') {
        // The compiler writes x+ as x x*: a copy, as for {1,}, so that
        // "x+++..." doubles with each "+".
        Group& g = open.back();
        const int64_t added = g.last.size;
        const int64_t addedRepeats = g.last.repeats;  // those inside the copy
        copies = capped(copies + added);
        g.size = capped(g.size + added);
        g.last.size = capped(g.last.size + added);
        countRepeat(addedRepeats);
      }
    } else if (c == '{') {
      // An interval {m}, {m,}, {,n} or {m,n}; anything else is left to the
      // compiler and counted as one position.
      size_t j = i + 1;
      int64_t low = 0, high = 0;
      bool digits = false, comma = false, highDigits = false;
      while (j < n && filter[j] >= '0' && filter[j] <= '9') {
        low = capped(low * 10 + (filter[j] - '0'));
        digits = true;
        ++j;
      }
      if (j < n && filter[j] == ',') {
        comma = true;
        ++j;
        while (j < n && filter[j] >= '0' && filter[j] <= '9') {
          high = capped(high * 10 + (filter[j] - '0'));
          highDigits = true;
          ++j;
        }
      }
      if (j < n && filter[j] == '}' && (digits || highDigits)) {
        // The compiler writes out the copies: {m,} is m copies and a
        // starred one, {m,n} is n copies.
        int64_t times = highDigits ? (high > low ? high : low) : (comma ? low + 1 : low);
        if (times < 1) times = 1;
        Group& g = open.back();
        const Item item = g.last;
        const int64_t addedSize = capped(item.size * (times - 1));
        int64_t addedRepeats = capped(item.repeats * (times - 1));
        if (item.empty && times > 1) {
          const int64_t loops =
              times - 1 > cap / item.emptyWays ? cap : (times - 1) * item.emptyWays;
          addedRepeats = capped(addedRepeats + loops);
        }
        copies = capped(copies + addedSize);
        g.size = capped(g.size + addedSize);
        g.last.size = capped(item.size + addedSize);
        countRepeat(addedRepeats);
        if (low == 0) makeEmpty();
        i = j;
      } else {
        append(Item{1, 0, false});
      }
    } else {
      append(Item{1, 0, false});
    }
    if (copies > kMaxIntervalCopies)
      return "the repetition intervals of the variable filter are too large";
    if (open.back().repeats > kMaxEmptyRepetitions)
      return "the variable filter repeats too many parts that can match the empty text";
  }
  int64_t total = 0;
  for (const Group& g : open) total = capped(total + g.size);
  if (total > kMaxFilterPositions) return "the variable filter is too long";
  return nullptr;
}

// The expression compiler has more ways to take minutes and gigabytes than
// the walk above can foresee. So the pattern is first compiled in a child
// process with a processor-time limit: when the child does not finish in
// time, the filter is refused. Null when it may be compiled here (it
// compiles, fails to compile, or no child could be made).
const char* compileTrialRefusal(const std::string& pattern) {
  const pid_t child = fork();
  if (child < 0) return nullptr;
  if (child == 0) {
    rlimit cpu{kCompileSeconds, kCompileSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    regex_t re;
    _exit(regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0 ? 0 : 1);
  }
  // The processor limit ends the child; the wall-clock bound covers a busy
  // machine.
  int status = 0;
  for (int waited = 0;; waited += 10) {
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) break;
    if (r < 0 && errno != EINTR) return nullptr;
    if (waited >= 4000 * static_cast<int>(kCompileSeconds)) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(10000);
  }
  if (WIFEXITED(status)) return nullptr;
  return "the variable filter takes too long to compile";
}

}  // namespace

void initializeOutputFilter(sim_DATA* data, std::string variableFilter) {
  // The filter must match a whole name.
  std::string pattern = "^(" + variableFilter + ")$";

  // The dummy state of a model without states is never written.
  if (data->nStates > 0 && data->statesNames != nullptr && data->statesNames[0].name != nullptr &&
      std::strcmp(data->statesNames[0].name, "$dummy") == 0) {
    data->statesFilterOutput[0] = 1;
    if (data->statesDerivativesFilterOutput) data->statesDerivativesFilterOutput[0] = 1;
  }

  // A filter the compiler could choke on is reported like one that does not
  // compile, with the same consequence.
  // Judged as the compiler reads it: the whole pattern (a ")" of the filter
  // may close the group around it) up to its first zero byte.
  const char* refusal = filterRefusal(std::string(pattern.c_str()));
  if (refusal == nullptr) refusal = compileTrialRefusal(pattern);
  if (refusal != nullptr) {
    // A very long filter is shown by its start only.
    const size_t shown = 200;
    const std::string text =
        pattern.size() > shown ? pattern.substr(0, shown) + "..." : pattern;
    std::fprintf(stderr,
                 "Failed to compile regular expression: %s with error: %s. Defaulting to outputting "
                 "all variables.\n",
                 text.c_str(), refusal);
    std::fflush(stderr);
    return;
  }

  regex_t re;
  int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
  if (rc != 0) {
    char message[2048];
    regerror(rc, &re, message, sizeof message);
    std::fprintf(stderr,
                 "Failed to compile regular expression: %s with error: %s. Defaulting to outputting "
                 "all variables.\n",
                 pattern.c_str(), message);
    std::fflush(stderr);
    return;
  }
  filterGroup(re, data->statesNames, data->statesFilterOutput, data->nStates);
  filterGroup(re, data->stateDerivativesNames, data->statesDerivativesFilterOutput, data->nStates);
  filterGroup(re, data->algebraicsNames, data->algebraicsFilterOutput, data->nAlgebraic);
  filterGroup(re, data->intAlgebraicsNames, data->intVariables.algebraicsFilterOutput,
              data->intVariables.nAlgebraic);
  filterGroup(re, data->boolAlgebraicsNames, data->boolVariables.algebraicsFilterOutput,
              data->boolVariables.nAlgebraic);
  regfree(&re);
}

void storeExtrapolationData() {
  sim_DATA* d = globalData;
  if (d == nullptr) return;
  // A second point at the same time (an event point) does not move the
  // stored points, except during initialisation. A NaN time counts as moved.
  if (!(d->timeValue != d->timeValue_old || d->inInitialization == 1)) return;
  // Pre values read from the last stored point are kept before it moves.
  keepPreValuesOwn();
  kvc::shiftStoredPoints(d);
}

double newTime(double t, double step, double stop) {
  sim_DATA* d = globalData;
  double next;
  if (step > 0.001) {
    // Advance in small steps between grid points and land exactly on each.
    double n = t + 0.001;
    double g = d->lastEmittedTime + step;
    if (n - g >= -1e-10) {
      next = g;
      d->lastEmittedTime = g;
      d->forceEmit = 1;
    } else {
      next = n;
    }
  } else {
    // The first multiple of step after t (within 1e-10 below counts as it).
    next = (std::floor((t + 1e-10) / step) + 1.0) * step;
    d->lastEmittedTime = next;
    d->forceEmit = 1;
  }
  double result = stop < next ? stop : next;
  d->stepSize = result - t;
  return result;
}

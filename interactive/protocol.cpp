// Texts of the interactive control protocol.
#include "protocol.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "c_locale.h"

namespace kvc {
namespace interactive {

// Turns the raw bytes of the control connection into messages, takes their texts apart and builds
// the result replies. MessageSplitter::next cuts the buffered bytes into messages, and
// parseMessageText splits one message into operation, sequence and parameters. The parameter texts
// then go to the parsers for times, addresses, ports, filter names and value assignments, which
// report faults through the post sink and trace lines through print. The filter slots that
// parseNameTypes fills are what createResultMessageWithNames later reads, so only selected names
// reach the client. Numbers are written in the classic locale.
const char* const kTooLongError = "Error: Message longer than 65536 bytes dropped";
// Changing kMaxMessageBytes without changing the text above stops compilation here.
static_assert(MessageSplitter::kMaxMessageBytes == 65536, "the error text names the limit");

// The classic locale keeps '.' as the decimal point whatever the global locale; default stream
// precision gives six significant digits, so 0.1234567 becomes "0.123457".
std::string formatNumber(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// State kept between calls: buffer_ holds unconsumed bytes, scanned_ is the offset below which no
// end can start, and dropping_ marks an over-long message already reported. The loop repeats only
// after the tail of such a message has been swallowed.
MessageSplitter::Result MessageSplitter::next(std::string* message) {
  static const char kEnd[] = "#end";
  static const size_t kEndLength = 4;
  for (;;) {
    if (!dropping_) {
      // Zero bytes between messages (a peer that sends each message with
      // its C string terminator) are skipped like blanks and line ends.
      size_t start = 0;
      // scanned_ shrinks with the erased prefix, so the next search resumes where the last one
      // stopped.
      while (start < buffer_.size() && (buffer_[start] == ' ' || buffer_[start] == '\t' ||
                                        buffer_[start] == '\r' || buffer_[start] == '\n' ||
                                        buffer_[start] == '\0'))
        ++start;
      buffer_.erase(0, start);
      scanned_ = scanned_ > start ? scanned_ - start : 0;
    }
    // The first end: "#end", or a line end before it.
    size_t end = buffer_.find(kEnd, scanned_);
    const size_t lineEnd = buffer_.find('\n', scanned_);
    // Whichever end comes first wins: "a#1\nb#end" yields "a#1", while "a#1#end\n" yields
    // "a#1#end" and its line end is later skipped as a blank.
    const bool isLine = lineEnd != std::string::npos && (end == std::string::npos || lineEnd < end);
    if (isLine) end = lineEnd;
    if (end == std::string::npos) {
      // No whole end yet. Only the last three bytes can still begin one
      // ("#", "#e" or "#en"); every earlier offset is searched for good.
      size_t from = buffer_.size() >= kEndLength - 1 ? buffer_.size() - (kEndLength - 1) : 0;
      if (from < scanned_) from = scanned_;
      while (from < buffer_.size() && buffer_.compare(from, std::string::npos, kEnd, buffer_.size() - from) != 0)
        ++from;
      scanned_ = from;
      // While dropping, every byte before a possible partial end is discarded at once, so the
      // buffer stays small.
      if (dropping_) {
        buffer_.erase(0, scanned_);
        scanned_ = 0;
        return kNone;
      }
      // Once scanned_ passes the limit, any end lies beyond 65536 bytes, so the message is
      // reported before its end arrives, and dropping_ makes that later end close it silently.
      if (scanned_ <= kMaxMessageBytes) return kNone;
      // Its end can begin only after the limit: over-long, whatever comes.
      dropping_ = true;
      buffer_.erase(0, scanned_);
      scanned_ = 0;
      return kTooLong;
    }
    const size_t taken = end + (isLine ? 1 : kEndLength);
    // A message whose end arrived already beyond the limit (70000 bytes then "#end" in one read)
    // is reported here once; an end that closes an already reported message leads to no second
    // report.
    if (dropping_ || end > kMaxMessageBytes) {
      const bool reported = dropping_;
      buffer_.erase(0, taken);
      scanned_ = 0;
      dropping_ = false;
      if (reported) continue;
      return kTooLong;
    }
    *message = buffer_.substr(0, isLine ? end : taken);
    if (isLine && !message->empty() && message->back() == '\r') message->pop_back();
    buffer_.erase(0, taken);
    scanned_ = 0;
    // A zero byte inside a message ends its text there: the rest up to its
    // end is dropped, and the cut text fails the grammar (it cannot hold the
    // "#end" that comes after the zero). The next message is not affected.
    const size_t zero = message->find('\0');
    if (zero != std::string::npos) message->resize(zero);
    return kMessage;
  }
}

// The last '#' must be followed by exactly "end", the first separates the operation, the second
// the sequence; parameters keep any further '#'. Example: "op#7#x:y#k#end" gives operation "op",
// sequence "7", parameters "x:y#k".
ParsedMessage parseMessageText(const std::string& message) {
  ParsedMessage m;
  const size_t last = message.rfind('#');
  if (last == std::string::npos) {
    m.error = "Error: Missing '#' symbol to separate tokens from end";
    return m;
  }
  if (message.compare(last + 1, std::string::npos, "end") != 0) {
    m.error = "Error: Missing 'end' string at the end of the message";
    return m;
  }
  const std::string body = message.substr(0, last);
  const size_t first = body.find('#');
  if (first == std::string::npos) {
    m.error = "Error: Sequence number is missing";
    return m;
  }
  m.operation = body.substr(0, first);
  const std::string rest = body.substr(first + 1);
  const size_t second = rest.find('#');
  if (second == std::string::npos) {
    m.sequence = rest;
  } else {
    m.sequence = rest.substr(0, second);
    m.parameters = rest.substr(second + 1);
  }
  return m;
}

// Trailing characters ("1.5x") and infinite or NaN results are rejected; *time is only written on
// success.
bool parseTimeText(const std::string& text, double* time) {
  const char* begin = text.c_str();
  char* end = nullptr;
  double value = kvc::strtodC(begin, &end);
  if (end != begin + text.size() || text.find('\0') != std::string::npos) return false;
  if (!std::isfinite(value)) return false;
  *time = value;
  return true;
}

// Returns the text before the first '#' untrimmed; the empty string after posting the error.
std::string parseIP(const std::string& address, const TextSink& post) {
  const size_t hash = address.find('#');
  if (hash == std::string::npos) {
    post("Error: Missing '#' symbol to separate ip from parameter");
    return std::string();
  }
  return address.substr(0, hash);
}

// Parsing stops at the first non-digit, so "h#8080abc" gives 8080. Missing digits, a minus sign or
// more than 65535 give 0; checking per digit keeps port from overflowing, so "h#70000" returns 0
// at its fifth digit.
sim_int parsePort(const std::string& address, const TextSink& post) {
  const size_t hash = address.find('#');
  if (hash == std::string::npos) {
    post("Error: Missing '#' symbol to separate port from parameter");
    return 0;
  }
  size_t i = hash + 1;
  while (i < address.size() && std::isspace(static_cast<unsigned char>(address[i]))) ++i;
  bool negative = false;
  if (i < address.size() && (address[i] == '+' || address[i] == '-')) negative = address[i++] == '-';
  if (i >= address.size() || !std::isdigit(static_cast<unsigned char>(address[i]))) return 0;
  sim_int port = 0;
  for (; i < address.size() && std::isdigit(static_cast<unsigned char>(address[i])); ++i) {
    port = port * 10 + (address[i] - '0');
    if (port > 65535) return 0;
  }
  return negative ? 0 : port;
}

namespace {

// Calls each(name) for the names of a ":" list (empty names included).
template <class Each>
void forEachListElement(const std::string& list, Each each) {
  // "a::b" yields "a", "", "b"; an empty list yields one empty name.
  size_t start = 0;
  for (;;) {
    const size_t colon = list.find(':', start);
    if (colon == std::string::npos) {
      each(list.substr(start));
      return;
    }
    each(list.substr(start, colon - start));
    start = colon + 1;
  }
}

}  // namespace

// variablesNames holds the states, then the algebraics at nStates + j. The first matching name
// wins; true means found, even when the slot was already set.
bool addNameTo_A_SimDataNames(sdNamesForTransfer* filter, char kind, const std::string& name,
                              const sdNames& names, const sdNumbers& counts, const TextSink& print) {
  print(std::string("Type: ") + kind + " Name: " + name);
  // A slot already set keeps its name: the name is carried once.
  const auto select = [&](std::string& slot, const char* line) {
    if (slot.empty()) {
      slot = name;
      print(line + name);
    }
    return true;
  };
  if (kind == 'v') {
    for (sim_int i = 0; i < counts.nStates; ++i) {
      print("STATENAME: " + names.statesNames[i]);
      if (names.statesNames[i] == name) return select(filter->variablesNames[i], "VARFILTERNAME: ");
    }
    print("is not state");
    for (sim_int j = 0; j < counts.nAlgebraic; ++j) {
      print("ALGNAME: " + names.algebraicsNames[j]);
      if (names.algebraicsNames[j] == name)
        return select(filter->variablesNames[static_cast<size_t>(counts.nStates) + j], "VARFILTERNAME: ");
    }
  } else if (kind == 'p') {
    for (sim_int k = 0; k < counts.nParameters; ++k)
      if (names.parametersNames[k] == name) return select(filter->parametersNames[k], "PARFILTERNAME: ");
  } else {
    print("Incorrect Type");
  }
  return false;
}

// Text before the first '#' lists variables, the rest parameters; without '#' all names count as
// parameters. "x:y#k" selects variables x, y and parameter k. Empty names fail silently.
void parseNameTypes(const std::string& filterText, const sdNames& names, const sdNumbers& counts,
                    sdNamesForTransfer* filter, const TextSink& post, const TextSink& print) {
  print(filterText);
  const auto add = [&](char kind, const std::string& name) {
    if (addNameTo_A_SimDataNames(filter, kind, name, names, counts, print) || name.empty()) return;
    post(std::string(kind == 'v' ? "Error: Variable " : "Error: Parameter ") + name + " not found");
  };
  std::string rest = filterText;
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    const std::string variables = rest.substr(0, hash);
    rest = rest.substr(hash + 1);
    if (!variables.empty()) forEachListElement(variables, [&](const std::string& n) { add('v', n); });
  }
  if (!rest.empty()) forEachListElement(rest, [&](const std::string& n) { add('p', n); });
}

// The value is checked before the kind; an unknown kind prints "Incorrect Type" and then posts the
// not-found error, since no table is searched.
void setValuesFrom_A_SSD(ssd* r, char kind, const std::string& assignment, const sdNames& names,
                         const sdNumbers& counts, const TextSink& post, const TextSink& print) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) {
    post("Error: Missing '=' between name and value");
    return;
  }
  const std::string name = assignment.substr(0, eq);
  double value = 0;
  if (!parseTimeText(assignment.substr(eq + 1), &value)) {
    post("Error: The value is not a valid double value");
    return;
  }
  const std::vector<std::string>* table = nullptr;
  std::vector<double>* values = nullptr;
  sim_int count = 0;
  switch (kind) {
    case 'p':
      table = &names.parametersNames;
      values = &r->parameters;
      count = counts.nParameters;
      break;
    case 's':
      table = &names.statesNames;
      values = &r->states;
      count = counts.nStates;
      break;
    case 'a':
      table = &names.algebraicsNames;
      values = &r->algebraics;
      count = counts.nAlgebraic;
      break;
    default:
      print("Incorrect Type");
      break;
  }
  for (sim_int k = 0; table != nullptr && k < count; ++k) {
    if ((*table)[k] == name) {
      (*values)[k] = value;
      return;
    }
  }
  post("Error: Parameter " + name + " not found");
}

// Each element is handled on its own: a failing one leaves earlier assignments in place and does
// not stop later ones.
void parseAssignments(ssd* r, char kind, const std::string& list, const sdNames& names,
                      const sdNumbers& counts, const TextSink& post, const TextSink& print) {
  forEachListElement(list, [&](const std::string& element) {
    setValuesFrom_A_SSD(r, kind, element, names, counts, post, print);
  });
}

// Builds "result#<time>#s=1:a=2#k=3#end"; with nothing selected the sections stay empty, as in
// "result#0.5##end".
std::string createResultMessageWithNames(const ssd& r, const sdNamesForTransfer& filter,
                                         const sdNumbers& counts) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "result#" << r.forTimeStep << "#";
  bool first = true;
  auto item = [&](const std::string& name, double value) {
    if (!first) out << ":";
    first = false;
    out << name << "=" << value;
  };
  for (sim_int i = 0; i < counts.nStates; ++i)
    if (!filter.variablesNames[i].empty()) item(filter.variablesNames[i], r.states[i]);
  for (sim_int j = 0; j < counts.nAlgebraic; ++j) {
    const std::string& slot = filter.variablesNames[static_cast<size_t>(counts.nStates) + j];
    if (!slot.empty()) item(slot, r.algebraics[j]);
  }
  out << "#";
  first = true;
  for (sim_int k = 0; k < counts.nParameters; ++k)
    if (!filter.parametersNames[k].empty()) item(filter.parametersNames[k], r.parameters[k]);
  out << "#end";
  return out.str();
}

}  // namespace interactive
}  // namespace kvc

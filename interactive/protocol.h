// The texts of the interactive control protocol: splitting the received
// stream into messages, the message grammar, time values, addresses and
// ports, the transfer filter, parameter assignments and the result message.
// Pure functions over the store's records; the control server runs them and
// posts the error texts they give.
#ifndef KVC_INTERACTIVE_PROTOCOL_H
#define KVC_INTERACTIVE_PROTOCOL_H

#include <functional>
#include <string>

#include "result_store.h"
#include "sim_int.h"

namespace kvc {
namespace interactive {

// Receives one text: an error text to post, or a diagnostic line to print.
typedef std::function<void(const std::string&)> TextSink;

// A double in the form of the protocol's result messages and printed lines:
// at most 6 significant digits, trailing zeros dropped, exponent form below
// 1e-4 and from 1e6 on (C locale).
std::string formatNumber(double value);

// Cuts the byte stream of the control connection into messages: each
// message ends with the first "#end", or with a line end that comes before
// any "#end" (such a message lacks its end and fails the grammar); blanks,
// line ends and zero bytes before a message are skipped; a message that
// arrives in several reads is joined. A zero byte inside a message cuts its
// text there (the cut text fails the grammar); the message after its end is
// read as usual.
//
// A message with more than kMaxMessageBytes bytes before its end is
// dropped whole, up to and including its end, and reported once, as soon as
// its length is certain: how the bytes are grouped into reads makes no
// difference. At most kMaxMessageBytes plus one read are buffered.
class MessageSplitter {
 public:
  static const size_t kMaxMessageBytes = 65536;
  enum Result { kNone, kMessage, kTooLong };
  void append(const std::string& bytes) { buffer_ += bytes; }
  // kMessage with the next message in *message; kNone when no whole
  // message is buffered; kTooLong once for each over-long message (its
  // bytes, and those that follow up to its end, are dropped).
  Result next(std::string* message);
  // The bytes held back for the messages to come.
  size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  // No end of a message begins before this offset of buffer_.
  size_t scanned_ = 0;
  // buffer_ starts inside an over-long message that has been reported.
  bool dropping_ = false;
};

// The error text posted for an over-long message.
extern const char* const kTooLongError;

// One message taken apart: operation "#" sequence "#" parameters "#end"
// (or operation "#" sequence "#end").
struct ParsedMessage {
  std::string error;  // not empty: the grammar error text; nothing else set
  std::string operation;
  std::string sequence;
  std::string parameters;
};
ParsedMessage parseMessageText(const std::string& message);

// A time text: a number when the whole text (leading white space allowed)
// is one finite double; the empty text reads as 0. "nan", "inf" and a
// number beyond the range of a double (1e400) are no numbers here: a model
// value or a time that is not finite could only make the run fail.
bool parseTimeText(const std::string& text, double* time);

// "ip#port": the ip, or (with an error posted) the empty text when there is
// no "#"; the port read as a formatted stream reads an integer, 0 when
// there is no "#" (error posted), no number or a value outside 0..65535.
std::string parseIP(const std::string& address, const TextSink& post);
sim_int parsePort(const std::string& address, const TextSink& post);

// Adds the names of a filter text ("variables#parameters", each list
// joined by ":"; without "#" all names are parameters) to filter. Names
// are compared whole; a name already selected stays selected once. The
// results carry only Real states and algebraics (the variable list) and
// Real parameters (the parameter list): every other name (unknown, a state
// derivative, an Integer, Boolean or String variable or parameter, a name
// in the wrong list) posts "Error: Variable <name> not found" or "Error:
// Parameter <name> not found", one text for each, and the rest goes on.
// Empty names (from "::" or a trailing ":") select nothing, silently.
void parseNameTypes(const std::string& filterText, const sdNames& names, const sdNumbers& counts,
                    sdNamesForTransfer* filter, const TextSink& post, const TextSink& print);
// Adds one name of kind 'v' (state or algebraic) or 'p' (parameter). True
// when the filter carries the name (now, or already before).
bool addNameTo_A_SimDataNames(sdNamesForTransfer* filter, char kind, const std::string& name,
                              const sdNames& names, const sdNumbers& counts, const TextSink& print);

// Applies "name=value:name=value..." to the parameters ('p'), states ('s')
// or algebraics ('a') of r; each failing element posts its error and the
// rest goes on.
void parseAssignments(ssd* r, char kind, const std::string& list, const sdNames& names,
                      const sdNumbers& counts, const TextSink& post, const TextSink& print);
void setValuesFrom_A_SSD(ssd* r, char kind, const std::string& assignment, const sdNames& names,
                         const sdNumbers& counts, const TextSink& post, const TextSink& print);

// "result#" time "#" variables "#" parameters "#end" of step r with the
// values that filter selects.
std::string createResultMessageWithNames(const ssd& r, const sdNamesForTransfer& filter,
                                         const sdNumbers& counts);

}  // namespace interactive
}  // namespace kvc

#endif

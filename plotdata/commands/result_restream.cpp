// Ptolemy plot texts and plt result files sent to the plot viewer, and the
// list of a result file's variables.
#include <sys/stat.h>
#include <unistd.h>

#include <QTcpSocket>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame_writer.h"
#include "plot_commands.h"
#include "plot_viewer.h"
#include "plot_viewer_internal.h"

namespace {

using kvc::plot::FrameWriter;
using kvc::plot::SendStatus;

bool isBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// The text without white space at both ends.
std::string trimmed(const std::string& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A field read as a number, white space around it allowed; a field that is
// not a number (in whole) reads as 0.
double numberOf(const std::string& field) {
  std::string t = trimmed(field);
  const char* begin = t.data();
  const char* end = begin + t.size();
  if (begin < end && *begin == '+') ++begin;
  double value = 0;
  std::from_chars_result r = std::from_chars(begin, end, value, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != end || begin == end) return 0;
  return value;
}

// Up to 15 significant digits, the shorter of fixed and exponent notation.
std::string shortNumber(double v) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

// Fields separated by commas.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Calls f for every line of text (without its line end).
template <typename F>
void forEachLine(const char* text, F f) {
  if (text == nullptr) return;
  const char* p = text;
  while (*p != '\0') {
    const char* nl = std::strchr(p, '\n');
    const char* end = nl ? nl : p + std::strlen(p);
    f(std::string(p, end));
    if (nl == nullptr) break;
    p = nl + 1;
  }
}

// A plot text read into series: names[0] is "time" with the x values of the
// first data set; every data set adds its name and its y values.
struct PlotSeries {
  std::vector<std::string> names{"time"};
  std::vector<std::vector<double>> values{std::vector<double>()};
  // Points every series has.
  size_t points = 0;
};

PlotSeries readPlotText(const char* text) {
  PlotSeries s;
  bool timeComplete = false;
  forEachLine(text, [&](const std::string& raw) {
    std::string line = trimmed(raw);
    if (line.empty() || startsWith(line, "#") || startsWith(line, "TitleText")) return;
    if (startsWith(line, "DataSet")) {
      if (!s.values[0].empty()) timeComplete = true;
      // The name follows the last ": "; "DataSet:" alone names nothing.
      size_t sep = line.rfind(": ");
      std::string rest = line.substr(7);
      if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
      s.names.push_back(sep == std::string::npos ? trimmed(rest) : line.substr(sep + 2));
      s.values.emplace_back();
      return;
    }
    // A data line before any data set belongs to no series.
    if (s.names.size() < 2) return;
    std::vector<std::string> fields = fieldsOf(line);
    if (!timeComplete) s.values[0].push_back(numberOf(fields.front()));
    s.values.back().push_back(numberOf(fields.back()));
  });
  s.points = s.values[0].size();
  size_t shortest = 0;
  for (size_t k = 1; k < s.values.size(); ++k)
    if (s.values[k].size() < s.points) {
      s.points = s.values[k].size();
      shortest = k;
    }
  if (s.points < s.values[0].size()) {
    std::fprintf(stderr,
                 "simulation runtime: the plot text's data set %s has %zu of the %zu points of "
                 "the first; only the first %zu points are sent\n",
                 s.names[shortest].c_str(), s.points, s.values[0].size(), s.points);
    std::fflush(stderr);
  }
  return s;
}

// Payload bytes of a point frame of the series (the largest frame sent).
long long pointFrameBytes(const PlotSeries& s) {
  long long bytes = 4;
  for (const std::string& n : s.names) bytes += kvc::plot::textBytes(n.size()) + 8;
  return bytes;
}

bool fitsInFrames(const PlotSeries& s) {
  // The header frame holds every name with an 11-byte colour instead of a
  // real; its fixed texts are counted by the caller's limit margin.
  if (pointFrameBytes(s) + 3LL * static_cast<long long>(s.names.size()) + 4096 <= kvc::plot::kFrameByteLimit)
    return true;
  std::fprintf(stderr,
               "simulation runtime: the plot text has too many or too long names for the plot "
               "viewer (at most %d bytes a frame); nothing is sent\n",
               kvc::plot::kFrameByteLimit);
  std::fflush(stderr);
  return false;
}

// A connection to the viewer on the plot port (starting the viewer when
// nobody listens), or null after saying so on standard error.
std::unique_ptr<QTcpSocket> connectViewer() {
  Connection c;
  QTcpSocket* socket = c.newConnection(false);
  if (socket != nullptr) return std::unique_ptr<QTcpSocket>(socket);
  delete c.viewerSocket;  // the unconnected socket of a failed start
  char* path = c.getExternalViewerFileName();
  std::fprintf(stderr,
               "simulation runtime: error, could not connect to Plot Viewer socket!\n"
               "simulation runtime: please try to run the Plot Viewer manually: %s\n",
               path ? path : "");
  std::fflush(stderr);
  std::free(path);
  return nullptr;
}

void writePoint(FrameWriter& w, const PlotSeries& s, size_t j) {
  w.begin();
  w.integer(static_cast<sim_int>(s.names.size()));
  for (size_t k = 0; k < s.names.size(); ++k) {
    w.text(s.names[k]);
    w.real(s.values[k][j]);
  }
  w.finish();
}

// Sends one frame of emulateStreamData; a failure is reported with the
// step's message number (step for the write, step + 1 for the wait).
bool sendNumbered(QTcpSocket* socket, const FrameWriter& w, sim_int step) {
  std::string error;
  SendStatus status = kvc::plot::sendFrame(socket, w.bytes(), false, &error);
  if (status == SendStatus::Sent) return true;
  std::fprintf(stderr, "simulation runtime: error writing to socket %d: %s!\n",
               status == SendStatus::WriteFailed ? step : step + 1, error.c_str());
  std::fflush(stderr);
  return false;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The installation folder named by "VIDIDOZORIDO", or "/" when unset.
std::string installFolder() {
  const char* home = std::getenv("VIDIDOZORIDO");
  return home ? home : "/";
}

std::string joined(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Reads a text file line by line, without the line ends ("\n" or "\r\n").
template <typename F>
bool forEachFileLine(const std::string& path, F f) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    f(line);
  }
  return true;
}

// The list of a result file's data sets: their names, each after the
// "DataSet: " of its line, separated by blanks, white space at both ends of
// the whole removed (" time x der(x)" gives "time x der(x)"). *any is false
// when the file has no data set. False when the file is not found.
bool dataSetList(const char* fileName, std::string* list, bool* any) {
  std::string path = getModelResultsFileName(fileName);
  if (path.empty()) return false;
  std::string names;
  *any = false;
  forEachFileLine(path, [&](const std::string& line) {
    if (startsWith(line, "DataSet: ")) {
      names.append(line, 8, std::string::npos);
      *any = true;
    }
  });
  *list = trimmed(names);
  return true;
}

bool listTooLong(const std::string& names) {
  if (names.size() < static_cast<size_t>(INT32_MAX)) return false;
  std::fprintf(stderr, "simulation runtime: the variable list of the result file is too long\n");
  std::fflush(stderr);
  return true;
}

// Connects to the viewer, reads the plot text and hands both to send, then
// disconnects. Nothing is sent when no viewer can be reached or a frame would
// be too large.
template <typename Send>
void streamPlotText(const char* text, Send send) {
  kvc::plot::LocaleGuard locale;
  std::unique_ptr<QTcpSocket> socket = connectViewer();
  if (!socket) return;
  PlotSeries s = readPlotText(text);
  if (fitsInFrames(s)) send(socket.get(), s);
  kvc::plot::disconnectSocket(socket.get());
}

}  // namespace

extern "C" void emulateStreamData(const char* text, const char* title, const char* xLabel,
                                  const char* yLabel, const char* settingText1, sim_int flag1,
                                  sim_int flag2, sim_int flag3, sim_int flag4, sim_int flag5,
                                  const char* settingText2) {
  streamPlotText(text, [&](QTcpSocket* socket, const PlotSeries& s) {
    FrameWriter w;
    w.begin();
    w.text("ptolemyDataStream-1.2");
    w.finish();
    if (!socket->isValid()) {
      std::fprintf(stderr, "simulation runtime: Socket doesn't appear to be valid: %s!\n",
                   kvc::plot::errorText(socket).c_str());
      std::fflush(stderr);
    }
    // After a failed send the connection is closed: the rest is not sent.
    bool ok = sendNumbered(socket, w, 1);
    if (ok) {
      kvc::plot::writePlotHeader(
          w, title, xLabel, yLabel, flag1, flag2, flag3, flag4, settingText1, flag5, settingText2,
          [&](sim_int k) { return s.names[k]; }, static_cast<sim_int>(s.names.size()),
          kvc_color{255, 255, 255, 255});
      ok = sendNumbered(socket, w, 3);
    }
    for (size_t j = 0; ok && j < s.points; ++j) {
      writePoint(w, s, j);
      ok = sendNumbered(socket, w, 5);
    }
  });
}

extern "C" void emulateStreamData2(const char* name, const char* text) {
  streamPlotText(text, [&](QTcpSocket* socket, const PlotSeries& s) {
    using kvc::plot::sendFrame;
    FrameWriter w;
    std::string error;
    w.begin();
    w.text("ptolemyDataStream");
    w.finish();
    bool ok = sendFrame(socket, w.bytes(), true, &error) == SendStatus::Sent;
    if (ok) {
      w.begin();
      w.text(name);
      w.integer(static_cast<sim_int>(s.names.size()));
      for (const std::string& n : s.names) w.text(n);
      w.finish();
      ok = sendFrame(socket, w.bytes(), true, &error) == SendStatus::Sent;
    }
    for (size_t j = 0; ok && j < s.points; ++j) {
      writePoint(w, s, j);
      ok = sendFrame(socket, w.bytes(), true, &error) == SendStatus::Sent;
      if (j % 100 == 0) socket->flush();
    }
    if (ok) {
      socket->flush();
      ok = kvc::plot::waitWritten(socket, &error);
    }
    if (!ok) kvc::plot::reportWriteError("a plot text", error);
  });
}

std::string getModelResultsFileName(const char* fileName) {
  const std::string name = fileName ? fileName : "";
  // An absolute path names the file itself (prefixing it with a folder
  // would name nothing).
  if (!name.empty() && name[0] == '/') return isRegularFile(name) ? name : std::string();
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    std::string here = std::string(cwd) + "/" + name;
    if (isRegularFile(here)) return here;
  }
  std::string installed = installFolder() + "/tmp/" + name;
  if (isRegularFile(installed)) return installed;
  return std::string();
}

sim_int plt(const char* variable, const char* model, const char* title, const char* xLabel,
            const char* yLabel, bool flag1, bool flag2, bool flag3, bool flag4,
            const char* settingText1, bool flag5, const char* settingText2) {
  const std::string base = installFolder();
  const std::string tmp = joined(base, "tmp");
  const std::string folder = isDirectory(tmp) ? tmp : base;
  std::string modelName = model ? model : "";
  if (modelName.empty()) {
    // The model of the latest run, as another program noted it.
    forEachFileLine(joined(folder, "currentSimulation"), [&, first = true](const std::string& line) mutable {
      if (first) modelName = line;
      first = false;
    });
  }
  const std::string wanted = variable ? variable : "";
  const std::string path = joined(folder, modelName + "_res.plt");

  std::string text = "#Ptolemy Plot generated by Kestrova\nTitleText: Plot by Kestrova\nDataSet: " +
                     wanted + "\n";
  std::string current;
  bool hasVariable = false;
  bool found = forEachFileLine(path, [&](const std::string& raw) {
    std::string line = trimmed(raw);
    if (line.empty() || startsWith(line, "#") || startsWith(line, "TitleText:") ||
        startsWith(line, "XLabel:") || startsWith(line, "YLabel:"))
      return;
    if (startsWith(line, "DataSet:")) {
      size_t sep = line.find(": ");
      current = sep == std::string::npos ? trimmed(line.substr(8)) : line.substr(sep + 2);
      if (current == wanted) hasVariable = true;
      return;
    }
    if (current != wanted) return;
    std::vector<std::string> fields = fieldsOf(line);
    double x = numberOf(fields[0]);
    double y = fields.size() > 1 ? numberOf(fields[1]) : 0.0;
    text += shortNumber(x) + "," + shortNumber(y) + "\n";
  });
  if (!found) {
    std::fprintf(stderr, "simulation runtime: could not open the result file %s\n", path.c_str());
    std::fflush(stderr);
  } else if (!hasVariable) {
    // The plot sent is empty: say which name was not there.
    std::fprintf(stderr, "simulation runtime: the result file %s has no variable %s\n", path.c_str(),
                 wanted.c_str());
    std::fflush(stderr);
  }
  emulateStreamData(text.c_str(), title, xLabel, yLabel, settingText1, flag1, flag2, flag3, flag4,
                    flag5, settingText2);
  return 1;
}

// Both list functions read the list the same way, so that the size always
// fits what the list writes: the list's bytes and its terminating zero, or
// 0 (nothing written) for a file without data sets.
extern "C" sim_int getVariableListSize(const char* fileName) {
  std::string list;
  bool any = false;
  if (!dataSetList(fileName, &list, &any) || !any || listTooLong(list)) return 0;
  return static_cast<sim_int>(list.size() + 1);
}

extern "C" sim_int getVariableList(const char* fileName, char* list) {
  std::string names;
  bool any = false;
  if (!dataSetList(fileName, &names, &any) || !any || listTooLong(names)) return 0;
  std::memcpy(list, names.c_str(), names.size() + 1);
  return 1;
}

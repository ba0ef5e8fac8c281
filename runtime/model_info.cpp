// Model-info and profiling report (see model_info.h).
//
// The XML and the gnuplot script are built in memory and written in one go,
// so that a write error is seen once, at the end. Every file of the report
// (data file, XML, script, images, page) is written under a working name
// (result_file.h) and takes its name only when it is whole. The outside
// tools are started with an argument vector: file names reach them as they
// are, whatever blanks, quotes or semicolons they hold.
#include "model_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "c_locale.h"
#include "interrupt.h"
#include "result_file.h"
#include "simulation_runtime.h"
#include "standard_streams.h"

extern char** environ;

namespace {

// A tool gets this long before it is stopped; plotting a long run with many
// series takes a while, a tool that hangs must not hold the program forever.
const int kToolTimeoutSeconds = 600;

// The step-time series of the script.
const sim_int kStepSeriesId = 999;

const char kDoctype[] =
    "<!DOCTYPE doc [  <!ELEMENT simulation (modelinfo, variables, functions, equations)>  "
    "<!ATTLIST variable id ID #REQUIRED>  <!ELEMENT equation (refs)>  "
    "<!ATTLIST equation id ID #REQUIRED>  <!ELEMENT profileblocks (profileblock*)>  "
    "<!ELEMENT profileblock (refs, ncall, time, maxTime)>  <!ELEMENT refs (ref*)>  "
    "<!ATTLIST ref refid IDREF #REQUIRED>  ]>\n";

// printf into a std::string (C locale: the caller holds a CLocaleScope).
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

void appendSourceInfo(std::string& out, const kvc_sourceInfo& info) {
  appendf(out,
          "<info filename=\"%s\" startline=\"%d\" startcol=\"%d\" endline=\"%d\" endcol=\"%d\" "
          "readonly=\"%s\" />\n",
          kvc::xmlEscaped(info.filename).c_str(), info.startline, info.startcol, info.endline,
          info.endcol, info.readonly ? "readonly" : "writable");
}

void appendVars(std::string& out, int depth, int count, const kvc_varInfo* table) {
  const std::string indent(static_cast<size_t>(depth), ' ');
  for (int i = 0; i < count; ++i) {
    const kvc_varInfo& v = table[i];
    appendf(out, "%s<variable id=\"%d\" name=\"%s\" comment=\"%s\">\n", indent.c_str(), v.id,
            kvc::xmlEscaped(v.name).c_str(), kvc::xmlEscaped(v.comment).c_str());
    out += indent + "  ";
    appendSourceInfo(out, v.info);
    out += indent + "</variable>\n";
  }
}

// A file name as a tool argument: a relative name that starts with '-'
// gets "./" so that the tool does not take it for an option, and one that
// starts with '<' or '|' so that gnuplot does not take its script's name
// for a command to read from.
std::string fileArgument(const std::string& name) {
  return !name.empty() && (name[0] == '-' || name[0] == '<' || name[0] == '|') ? "./" + name : name;
}

// The name of equation j's profile block: the equation info record the
// reverse profile index selects.
const kvc_equationInfo& profileBlockEquation(const sim_DATA* d, sim_int j) {
  return d->equationInfo[d->equationInfoReverseProfileIndex[j]];
}

}  // namespace

namespace kvc {

std::string xmlEscaped(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += '?';
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

std::string gnuplotQuoted(const std::string& text) {
  // gnuplot reads its script line by line: a line end (or another control
  // byte) inside a single-quoted string would end the string and the line,
  // and single quotes have no escapes. Such a text is written double-quoted,
  // where backslash escapes carry any byte; the backquote, which gnuplot
  // would run as a command there, is escaped too.
  const auto isControl = [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
  };
  std::string out;
  if (std::none_of(text.begin(), text.end(), isControl)) {
    out = "'";
    for (char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
    return out;
  }
  out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (isControl(c) || c == '`') {
      // gnuplot reads "\0" and up to three octal digits after it: always
      // three, so that a digit after the escape stays a digit.
      appendf(out, "\\0%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string gnuplotFileName(const std::string& name) {
  // gnuplot reads from a command for a name that starts with '<' and writes
  // to one for a name that starts with '|': such a name gets "./", as on a
  // tool's command line.
  return gnuplotQuoted(fileArgument(name));
}

std::string profileBinaryFormat(sim_int n) {
  std::string out;
  appendf(out, "%%*uint32%%2double%%*%duint32%%%ddouble", n, n);
  return out;
}

std::string profileSeriesLines(const std::string& prefix, sim_int id, sim_int n, sim_int column,
                               const SeriesRange& range,
                               const std::function<std::string(const std::string&)>& outputName) {
  const std::string data = gnuplotFileName(prefix + "_prof.data");
  const auto output = [&](const std::string& name) {
    return gnuplotFileName(outputName ? outputName(name) : name);
  };
  std::string plot;
  appendf(plot, "plot %s binary format='%s' using 1:%d w l lw 1\n", data.c_str(), profileBinaryFormat(n).c_str(),
          column);
  // Fixed ranges: gnuplot warns about a range it has to widen itself (a
  // series that is zero throughout, a run of one step). Seventeen digits
  // give each bound back exactly, so that no point falls outside.
  std::string out;
  appendf(out, "set xrange [%.17g:%.17g]\nset yrange [%.17g:%.17g]\n", range.x0, range.x1, range.y0, range.y1);
  // A 32 x 32 thumbnail has no room for tic labels and margins (gnuplot
  // would find its canvas too small); the SVG gets them back.
  out += "set terminal png size 32,32\nunset xtics\nunset ytics\nset margins 0,0,0,0\n";
  appendf(out, "set output %s\n", output(prefix + "_prof." + std::to_string(id) + ".thumb.png").c_str());
  out += plot;
  out += "set terminal svg\nset xtics\nset ytics\nset margins -1,-1,-1,-1\n";
  appendf(out, "set output %s\n", output(prefix + "_prof." + std::to_string(id) + ".svg").c_str());
  out += plot;
  return out;
}

namespace {

// Records are collected in memory and written in blocks of about this size.
const size_t kDataBlock = 1 << 16;

}  // namespace

struct ProfilingData::State {
  std::unique_ptr<ResultFile> file;  // the file of this run until it takes its name
  int fd = -1;                       // open while records can be written
  std::string name;
  bool failed = false;
  const char* failedStep = "";
  int failedErrno = 0;
  uint32_t recordNumber = 0;
  sim_int records = 0;
  std::vector<unsigned char> buffer;
  // Smallest and largest time, and of each series column from 2 on.
  double t0 = 0, t1 = 0;
  std::vector<double> lo, hi;

  void put(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) buffer.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void putDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put(bits, 8);
  }
  // Writes the collected records; false with errno.
  bool flush() {
    if (fd < 0 || buffer.empty()) return true;
    const bool ok = writeAll(fd, buffer.data(), buffer.size());
    buffer.clear();
    return ok;
  }
  void closeFile() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // The file failed: it is dropped, so that an earlier data file stays.
  void fail(const char* step, int error) {
    failed = true;
    failedStep = step;
    failedErrno = error;
    closeFile();
    file.reset();
    buffer.clear();
  }
  void writeFailed() {
    const int error = errno;
    std::fprintf(stderr, "Warning: Disabled time measurements because the output file could not be generated: %s\n",
                 std::strerror(error));
    fail("write", error);
  }
};

ProfilingData::ProfilingData() : s_(new State) {}
ProfilingData::~ProfilingData() { discard(); }

void ProfilingData::open(const std::string& name) {
  discard();
  State& s = *s_;
  s.name = name;
  s.failed = false;
  s.failedStep = "";
  s.failedErrno = 0;
  s.recordNumber = 0;
  s.records = 0;
  s.lo.clear();
  s.hi.clear();
  s.buffer.reserve(kDataBlock + 4096);
  s.file.reset(new ResultFile);
  s.fd = s.file->open(name);
  // A regular file written in place (its folder takes no new file) is cut
  // now, before the first record.
  if (s.fd >= 0 && !s.file->writableBeforeCommit() && !s.file->commit(s.fd)) {
    const int error = errno;
    s.closeFile();
    errno = error;
  }
  if (s.fd < 0) {
    const int error = errno;
    std::fprintf(stderr, "Warning: Time measurements output file %s could not be opened: %s\n", name.c_str(),
                 std::strerror(error));
    s.fail("open", error);
  }
}

void ProfilingData::writeRecord(double time, sim_int n) {
  State& s = *s_;
  if (s.fd < 0) return;
  rt_tick(CLOCK_OVERHEAD);
  rt_accumulate(CLOCK_STEP);
  const size_t columns = static_cast<size_t>(n) + 1;
  if (s.records == 0) {
    s.t0 = s.t1 = time;
    s.lo.assign(columns, 0.0);
    s.hi.assign(columns, 0.0);
  }
  s.put(s.recordNumber, 4);
  s.recordNumber += 1;
  s.putDouble(time);
  const double stepSeconds = rt_accumulated(CLOCK_STEP);
  s.putDouble(stepSeconds);
  for (sim_int i = 0; i < n; ++i) s.put(static_cast<uint32_t>(rt_ncall(CLOCK_FIRST_FUNCTION + i)), 4);
  const bool first = s.records == 0;
  s.t0 = std::min(s.t0, time);
  s.t1 = std::max(s.t1, time);
  for (size_t c = 0; c < columns && c < s.lo.size(); ++c) {
    const double v = c == 0 ? stepSeconds : rt_accumulated(CLOCK_FIRST_FUNCTION + static_cast<int>(c) - 1);
    if (c > 0) s.putDouble(v);
    s.lo[c] = first ? v : std::min(s.lo[c], v);
    s.hi[c] = first ? v : std::max(s.hi[c], v);
  }
  s.records += 1;
  const bool ok = s.buffer.size() < kDataBlock || s.flush();
  rt_accumulate(CLOCK_OVERHEAD);
  if (!ok) s.writeFailed();
}

void ProfilingData::endRun() {
  State& s = *s_;
  if (s.fd >= 0 && !s.flush()) s.writeFailed();
  // The interactive road calls the solver loop once per step and writes no
  // report: each call's file stands on its own.
  if (interactiveSimuation) commit();
}

bool ProfilingData::commit() {
  State& s = *s_;
  if (s.failed) {
    errno = s.failedErrno;
    return false;
  }
  if (!s.file) return true;
  if (s.fd >= 0 && !s.flush()) {
    s.writeFailed();
    errno = s.failedErrno;
    return false;
  }
  const bool ok = s.file->commit(s.fd);
  const int error = errno;
  s.closeFile();
  if (!ok) {
    s.fail("write", error);
    errno = error;
    return false;
  }
  s.file.reset();
  return true;
}

void ProfilingData::discard() {
  State& s = *s_;
  s.closeFile();
  s.file.reset();
  s.buffer.clear();
}

const std::string& ProfilingData::name() const { return s_->name; }
bool ProfilingData::failed() const { return s_->failed; }
const char* ProfilingData::failedStep() const { return s_->failedStep; }
int ProfilingData::failedErrno() const { return s_->failedErrno; }
sim_int ProfilingData::records() const { return s_->records; }

bool ProfilingData::range(sim_int column, SeriesRange* out) const {
  const State& s = *s_;
  const size_t c = static_cast<size_t>(column) - 2;
  if (s.records == 0 || column < 2 || c >= s.lo.size()) return false;
  out->x0 = s.t0;
  out->x1 = s.t1;
  if (!(out->x1 > out->x0)) {
    // One point in time: a little room on both sides.
    const double pad = s.t0 != 0 ? std::fabs(s.t0) * 0.01 : 1.0;
    out->x0 = s.t0 - pad;
    out->x1 = s.t0 + pad;
  }
  // Times from zero up; a series that stays at zero gets a unit range.
  out->y0 = std::min(0.0, s.lo[c]);
  out->y1 = s.hi[c] > out->y0 ? s.hi[c] : out->y0 + 1;
  return true;
}

ProfilingData& profilingData() {
  static ProfilingData data;
  return data;
}

std::string commandText(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

bool toolFileIsWhole(const std::string& path, ToolFileKind kind) {
  // Without blocking on a FIFO, and without becoming its terminal.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  // The first bytes and the last ones: what a whole file ends with, and the
  // blanks that may follow it.
  char head[8];
  char tail[64];
  const off_t size = ok ? st.st_size : 0;
  const size_t tailSize = static_cast<size_t>(std::min<off_t>(size, static_cast<off_t>(sizeof tail)));
  ok = ok && size >= static_cast<off_t>(sizeof head) &&
       pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
       pread(fd, tail, tailSize, size - static_cast<off_t>(tailSize)) == static_cast<ssize_t>(tailSize);
  close(fd);
  if (!ok) return false;
  std::string last(tail, tailSize);
  if (kind == ToolFileKind::Png) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    // An empty IEND chunk: length 0, type, CRC.
    static const char kEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    const std::string end(kEnd, sizeof kEnd - 1);
    return std::memcmp(head, kSignature, sizeof head) == 0 && last.size() >= end.size() &&
           last.compare(last.size() - end.size(), end.size(), end) == 0;
  }
  const std::string end = kind == ToolFileKind::Svg ? "</svg>" : "</html>";
  const size_t text = last.find_last_not_of(" \t\r\n");
  if (text == std::string::npos) return false;
  last.resize(text + 1);
  return last.size() >= end.size() && last.compare(last.size() - end.size(), end.size(), end) == 0;
}

ToolRun runTool(const std::vector<std::string>& argv, int timeoutSeconds, int input) {
  ToolRun run;
  if (argv.empty()) return run;
  // A run interrupted already draws nothing more.
  if (pendingInterrupt() != 0) {
    run.interrupted = true;
    return run;
  }
  std::vector<std::string> store(argv);
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(&a[0]);
  args.push_back(nullptr);

  std::fflush(nullptr);  // the tool's output follows ours
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  // The tool gets the default action of the signals the program ignores
  // for itself (SIGPIPE, SIGXFSZ), as when a user starts it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  writeSignals(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "Warning: %s could not be started: %s\n", argv[0].c_str(), std::strerror(rc));
    return run;
  }
  run.started = true;

  // Looked at every 10 ms until the tool ends, the time is up or the run
  // is interrupted.
  int status = 0;
  const long maxPolls = static_cast<long>(timeoutSeconds) * 100;
  bool ended = false;
  bool waitFailed = false;
  bool interrupted = false;
  for (long poll = 0; !ended && !waitFailed && !interrupted && poll <= maxPolls; ++poll) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      ended = true;
    } else if (w < 0 && errno != EINTR) {
      waitFailed = true;
    } else if (pendingInterrupt() != 0) {
      interrupted = true;
    } else if (poll < maxPolls) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  if (waitFailed) {
    std::fprintf(stderr, "Warning: waiting for %s failed: %s\n", argv[0].c_str(), std::strerror(errno));
    return run;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (interrupted) {
      run.interrupted = true;
      return run;
    }
    std::fprintf(stderr, "Warning: %s did not finish within %d s and was stopped\n", argv[0].c_str(),
                 timeoutSeconds);
    return run;
  }
  run.finished = true;
  // A signal to the whole process group (Ctrl-C) reaches the tool too, and
  // may have cut its work short: its end counts as interrupted.
  if (pendingInterrupt() != 0) {
    run.interrupted = true;
    return run;
  }
  if (WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "Warning: %s was ended by signal %d\n", argv[0].c_str(), WTERMSIG(status));
  }
  return run;
}

int combineRunAndReportStatus(int runStatus, int reportStatus) {
  if (runStatus != 0) return runStatus;
  return reportStatus != 0 ? 1 : 0;
}

}  // namespace kvc

namespace {

// Removes what a killed run of an earlier version left of the report file
// `name`: "<name>.part-<pid>-<k>", when that process is gone.
void removeOldWorkingFiles(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string head = name.substr(folder.size()) + ".part-";
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.size() <= head.size() || entry.compare(0, head.size(), head) != 0) continue;
    // <pid>-<k>, both decimal.
    const std::string tail = entry.substr(head.size());
    const size_t dash = tail.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == tail.size() ||
        tail.find_first_not_of("0123456789", dash + 1) != std::string::npos ||
        tail.find_first_not_of("0123456789") != dash)
      continue;
    const pid_t pid = static_cast<pid_t>(std::atol(tail.substr(0, dash).c_str()));
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    const std::string path = folder + entry;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  closedir(dir);
}

// A file of the report written whole: under a working name beside it that
// takes its name at commit() (result_file.h), so that a failure or a kill
// leaves an earlier file as it was; in place where the folder takes no
// new file.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile() {
    if (fd_ >= 0) close(fd_);
  }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Writes text as the file's new content; false when that fails (see
  // report()).
  bool write(const std::string& name, const std::string& text) {
    name_ = name;
    step_ = "open";
    fd_ = file_.open(name);
    if (fd_ < 0) return failed();
    step_ = "write";
    // A regular file written in place is cut only now.
    commitFirst_ = !file_.writableBeforeCommit();
    if (commitFirst_ && !file_.commit(fd_)) return failed();
    if (!kvc::writeAll(fd_, text.data(), text.size())) return failed();
    return true;
  }
  // Gives the written file its name.
  bool commit() {
    step_ = "write";
    if (!commitFirst_ && !file_.commit(fd_)) return failed();
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) return failed();
    return true;
  }
  // The failure on standard error: "Failed to open|write <name>: <reason>".
  void report() const {
    std::fprintf(stderr, "Failed to %s %s: %s\n", step_, name_.c_str(), std::strerror(errno_));
  }

 private:
  bool failed() {
    errno_ = errno;
    return false;
  }
  kvc::ResultFile file_;
  std::string name_;
  int fd_ = -1;
  bool commitFirst_ = false;
  const char* step_ = "open";
  int errno_ = 0;
};

// A series of the script: its id and its column in the data file.
struct Series {
  sim_int id;
  sim_int column;
};

// The gnuplot script: its head, then the lines of each series (with the
// images under the names outputName gives, when given), or a comment
// saying why nothing is drawn.
std::string scriptText(const std::string& prefix, const std::vector<Series>& series, sim_int n,
                       const char* nothingToPlot,
                       const std::function<std::string(const std::string&)>& outputName = nullptr) {
  std::string script = "set terminal svg\nset nokey\n";
  if (nothingToPlot != nullptr) return script + "# " + nothingToPlot + "\n";
  for (const Series& s : series) {
    kvc::SeriesRange range;
    kvc::profilingData().range(s.column, &range);
    script += kvc::profileSeriesLines(prefix, s.id, n, s.column, range, outputName);
  }
  return script;
}

// A file an outside tool (gnuplot, xsltproc) writes by its name: under a
// working name that takes the target's name at commit(), or in place where
// a working name cannot be had. The working file stays open, and so locked,
// until then, so that another run never takes it for a killed run's
// leftover while the tool writes it.
class ToolOutput {
 public:
  ToolOutput() = default;
  ~ToolOutput() { closeFile(); }
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;

  // Makes the file for target, a file of that kind; false after "Failed to
  // open|write <target>: <reason>" on standard error.
  bool open(const std::string& target, kvc::ToolFileKind kind) {
    target_ = target;
    kind_ = kind;
    fd_ = file_.open(target);
    bool inPlace = false;
    bool ok = fd_ >= 0;
    if (ok) {
      // A regular file written in place is cut before the tool writes it.
      inPlace = !file_.replacing();
      ok = !inPlace || file_.writableBeforeCommit() || file_.commit(fd_);
    }
    if (!ok) {
      std::fprintf(stderr, "Failed to %s %s: %s\n", fd_ < 0 ? "open" : "write", target.c_str(), std::strerror(errno));
      return false;
    }
    written_ = inPlace ? target : file_.temporary();
    return true;
  }
  const std::string& target() const { return target_; }
  // The name the tool writes.
  const std::string& written() const { return written_; }
  // Whether the file the tool wrote is whole (kvc::toolFileIsWhole); false
  // after "Failed to write <target>: <tool> left it incomplete" on standard
  // error. A tool's status 0 does not tell: on a full disk gnuplot ends
  // well with its images cut short or empty.
  bool whole(const char* tool) const {
    if (kvc::toolFileIsWhole(written_, kind_)) return true;
    std::fprintf(stderr, "Failed to write %s: %s left it incomplete\n", target_.c_str(), tool);
    return false;
  }
  // Gives the file the tool wrote the target's name; false after "Failed to
  // write <target>: <reason>" on standard error.
  bool commit() {
    if (!file_.commit(-1)) {
      std::fprintf(stderr, "Failed to write %s: %s\n", target_.c_str(), std::strerror(errno));
      return false;
    }
    closeFile();
    return true;
  }

 private:
  void closeFile() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  kvc::ResultFile file_;  // without a commit, its working file goes with it
  int fd_ = -1;
  std::string target_;
  std::string written_;
  kvc::ToolFileKind kind_ = kvc::ToolFileKind::Svg;
};

// Draws the images of the series with gnuplot, each to a working name; the
// images take their names only when gnuplot ended well and every one of
// them is whole: a failed, interrupted or cut drawing leaves the earlier
// images as they were. The script gnuplot reads is the report's script
// with those names, given on its standard input. Returns 1 when an image
// file cannot be written or gnuplot left one incomplete (each such image
// is named), else 0; *interrupted when the run was interrupted meanwhile.
int drawPictures(const std::string& prefix, const std::vector<Series>& series, sim_int n,
                 const std::string& plotFile, bool* interrupted) {
  std::vector<std::unique_ptr<ToolOutput>> pictures;
  std::map<std::string, std::string> written;
  for (const Series& s : series) {
    for (const auto& kind : {std::make_pair(".thumb.png", kvc::ToolFileKind::Png),
                             std::make_pair(".svg", kvc::ToolFileKind::Svg)}) {
      std::unique_ptr<ToolOutput> p(new ToolOutput);
      if (!p->open(prefix + "_prof." + std::to_string(s.id) + kind.first, kind.second)) return 1;
      written[p->target()] = p->written();
      pictures.push_back(std::move(p));
    }
  }
  const std::string script =
      scriptText(prefix, series, n, nullptr, [&](const std::string& name) { return written.at(name); });
  const std::vector<std::string> shown = {"gnuplot", fileArgument(plotFile)};
  int input = memfd_create("profiling-plots", MFD_CLOEXEC);
  bool ok = input >= 0 && kvc::writeAll(input, script.data(), script.size()) && lseek(input, 0, SEEK_SET) == 0;
  kvc::ToolRun run;
  if (ok) run = kvc::runTool({"gnuplot"}, kToolTimeoutSeconds, input);
  if (input >= 0) close(input);
  if (run.interrupted) {
    *interrupted = true;
    return 0;
  }
  if (!ok || !run.ok()) {
    std::fprintf(stderr, "Warning: Plot command failed: %s\n", kvc::commandText(shown).c_str());
    return 0;
  }
  bool whole = true;
  for (const std::unique_ptr<ToolOutput>& p : pictures) whole = p->whole("gnuplot") && whole;
  if (!whole) return 1;
  int result = 0;
  for (const std::unique_ptr<ToolOutput>& p : pictures) {
    if (!p->commit()) result = 1;
  }
  return result;
}

// Makes the page with xsltproc, to a working name that takes the page's
// name only when xsltproc ended well and the page is whole. Returns 1 when
// the page cannot be written or xsltproc left it incomplete, else 0; *made when it was made, *interrupted when the run was
// interrupted meanwhile.
int makePage(const std::string& prefix, const std::string& home, const std::string& xmlFile, bool* made,
             bool* interrupted) {
  const std::string page = prefix + "_prof.html";
  const std::string stylesheet = home + "/share/kvc/scripts/default_profiling.xsl";
  ToolOutput file;
  if (!file.open(page, kvc::ToolFileKind::Html)) return 1;
  const kvc::ToolRun run = kvc::runTool(
      {"xsltproc", "-o", fileArgument(file.written()), stylesheet, fileArgument(xmlFile)}, kToolTimeoutSeconds);
  if (run.interrupted) {
    *interrupted = true;
    return 0;
  }
  if (!run.ok()) {
    std::fprintf(stderr, "Warning: Failed to generate html version of profiling results: %s\n",
                 kvc::commandText({"xsltproc", "-o", fileArgument(page), stylesheet, fileArgument(xmlFile)}).c_str());
    return 0;
  }
  if (!file.whole("xsltproc") || !file.commit()) return 1;
  *made = true;
  return 0;
}

void warnNoPage(const char* reason) {
  std::fprintf(stderr, "Warning: Failed to generate html version of profiling results: %s\n", reason);
}

}  // namespace

void printVars(FILE* file, int depth, int count, const kvc_varInfo* table) {
  kvc::CLocaleScope cLocale;
  std::string out;
  appendVars(out, depth, count, table);
  std::fwrite(out.data(), 1, out.size(), file);
}

int printModelInfo(sim_DATA* data, const char* xmlFile, const char* plotFile, const char* method) {
  kvc::CLocaleScope cLocale;
  const sim_DATA* d = data;
  const std::string prefix = d->modelFilePrefix != nullptr ? d->modelFilePrefix : "";
  const sim_int nFunctions = d->nFunctions;
  const sim_int nBlocks = d->nProfileBlocks;
  const sim_int n = nFunctions + nBlocks;
  kvc::ProfilingData& profile = kvc::profilingData();

  // The legacy driver ("dasslold") records no step profile: its report
  // has no data file layout, the script no plots and the page no images.
  // A run without a step (or whose data file failed) has nothing to plot
  // either: gnuplot would fail on it.
  const bool stepProfile = method == nullptr || std::strcmp(method, "dasslold") != 0;
  const char* nothingToPlot = nullptr;
  if (!stepProfile)
    nothingToPlot = "The method dasslold records no profile per step: nothing to plot.";
  else if (profile.failed())
    nothingToPlot = "The profiling data file of the run could not be written: nothing to plot.";
  else if (profile.records() == 0)
    nothingToPlot = "The run recorded no step: nothing to plot.";
  std::vector<Series> series;
  series.push_back({kStepSeriesId, 2});

  std::string out = kDoctype;

  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    std::fprintf(stderr, "time() failed: %s", std::strerror(errno));
    return 1;
  }
  char date[64];
  struct tm local;
  if (localtime_r(&now, &local) == nullptr || strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    std::fprintf(stderr, "strftime() failed");
    return 1;
  }

  // The last step's period is still open on the step clock: fold it in so
  // that the step count and times cover every record of the data file.
  rt_clear(CLOCK_STEP);

  out += "<simulation>\n<modelinfo>\n";
  appendf(out, "  <name>%s</name>\n", kvc::xmlEscaped(d->modelName).c_str());
  appendf(out, "  <prefix>%s</prefix>\n", kvc::xmlEscaped(prefix.c_str()).c_str());
  appendf(out, "  <date>%s</date>\n", date);
  appendf(out, "  <method>%s</method>\n", kvc::xmlEscaped(method).c_str());
  appendf(out, "  <overheadTime>%f</overheadTime>\n", rt_accumulated(CLOCK_OVERHEAD));
  appendf(out, "  <preinitTime>%f</preinitTime>\n", rt_accumulated(CLOCK_PREINIT));
  appendf(out, "  <initTime>%f</initTime>\n", rt_accumulated(CLOCK_INIT));
  appendf(out, "  <eventTime>%f</eventTime>\n", rt_accumulated(CLOCK_EVENT));
  appendf(out, "  <outputTime>%f</outputTime>\n", rt_accumulated(CLOCK_OUTPUT));
  appendf(out, "  <linearizeTime>%f</linearizeTime>\n", rt_accumulated(CLOCK_LINEARIZE));
  appendf(out, "  <totalTime>%f</totalTime>\n", rt_accumulated(CLOCK_TOTAL));
  appendf(out, "  <totalStepsTime>%f</totalStepsTime>\n", rt_total(CLOCK_STEP));
  appendf(out, "  <numStep>%d</numStep>\n", rt_ncall_total(CLOCK_STEP));
  appendf(out, "  <maxTime>%.9f</maxTime>\n", rt_max_accumulated(CLOCK_STEP));
  out += "</modelinfo>\n";

  if (stepProfile) {
    out += "<profilingdataheader>\n";
    appendf(out, "  <filename>%s_prof.data</filename>\n", kvc::xmlEscaped(prefix.c_str()).c_str());
    out += "  <format>\n    <uint32>step</uint32>\n    <double>time</double>\n    <double>cpu time</double>\n";
    for (sim_int i = 0; i < nFunctions; ++i)
      appendf(out, "    <uint32>%s (calls)</uint32>\n", kvc::xmlEscaped(d->functionNames[i].name).c_str());
    for (sim_int j = 0; j < nBlocks; ++j)
      appendf(out, "    <uint32>%s (calls)</uint32>\n", kvc::xmlEscaped(profileBlockEquation(d, j).name).c_str());
    for (sim_int i = 0; i < nFunctions; ++i)
      appendf(out, "    <double>%s (cpu time)</double>\n", kvc::xmlEscaped(d->functionNames[i].name).c_str());
    for (sim_int j = 0; j < nBlocks; ++j)
      appendf(out, "    <double>%s (cpu time)</double>\n",
              kvc::xmlEscaped(profileBlockEquation(d, j).name).c_str());
    out += "  </format>\n</profilingdataheader>\n";
  }

  out += "<variables>\n";
  appendVars(out, 2, d->nStates, d->statesNames);
  appendVars(out, 2, d->nStates, d->stateDerivativesNames);
  appendVars(out, 2, d->nAlgebraic, d->algebraicsNames);
  appendVars(out, 2, d->nParameters, d->parametersNames);
  appendVars(out, 2, d->intVariables.nAlgebraic, d->intAlgebraicsNames);
  appendVars(out, 2, d->intVariables.nParameters, d->intParametersNames);
  appendVars(out, 2, d->boolVariables.nAlgebraic, d->boolAlgebraicsNames);
  appendVars(out, 2, d->boolVariables.nParameters, d->boolParametersNames);
  appendVars(out, 2, d->stringVariables.nAlgebraic, d->stringAlgebraicsNames);
  appendVars(out, 2, d->stringVariables.nParameters, d->stringParametersNames);
  out += "</variables>\n";

  out += "<functions>\n";
  for (sim_int i = 0; i < nFunctions; ++i) {
    const kvc_functionInfo& f = d->functionNames[i];
    const int slot = CLOCK_FIRST_FUNCTION + i;
    series.push_back({f.id, i + 3});
    rt_clear(slot);
    appendf(out, "  <function id=\"%d\">\n", f.id);
    appendf(out, "    <name>%s</name>\n", kvc::xmlEscaped(f.name).c_str());
    appendf(out, "    <ncall>%d</ncall>\n", rt_ncall_total(slot));
    appendf(out, "    <time>%.9f</time>\n", rt_total(slot));
    appendf(out, "    <maxTime>%.9f</maxTime>\n", rt_max_accumulated(slot));
    out += "      ";
    appendSourceInfo(out, f.info);
    out += "  </function>\n";
  }
  out += "</functions>\n";

  out += "<equations>\n";
  for (sim_int e = 0; e < d->nEquations; ++e) {
    const kvc_equationInfo& eq = d->equationInfo[e];
    appendf(out, "  <equation id=\"%d\" name=\"%s\">\n    <refs>\n", eq.id, kvc::xmlEscaped(eq.name).c_str());
    for (sim_int r = 0; r < eq.nRefs; ++r) appendf(out, "      <ref refid=\"%d\" />\n", eq.refs[r].id);
    out += "    </refs>\n  </equation>\n";
  }
  out += "</equations>\n";

  out += "<profileblocks>\n";
  for (sim_int j = 0; j < nBlocks; ++j) {
    const kvc_equationInfo& eq = profileBlockEquation(d, j);
    const int slot = CLOCK_FIRST_FUNCTION + nFunctions + j;
    series.push_back({eq.id, nFunctions + j + 3});
    rt_clear(slot);
    out += "  <profileblock>\n";
    appendf(out, "    <ref refid=\"%d\"/>\n", eq.id);
    appendf(out, "    <ncall>%d</ncall>\n", rt_ncall_total(slot));
    appendf(out, "    <time>%.9f</time>\n", rt_total(slot));
    appendf(out, "    <maxTime>%.9f</maxTime>\n", rt_max_accumulated(slot));
    out += "  </profileblock>\n";
  }
  out += "</profileblocks>\n</simulation>\n";

  const std::string script = scriptText(prefix, series, n, nothingToPlot);

  // The XML and the script are written whole under working names first;
  // then the data file, the XML and the script take their names one right
  // after the other. A failure or a kill before leaves the earlier report
  // as it was, and a data file always lies beside the XML that describes
  // it. Signals wait meanwhile (the run defers them).
  removeOldWorkingFiles(xmlFile);
  removeOldWorkingFiles(plotFile);
  WholeFile xml, plot;
  if (!xml.write(xmlFile, out)) {
    xml.report();
    profile.discard();
    return 1;
  }
  int result = 0;
  bool scriptWritten = plot.write(plotFile, script);
  if (!scriptWritten) {
    plot.report();
    result = 1;
  }
  if (!profile.commit()) {
    // A file that could not be created was named when the run started; the
    // report is written without its data. A data file that failed later
    // (a full disk) leaves the whole earlier report, whose XML and data
    // agree, rather than a new XML beside the earlier data.
    if (std::strcmp(profile.failedStep(), "open") != 0) {
      std::fprintf(stderr, "Failed to write %s: %s\n", profile.name().c_str(), std::strerror(profile.failedErrno()));
      return 1;
    }
    result = 1;
  }
  if (!xml.commit()) {
    xml.report();
    return 1;
  }
  if (scriptWritten && !plot.commit()) {
    plot.report();
    scriptWritten = false;
    result = 1;
  }
  // Without the script neither images nor page are made.
  if (!scriptWritten) return result;

  const char* home = std::getenv("VIDIDOZORIDO");
  if (home == nullptr) {
    warnNoPage("VIDIDOZORIDO missing");
    return result;
  }
  // An interrupted run ends at once: its report is complete, the drawing
  // (which can take far longer than the run) is left to the user, and an
  // earlier report's images and page stay as they were.
  bool interrupted = kvc::pendingInterrupt() != 0;
  if (!interrupted && nothingToPlot == nullptr)
    result = std::max(result, drawPictures(prefix, series, n, plotFile, &interrupted));
  bool pageMade = false;
  if (!interrupted) result = std::max(result, makePage(prefix, home, xmlFile, &pageMade, &interrupted));
  if (interrupted) {
    warnNoPage("interrupted");
    return result;
  }
  if (pageMade)
    std::printf(
        "Time measurements are stored in %s_prof.html (human-readable) and %s_prof.xml (for XSL transforms or "
        "more details)\n",
        prefix.c_str(), prefix.c_str());
  return result;
}

// CSV result writer.
#include "simulation_result_csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "interrupt.h"
#include "number_format.h"
#include "simulation_runtime.h"

namespace {
const size_t kStreamBufferBytes = 1 << 18;

// A descriptor that reads the file behind fd (which is open for writing
// only): the same file reopened through /proc, else by its name when that
// still names the same file. -1 when neither works.
int openForReading(int fd, const char* name) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (const char* path : {self.c_str(), name}) {
    const int r = open(path, O_RDONLY | O_CLOEXEC);
    if (r < 0) continue;
    struct stat other;
    if (fstat(r, &other) == 0 && other.st_dev == mine.st_dev && other.st_ino == mine.st_ino)
      return r;
    close(r);
  }
  return -1;
}

// Cuts the regular file behind fd back to its last complete line. The file
// holds a prefix of the lines handed to it; what follows its last line end
// is the part of a line that did not fit.
void cutToLastLine(int fd, const char* name) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int in = openForReading(fd, name);
  if (in < 0) return;
  // Backwards in blocks: each pass moves the end back by what it read, so
  // the search ends at the start of the file at the latest.
  off_t end = st.st_size;
  off_t keep = 0;
  char block[1 << 16];
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
    const ssize_t got = pread(in, block, static_cast<size_t>(end - from), from);
    if (got != end - from) {
      close(in);
      return;  // unreadable: leave the file as it is
    }
    const void* nl = memrchr(block, '\n', static_cast<size_t>(got));
    if (nl != nullptr) {
      keep = from + (static_cast<const char*>(nl) - block) + 1;
      break;
    }
    end = from;
  }
  close(in);
  if (keep < st.st_size && ftruncate(fd, keep) != 0) {
    // A file that cannot shrink keeps its cut line; the run is reported as
    // failed either way.
  }
}

}  // namespace

simulation_result_csv::simulation_result_csv(const char* filename, sim_int numpoints)
    : simulation_result(filename, numpoints), fileNameCopy(filename ? filename : "") {
  fileName = fileNameCopy.c_str();
  columns.resolve(globalData);
  row.resize(static_cast<size_t>(columns.count()));
  longestRow = static_cast<size_t>(columns.count()) * (kvc::kFormatGMaxChars + 1) + 2;
  pending.allocate(std::max(kStreamBufferBytes, longestRow));

  output = file.open(fileNameCopy);
  if (output < 0) {
    const int reason = errno;
    file.discard();
    std::fprintf(stderr, "Error, couldn't create output file: [%s] because of %s\n", fileName,
                 std::strerror(reason));
    std::fflush(stderr);
    throw SimulationResultFileOpenException();
  }
  // A file written in place keeps its old text until the first point.
  if (file.writableBeforeCommit()) {
    headerWritten = true;
    const std::string header = headerLine();
    if (!put(header.data(), header.size())) {
      // Cannot even take its header: a full disk or a device that refuses.
      const int reason = errno;
      close(output);
      output = -1;
      file.discard();
      std::fprintf(stderr, "Error, couldn't write to output file %s: %s\n", fileName, std::strerror(reason));
      std::fflush(stderr);
      throw SimulationResultFileCloseException();
    }
  }
}

std::string simulation_result_csv::headerLine() const {
  // Every column name in double quotes, each followed by a comma.
  std::vector<const kvc_varInfo*> names;
  if (globalData != nullptr) columns.descriptions(globalData, names);
  std::string header = "\"time\",";
  for (const kvc_varInfo* v : names) {
    header += '"';
    header += v->name ? v->name : "";
    header += "\",";
  }
  header += '\n';
  return header;
}

bool simulation_result_csv::put(const char* text, size_t n) {
  if (pending.size() - pendingBytes < n && !flushPending()) return false;
  if (n > pending.size()) return kvc::writeAll(output, text, n);
  std::memcpy(pending.data() + pendingBytes, text, n);
  pendingBytes += n;
  return true;
}

bool simulation_result_csv::flushPending() {
  const size_t n = pendingBytes;
  pendingBytes = 0;
  return n == 0 || kvc::writeAll(output, pending.data(), n);
}

simulation_result_csv::~simulation_result_csv() {
  rt_tick(CLOCK_OUTPUT);
  if (!file.committed()) {
    // No point: the result name keeps what it had.
    close(output);
    file.discard();
    rt_accumulate(CLOCK_OUTPUT);
    return;
  }
  bool failed = writeFailed || !flushPending();
  int reason = failed ? errno : 0;
  // After a failed write the file may end in the part of a line that the
  // system took: it is cut back to its last complete line.
  if (failed) cutToLastLine(output, fileName);
  const bool ours = file.stillOurs(output);
  if (close(output) != 0 && !failed) {
    failed = true;
    reason = errno;
  }
  output = -1;
  if (failed && !writeFailed) {
    std::fprintf(stderr, "Error, couldn't write to output file %s: %s\n", fileName, std::strerror(reason));
    std::fflush(stderr);
    resultWriteFailed = true;
  } else if (!failed) {
    kvc::reportReplacedResult(ours, fileName);
  }
  rt_accumulate(CLOCK_OUTPUT);
}

void simulation_result_csv::emit() {
  storeExtrapolationData();
  rt_tick(CLOCK_OUTPUT);
  columns.fill(globalData, row.data());
  if (writeFailed) fail(EIO);
  // The rows waiting go to the system before this one could run past the
  // end of the buffer: every write() ends at the end of a row. Every row is
  // checked: a full disk stops the run at this point, not at the end.
  if (pending.size() - pendingBytes < longestRow && !flushPending()) fail(errno);
  char* const start = pending.data() + pendingBytes;
  char* p = start;
  for (double v : row) {
    p = kvc::formatG16(v, p);
    *p++ = ',';
  }
  *p++ = '\n';
  pendingBytes += static_cast<size_t>(p - start);
  if (!file.committed()) emitFirst();
  rt_accumulate(CLOCK_OUTPUT);
}

void simulation_result_csv::emitFirst() {
  if (file.replacing()) {
    // The working file holds the header and this point, all of it handed
    // to the system, before it takes the result name: a run killed at any
    // moment leaves the earlier result or a file with a point.
    if (!flushPending()) fail(errno);
    // A signal since the run's last check: the run ends without the point.
    if (file.interruptedBeforeFirstPoint()) kvc::stopIfInterrupted();
    if (!file.commit(output)) fail(errno);
    return;
  }
  // In place: the old content goes only now, and the header comes before
  // the row that waits.
  if (file.interruptedBeforeFirstPoint()) kvc::stopIfInterrupted();
  if (!file.commit(output)) fail(errno);
  if (!headerWritten) {
    headerWritten = true;
    const std::string header = headerLine();
    if (!kvc::writeAll(output, header.data(), header.size())) fail(errno);
  }
}

void simulation_result_csv::fail(int reason) {
  if (!writeFailed) {
    std::fprintf(stderr, "Error, couldn't write to output file %s: %s\n", fileName, std::strerror(reason));
    std::fflush(stderr);
  }
  writeFailed = true;
  resultWriteFailed = true;
  throw SimulationResultFileCloseException();
}

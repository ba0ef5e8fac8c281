// CSV result writer.
#include "simulation_result_csv.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  line.resize(static_cast<size_t>(columns.count()) * (kvc::kFormatGMaxChars + 1) + 2);

  const int fd = file.open(fileNameCopy);
  output = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (output == nullptr) {
    const int reason = errno;
    if (fd >= 0) close(fd);
    file.discard();
    std::fprintf(stderr, "Error, couldn't create output file: [%s] because of %s\n", fileName,
                 std::strerror(reason));
    std::fflush(stderr);
    throw SimulationResultFileOpenException();
  }
  streamBuffer.allocate(kStreamBufferBytes);
  std::setvbuf(output, streamBuffer.data(), _IOFBF, streamBuffer.size());
  // A file written in place keeps its old text until the first point.
  if (file.writableBeforeCommit() && !writeHeader()) {
    // Cannot even take its header: a full disk or a device that refuses.
    const int reason = errno;
    __fpurge(output);
    std::fclose(output);
    output = nullptr;
    file.discard();
    std::fprintf(stderr, "Error, couldn't write to output file %s: %s\n", fileName, std::strerror(reason));
    std::fflush(stderr);
    throw SimulationResultFileCloseException();
  }
}

bool simulation_result_csv::writeHeader() {
  // Every column name in double quotes, each followed by a comma.
  headerWritten = true;
  std::vector<const kvc_varInfo*> names;
  if (globalData != nullptr) columns.descriptions(globalData, names);
  std::fputs("\"time\",", output);
  for (const kvc_varInfo* v : names) {
    std::fputc('"', output);
    std::fputs(v->name ? v->name : "", output);
    std::fputs("\",", output);
  }
  std::fputc('\n', output);
  return !std::ferror(output);
}

simulation_result_csv::~simulation_result_csv() {
  rt_tick(CLOCK_OUTPUT);
  if (!file.committed()) {
    // No point: the result name keeps what it had.
    __fpurge(output);
    std::fclose(output);
    file.discard();
    rt_accumulate(CLOCK_OUTPUT);
    return;
  }
  bool failed = writeFailed || std::fflush(output) != 0 || std::ferror(output) != 0;
  int reason = failed ? errno : 0;
  int cut = -1;
  if (failed) {
    // What the stream still holds after a failed write is dropped: the file
    // is cut back to its last complete line once nothing can reach it any
    // more, through a descriptor of its own.
    __fpurge(output);
    cut = dup(fileno(output));
  }
  const bool ours = file.stillOurs(fileno(output));
  if (std::fclose(output) != 0 && !failed) {
    failed = true;
    reason = errno;
  }
  if (cut >= 0) {
    cutToLastLine(cut, fileName);
    close(cut);
  }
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
  char* p = line.data();
  for (double v : row) {
    p = kvc::formatG16(v, p);
    *p++ = ',';
  }
  *p++ = '\n';
  const size_t n = static_cast<size_t>(p - line.data());
  if (writeFailed) fail(EIO);
  if (!file.committed()) {
    emitFirst(n);
  } else if (std::fwrite(line.data(), 1, n, output) != n || std::ferror(output)) {
    // Every row is checked: a full disk stops the run at this point, not
    // at the end.
    fail(errno);
  }
  rt_accumulate(CLOCK_OUTPUT);
}

void simulation_result_csv::emitFirst(size_t n) {
  if (file.replacing()) {
    // The working file holds the header and this point, all of it handed
    // to the system, before it takes the result name: a run killed at any
    // moment leaves the earlier result or a file with a point.
    if (std::fwrite(line.data(), 1, n, output) != n || std::fflush(output) != 0 || std::ferror(output))
      fail(errno);
    // A signal since the run's last check: the run ends without the point.
    if (file.interruptedBeforeFirstPoint()) kvc::stopIfInterrupted();
    if (!file.commit(fileno(output))) fail(errno);
    return;
  }
  // In place: the old content goes only now.
  if (file.interruptedBeforeFirstPoint()) kvc::stopIfInterrupted();
  if (!file.commit(fileno(output))) fail(errno);
  if ((!headerWritten && !writeHeader()) || std::fwrite(line.data(), 1, n, output) != n ||
      std::ferror(output))
    fail(errno);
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

// MAT version 4 result writer.
#include "simulation_result_mat.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <time.h>
#include <unistd.h>

#include "simulation_runtime.h"

namespace {

const size_t kStreamBufferBytes = 1 << 16;
// Values collected by emit() before they are written (1 MiB).
const size_t kPendingValues = 1 << 17;
// The text matrix that covers a block of points while it is written: a
// 20-byte header and its name.
const char kCoverName[] = "pending";
const size_t kCoverBytes = 20 + sizeof kCoverName;
// Longest time between two updates of the declared point count.
const int64_t kUpdateIntervalMs = 1000;

// Type codes of the matrix header: little-endian doubles, or 8-bit text.
const int32_t kTypeReal = 0;
const int32_t kTypeText = 51;

// The 4 x 11 text matrix "Aclass", column by column. Its rows, padded with
// blanks, are "Atrajectory", "1.1", "" and "binTrans".
const char kAclass[] = "A1 bt. ir1 na  Tj  re  ac  nt  so   r   y   ";

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const bool kHostLittleEndian = false;
#else
const bool kHostLittleEndian = true;
#endif

void toLittleEndian(void* p, size_t bytes) {
  if (kHostLittleEndian) return;
  unsigned char* b = static_cast<unsigned char*>(p);
  for (size_t i = 0; i < bytes / 2; ++i) {
    unsigned char t = b[i];
    b[i] = b[bytes - 1 - i];
    b[bytes - 1 - i] = t;
  }
}

sim_int parameterCount(const sim_DATA* d) {
  if (d == nullptr) return 0;
  return d->nParameters + d->intVariables.nParameters + d->boolVariables.nParameters;
}

const char* textOf(const kvc_varInfo* v, bool useComment) {
  if (v == nullptr) return "";
  const char* s = useComment ? v->comment : v->name;
  return s ? s : "";
}

// Monotonic time in milliseconds from the coarse clock (a few nanoseconds a
// call, fine enough for a once-a-second update).
int64_t nowMs() {
  timespec ts;
#if defined(CLOCK_MONOTONIC_COARSE)
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// pwrite of as much of the block as the file takes: the number of bytes
// written from the start of the block before a failure other than an
// interruption (n when all of it was written).
size_t writePrefixAt(int fd, const void* data, size_t n, off_t at) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, p + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

// pwrite of the whole block; false when the file did not take all of it.
bool writeAllAt(int fd, const void* data, size_t n, off_t at) {
  return writePrefixAt(fd, data, n, at) == n;
}

// Frees a malloc'd block when it goes out of scope.
struct FreeGuard {
  void* p;
  explicit FreeGuard(void* q) : p(q) {}
  ~FreeGuard() { std::free(p); }
  FreeGuard(const FreeGuard&) = delete;
  FreeGuard& operator=(const FreeGuard&) = delete;
};

}  // namespace

void flattenStrBuf(int n, const kvc_varInfo** names, char** data, int* L, int* count,
                   bool derRewrite, bool useComment) {
  *count = n;
  *data = nullptr;
  size_t longest = 0;
  for (int i = 0; i < n; ++i) {
    size_t len = std::strlen(textOf(names[i], useComment));  // bytes, not characters
    if (len > longest) longest = len;
  }
  if (longest > static_cast<size_t>(INT_MAX) ||
      (n > 0 && longest > (static_cast<size_t>(INT_MAX) - 1) / static_cast<size_t>(n))) {
    *L = 0;
    return;  // too large for a MAT v4 matrix: reported as an allocation failure
  }
  *L = static_cast<int>(longest);
  char* block = static_cast<char*>(std::calloc(longest * static_cast<size_t>(n > 0 ? n : 0) + 1, 1));
  if (block == nullptr) return;
  for (int i = 0; i < n; ++i) {
    const char* s = textOf(names[i], useComment);
    size_t len = std::strlen(s);
    char* slot = block + longest * static_cast<size_t>(i);
    std::memcpy(slot, s, len);
    if (derRewrite && len > 5 && std::strncmp(slot, "der(", 4) == 0) {
      // der(a.b.c) -> a.b.der(c): the prefix moves behind the last dot.
      const char* lastDot = std::strrchr(s, '.');
      if (lastDot != nullptr) {
        size_t head = static_cast<size_t>(lastDot - s) + 1 - 4;  // "a.b." without "der("
        std::memcpy(slot, s + 4, head);
        std::memcpy(slot + head, "der(", 4);
        std::memcpy(slot + head + 4, lastDot + 1, len - (head + 4));
      }
    }
  }
  *data = block;
}

void generateDataInfo(double** data, int* ncols, int* mrows, const sim_DATA* model, int nWritten,
                      int nPar) {
  *mrows = 4;
  *ncols = nWritten + nPar + 1;
  double* v = static_cast<double*>(std::malloc(sizeof(double) * 4 * static_cast<size_t>(*ncols)));
  *data = v;
  if (v == nullptr) return;
  // Column: matrix holding the values (0 for time, 2 data_2, 1 data_1),
  // 1-based row within a column of that matrix, 0, extrapolation (-1 / 0).
  double* c = v;
  *c++ = 0;
  *c++ = 1;
  *c++ = 0;
  *c++ = -1;
  for (int k = 0; k < nWritten; ++k) {
    *c++ = 2;
    *c++ = k + 2;
    *c++ = 0;
    *c++ = -1;
  }
  for (int p = 0; p < nPar; ++p) {
    *c++ = 1;
    *c++ = p + 2;
    *c++ = 0;
    *c++ = 0;
  }
}

void generateData_1(double** data, int* ncols, int* mrows, const sim_DATA* model, double start,
                    double stop) {
  const sim_int nPar = parameterCount(model);
  *ncols = 2;
  *mrows = 1 + nPar;
  double* v = static_cast<double*>(std::malloc(sizeof(double) * 2 * static_cast<size_t>(*mrows)));
  *data = v;
  if (v == nullptr) return;
  for (int col = 0; col < 2; ++col) {
    double* c = v + static_cast<size_t>(col) * static_cast<size_t>(*mrows);
    *c++ = col == 0 ? start : stop;
    if (model == nullptr) continue;
    for (sim_int i = 0; i < model->nParameters; ++i) *c++ = model->parameters[i];
    for (sim_int i = 0; i < model->intVariables.nParameters; ++i)
      *c++ = static_cast<double>(model->intVariables.parameters[i]);
    for (sim_int i = 0; i < model->boolVariables.nParameters; ++i)
      *c++ = static_cast<double>(model->boolVariables.parameters[i]);
  }
}

void simulation_result_mat::checkStream() {
  if (std::ferror(stream)) {
    streamFailed = true;
    throw SimulationResultFileCloseException();
  }
}

void simulation_result_mat::writeBytes(const void* data, size_t n) {
  if (n > 0) std::fwrite(data, 1, n, stream);
}

void simulation_result_mat::writeDoubles(const double* data, size_t n) {
  if (kHostLittleEndian) {
    writeBytes(data, n * sizeof(double));
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    double v = data[i];
    toLittleEndian(&v, sizeof v);
    writeBytes(&v, sizeof v);
  }
}

void simulation_result_mat::writeMatVer4MatrixHeader(const char* name, int rows, int cols,
                                                     bool text) {
  size_t nameBytes = std::strlen(name) + 1;
  int32_t header[5] = {text ? kTypeText : kTypeReal, rows, cols, 0,
                       static_cast<int32_t>(nameBytes)};
  for (int32_t& h : header) toLittleEndian(&h, sizeof h);
  writeBytes(header, sizeof header);
  checkStream();
  writeBytes(name, nameBytes);
  checkStream();
}

void simulation_result_mat::writeMatVer4Matrix(const char* name, int rows, int cols,
                                               const void* data, bool text) {
  writeMatVer4MatrixHeader(name, rows, cols, text);
  size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  if (text)
    writeBytes(data, n);
  else
    writeDoubles(static_cast<const double*>(data), n);
  checkStream();
}

simulation_result_mat::simulation_result_mat(const char* filename, double tstart, double tstop)
    : simulation_result(filename, 0), fileNameCopy(filename ? filename : "") {
  fileName = fileNameCopy.c_str();
  rt_tick(CLOCK_OUTPUT);
  const sim_DATA* d = globalData;
  columns.resolve(d);
  const int nVars = columns.count();
  const int nPar = parameterCount(d);
  const int N = nVars + nPar;

  const kvc_varInfo** names = nullptr;
  try {
    pending.allocate(std::max(kPendingValues, static_cast<size_t>(nVars)));
    names = calcDataNamesMat(N);
    if (names == nullptr) throw SimulationResultMallocException();

    stream = std::fopen(fileName, "wb");
    if (stream == nullptr) {
      std::fprintf(stderr, "Error, couldn't create output file: [%s] because of %s", fileName,
                   std::strerror(errno));
      std::fflush(stderr);
      throw SimulationResultFileOpenException();
    }
    streamBuffer.allocate(kStreamBufferBytes);
    std::setvbuf(stream, streamBuffer.data(), _IOFBF, streamBuffer.size());

    writeMatVer4Matrix("Aclass", 4, 11, kAclass, true);

    for (int pass = 0; pass < 2; ++pass) {
      const bool comments = pass == 1;
      char* text = nullptr;
      int L = 0, count = 0;
      flattenStrBuf(N, names, &text, &L, &count, false, comments);
      FreeGuard guard(text);
      if (text == nullptr) throw SimulationResultMallocException();
      writeMatVer4Matrix(comments ? "description" : "name", L, N, text, true);
    }

    {
      double* info = nullptr;
      int cols = 0, rows = 0;
      generateDataInfo(&info, &cols, &rows, d, nVars - 1, nPar);
      FreeGuard guard(info);
      if (info == nullptr) throw SimulationResultMallocException();
      writeMatVer4Matrix("dataInfo", rows, cols, info, false);
    }
    {
      double* values = nullptr;
      int cols = 0, rows = 0;
      generateData_1(&values, &cols, &rows, d, tstart, tstop);
      FreeGuard guard(values);
      if (values == nullptr) throw SimulationResultMallocException();
      writeMatVer4Matrix("data_1", rows, cols, values, false);
    }

    data2HeaderPos = ftello(stream);
    if (data2HeaderPos < 0) {
      streamFailed = true;
      throw SimulationResultFileCloseException();
    }
    writeMatVer4MatrixHeader("data_2", nVars, 0, false);
    if (std::fflush(stream) != 0) {
      streamFailed = true;
      throw SimulationResultFileCloseException();
    }
    // The points go straight to the file from here on, at known offsets.
    dataStart = ftello(stream);
    fd = fileno(stream);
    if (dataStart < 0 || fd < 0) {
      streamFailed = true;
      throw SimulationResultFileCloseException();
    }
    rowBytes = static_cast<size_t>(nVars) * sizeof(double);
    nextUpdateMs = nowMs() + kUpdateIntervalMs;
  } catch (...) {
    // The writer is not created: close what was opened, release the blocks,
    // stop the clock, then let the exception out.
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
    std::free(names);
    rt_accumulate(CLOCK_OUTPUT);
    try {
      throw;
    } catch (const std::bad_alloc&) {
      throw SimulationResultMallocException();
    }
  }
  std::free(names);
  rt_accumulate(CLOCK_OUTPUT);
}

bool simulation_result_mat::declarePoints(int32_t points) {
  int32_t value = points;
  toLittleEndian(&value, sizeof value);
  // The column count is the third field of the 20-byte matrix header.
  return writeAllAt(fd, &value, sizeof value, data2HeaderPos + 8);
}

void simulation_result_mat::cutBack() {
  // Keep exactly the points that reached the file whole.
  if (fd < 0) return;
  // Should the file not shrink, declaring the complete points still keeps
  // the matrix readable; only bytes after it would remain.
  const int truncated =
      ftruncate(fd, dataStart + static_cast<off_t>(pointsOnFile) * static_cast<off_t>(rowBytes));
  (void)truncated;
  declarePoints(pointsOnFile);
}

bool simulation_result_mat::flushPending() {
  if (streamFailed) {
    pendingValues = 0;
    return false;
  }
  if (pendingValues > 0) {
    const sim_int points = static_cast<sim_int>(pendingValues * sizeof(double) / rowBytes);
    const off_t end = dataStart + static_cast<off_t>(pointsOnFile) * static_cast<off_t>(rowBytes);
    const size_t bytes = pendingValues * sizeof(double);
    if (!kHostLittleEndian)
      for (size_t i = 0; i < pendingValues; ++i) toLittleEndian(&pending[i], sizeof(double));
    const char* block = reinterpret_cast<const char*>(pending.data());
    // The file must stay loadable at every moment, also when the process is
    // killed in the middle of a large write. So the block's place is first
    // covered by a text matrix "pending" (its header in the block's first
    // bytes), the rest of the block is written inside that matrix, the new
    // points are declared, and only then the block's first bytes replace
    // the cover's header. A block too small for the cover is written and
    // then declared.
    bool ok;
    if (bytes > kCoverBytes) {
      char cover[kCoverBytes];
      int32_t header[5] = {kTypeText, 1, static_cast<int32_t>(bytes - kCoverBytes), 0,
                           static_cast<int32_t>(sizeof kCoverName)};
      for (int32_t& h : header) toLittleEndian(&h, sizeof h);
      std::memcpy(cover, header, sizeof header);
      std::memcpy(cover + sizeof header, kCoverName, sizeof kCoverName);
      ok = writeAllAt(fd, cover, kCoverBytes, end) &&
           ftruncate(fd, end + static_cast<off_t>(bytes)) == 0 &&
           writeAllAt(fd, block + kCoverBytes, bytes - kCoverBytes, end + kCoverBytes) &&
           declarePoints(pointsOnFile + points) && writeAllAt(fd, block, kCoverBytes, end);
    } else {
      ok = writeAllAt(fd, block, bytes, end) && declarePoints(pointsOnFile + points);
    }
    pendingValues = 0;
    if (!ok) {
      // The file does not take the whole block (a full disk, a size limit).
      // Written plainly, the block gives as many whole points as fit; these
      // are declared and the rest is cut off.
      streamFailed = true;
      pointsOnFile += static_cast<sim_int>(writePrefixAt(fd, block, bytes, end) / rowBytes);
      cutBack();
      return false;
    }
    pointsOnFile += points;
  }
  nextUpdateMs = nowMs() + kUpdateIntervalMs;
  return true;
}

simulation_result_mat::~simulation_result_mat() {
  rt_tick(CLOCK_OUTPUT);
  bool ok = fd >= 0 && flushPending() && declarePoints(pointsOnFile);
  if (std::fclose(stream) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "Error, couldn't write to output file %s\n", fileName);
    std::fflush(stderr);
    resultWriteFailed = true;
  }
  rt_accumulate(CLOCK_OUTPUT);
}

void simulation_result_mat::emit() {
  storeExtrapolationData();
  rt_tick(CLOCK_OUTPUT);
  const size_t nVars = static_cast<size_t>(columns.count());
  if (streamFailed || timePointCount == INT_MAX) {
    // A failed file takes no more points; nor does a "data_2" whose column
    // count would leave the header's 32-bit range.
    streamFailed = true;
    throw SimulationResultBaseException();
  }
  if (pendingValues + nVars > pending.size() && !flushPending())
    throw SimulationResultBaseException();
  columns.fill(globalData, pending.data() + pendingValues);
  pendingValues += nVars;
  ++timePointCount;
  // The file declares its points at least once a second, so that a run
  // that is killed leaves a loadable file.
  if (nowMs() >= nextUpdateMs && !flushPending()) throw SimulationResultBaseException();
  rt_accumulate(CLOCK_OUTPUT);
}

// MAT version 4 result writer.
#include "simulation_result_mat.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "interrupt.h"
#include "simulation_runtime.h"

namespace {

// Values collected by emit() before they are written (1 MiB).
const size_t kPendingValues = 1 << 17;
// A file at least this many times the size of the collected values takes
// them in larger blocks, up to kMostPendingValues (64 MiB): every block
// costs a growth step for each MiB of the file (see growCovered), so that
// blocks of a sixty-fourth of the file keep the steps of a whole run in
// proportion to its size.
const off_t kBlocksPerFile = 64;
const size_t kMostPendingValues = size_t(1) << 23;
// Longest time between two updates of the declared point count.
const int64_t kUpdateIntervalMs = 1000;

// Type codes of the matrix header: little-endian doubles, or 8-bit text.
const int32_t kTypeReal = 0;
const int32_t kTypeText = 51;

// The 4 x 11 text matrix "Aclass", column by column. Its rows, padded with
// blanks, are "Atrajectory", "1.1", "" and "binTrans".
const char kAclass[] = "A1 bt. ir1 na  Tj  re  ac  nt  so   r   y   ";

// A matrix "pending" of doubles (1 row) that covers bytes of the file which
// are not points yet. Readers take its values as one block: a text matrix
// of the same size costs scipy and Octave about a minute for 300 MB. Its
// name is followed by 0 to 7 more zero bytes, so that its values end where
// the bytes it covers end: a cover spans any number of bytes from
// kCoverMost on.
const char kCoverName[] = "pending";
const off_t kCoverLeast = 20 + sizeof kCoverName;  // the shortest header
const off_t kCoverMost = kCoverLeast + 7;          // the longest header
// Largest number of bytes one cover spans.
const off_t kCoverLimit = off_t(1) << 30;
// The file grows by multiples of this: whole empty matrices (20 bytes) and
// whole values of a cover (8 bytes).
const off_t kGrowUnit = 40;
// Zero bytes read, 20 at a time, as empty matrices without a name (scipy
// and Octave both take them): a file extended with zeros by a multiple of
// 20 bytes still loads.
const off_t kEmptyMatrixBytes = 20;
// Bytes the file grows by at a time while a block is added: a kill leaves
// at most this many zero bytes, 52,428 empty matrices, after its covers.
const off_t kGrowStep = off_t(1) << 20;
// The count of "data_2" is kept inside a span of this many bytes of the
// file, and so inside a page of any size the system uses.
const off_t kLayoutPage = 4096;
// Bytes copied at a time when the file is rewritten.
const size_t kCopyBytes = size_t(1) << 16;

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
// call, fine enough for a once-a-second update), or a test's clock.
int64_t nowMs() {
  if (matWriterTestHooks.clockMs != nullptr)
    return matWriterTestHooks.clockMs(matWriterTestHooks.context);
  timespec ts;
#if defined(CLOCK_MONOTONIC_COARSE)
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void changed() {
  if (matWriterTestHooks.afterChange != nullptr)
    matWriterTestHooks.afterChange(matWriterTestHooks.context);
}

// pwrite of as much of the block as the file takes: the number of bytes
// written from the start of the block before a failure other than an
// interruption (n when all of it was written). `whole` tells that the
// write stays inside one page, which a kill cannot divide.
size_t writePrefixAt(int fd, const void* data, size_t n, off_t at, bool whole) {
  if (!whole && n > 0 && matWriterTestHooks.beforeDivisibleWrite != nullptr)
    matWriterTestHooks.beforeDivisibleWrite(matWriterTestHooks.context, fd, data, n, at);
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, p + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  changed();
  return done;
}

bool resizeFile(int fd, off_t size) {
  int r;
  do r = ftruncate(fd, size);
  while (r < 0 && errno == EINTR);
  changed();
  return r == 0;
}

// The header of a cover that spans `total` bytes (at least kCoverMost), its
// own included, and its name: `size` bytes.
struct Cover {
  char bytes[kCoverMost] = {};
  off_t size;
  explicit Cover(off_t total) : size(kCoverLeast + (total - kCoverLeast) % 8) {
    int32_t header[5] = {kTypeReal, 1, static_cast<int32_t>((total - size) / 8), 0,
                         static_cast<int32_t>(size - 20)};
    for (int32_t& h : header) toLittleEndian(&h, sizeof h);
    std::memcpy(bytes, header, sizeof header);
    std::memcpy(bytes + sizeof header, kCoverName, sizeof kCoverName);
  }
};

// The column count of a cover whose header is `header` bytes and which
// spans `total` bytes, as the file holds it.
int32_t coverColumns(off_t total, off_t header) {
  int32_t columns = static_cast<int32_t>((total - header) / 8);
  toLittleEndian(&columns, sizeof columns);
  return columns;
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

MatWriterTestHooks matWriterTestHooks;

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

void simulation_result_mat::writeDoubles(const double* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    double v = data[i];
    toLittleEndian(&v, sizeof v);
    head.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
}

void simulation_result_mat::writeMatVer4MatrixHeader(const char* name, int rows, int cols,
                                                     bool text, int extraZeros) {
  size_t nameBytes = std::strlen(name) + 1 + static_cast<size_t>(extraZeros);
  int32_t header[5] = {text ? kTypeText : kTypeReal, rows, cols, 0,
                       static_cast<int32_t>(nameBytes)};
  for (int32_t& h : header) toLittleEndian(&h, sizeof h);
  head.append(reinterpret_cast<const char*>(header), sizeof header);
  head.append(name, std::strlen(name) + 1);
  head.append(static_cast<size_t>(extraZeros), '\0');
}

void simulation_result_mat::writeMatVer4Matrix(const char* name, int rows, int cols,
                                               const void* data, bool text, int extraZeros) {
  writeMatVer4MatrixHeader(name, rows, cols, text, extraZeros);
  size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  if (text)
    head.append(static_cast<const char*>(data), n);
  else
    writeDoubles(static_cast<const double*>(data), n);
}

bool simulation_result_mat::inPage(off_t at, size_t n) const {
  const off_t page = static_cast<off_t>(pageSize);
  return n > 0 && n <= pageSize && at / page == (at + static_cast<off_t>(n) - 1) / page;
}

size_t simulation_result_mat::writeAt(int f, const void* data, size_t n, off_t at) {
  return writePrefixAt(f, data, n, at, inPage(at, n));
}

bool simulation_result_mat::writeColumns(int32_t points, int32_t imaginary) {
  // The column count and the flag of an imaginary part: fields 3 and 4 of
  // the 20-byte matrix header.
  int32_t fields[2] = {points, imaginary};
  for (int32_t& f : fields) toLittleEndian(&f, sizeof f);
  return writeAt(fd, fields, sizeof fields, data2HeaderPos + 8) == sizeof fields;
}

void simulation_result_mat::createFile() {
  file.setObserver(&changed);
  fd = file.open(fileNameCopy);
  if (fd < 0) {
    std::fprintf(stderr, "Error, couldn't create output file: [%s] because of %s\n", fileName,
                 std::strerror(errno));
    std::fflush(stderr);
    throw SimulationResultFileOpenException();
  }
  replaceable = file.replacing();
  // A regular file written in place keeps its old bytes until the first
  // block: its start is written then.
  if (file.writableBeforeCommit() && !writeHead()) {
    // No file stays behind that holds part of the start.
    noteFailure();
    close(fd);
    fd = -1;
    file.discard();
    streamFailed = true;
    reportFailure();
    throw SimulationResultFileCloseException();
  }
}

bool simulation_result_mat::writeHead() {
  headWritten = true;
  return writeAt(fd, head.data(), head.size(), 0) == head.size();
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
  const long systemPage = sysconf(_SC_PAGESIZE);
  pageSize = matWriterTestHooks.pageSize > 0 ? matWriterTestHooks.pageSize
                                              : (systemPage > 0 ? static_cast<size_t>(systemPage) : 4096);
  coverLimit = matWriterTestHooks.coverLimit > 0 ? matWriterTestHooks.coverLimit : kCoverLimit;
  growStep = matWriterTestHooks.growStep > 0
                 ? (matWriterTestHooks.growStep + kGrowUnit - 1) / kGrowUnit * kGrowUnit
                 : kGrowStep / kGrowUnit * kGrowUnit;
  updateIntervalMs = matWriterTestHooks.updateIntervalMs >= 0 ? matWriterTestHooks.updateIntervalMs
                                                               : kUpdateIntervalMs;
  const size_t capacity =
      matWriterTestHooks.pendingValues > 0 ? matWriterTestHooks.pendingValues : kPendingValues;

  const kvc_varInfo** names = nullptr;
  try {
    pending.allocate(std::max(capacity, static_cast<size_t>(nVars)));
    names = calcDataNamesMat(N);
    if (names == nullptr) throw SimulationResultMallocException();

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
      // The column count and the imaginary flag of "data_2" (bytes 8 to 15
      // of its header) are updated by one write that a kill must not
      // divide: where they would cross a 4096-byte boundary, the name of
      // "data_1" gets up to 7 more zero bytes (readers end a name at its
      // first zero) and moves them behind it.
      const off_t count = static_cast<off_t>(head.size()) + 20 + 7 +
                          static_cast<off_t>(rows) * cols * 8 + 8;
      const off_t into = count % kLayoutPage;
      const int padding = into + 8 > kLayoutPage ? static_cast<int>(kLayoutPage - into) : 0;
      writeMatVer4Matrix("data_1", rows, cols, values, false, padding);
    }
    data2HeaderPos = static_cast<off_t>(head.size());
    writeMatVer4MatrixHeader("data_2", nVars, 0, false);
    dataStart = static_cast<off_t>(head.size());
    rowBytes = static_cast<size_t>(nVars) * sizeof(double);
    std::free(names);
    names = nullptr;
    createFile();
    nextUpdateMs = nowMs() + updateIntervalMs;
  } catch (...) {
    // The writer is not created: close what was opened, release the blocks,
    // stop the clock, then let the exception out.
    if (fd >= 0) close(fd);
    fd = -1;
    std::free(names);
    rt_accumulate(CLOCK_OUTPUT);
    try {
      throw;
    } catch (const std::bad_alloc&) {
      reportOutOfMemory();
      throw SimulationResultMallocException();
    } catch (const SimulationResultMallocException&) {
      reportOutOfMemory();
      throw;
    }
  }
  rt_accumulate(CLOCK_OUTPUT);
}

bool simulation_result_mat::declarePoints(int32_t points) { return writeColumns(points, 0); }

void simulation_result_mat::cutBack() {
  // Keep exactly the points that reached the file whole. Should the file
  // not shrink, declaring the complete points still keeps the matrix
  // readable; only bytes after it would remain.
  if (fd < 0) return;
  resizeFile(fd, pointEnd(pointsOnFile));
  declarePoints(pointsOnFile);
}

bool simulation_result_mat::appendPlainly(const char* block, sim_int points) {
  const size_t bytes = static_cast<size_t>(points) * rowBytes;
  const size_t written = writeAt(fd, block, bytes, pointEnd(pointsOnFile));
  if (written == bytes && declarePoints(pointsOnFile + points)) {
    pointsOnFile += points;
    return true;
  }
  // The file does not take the whole block (a full disk, a size limit): the
  // whole points that fit are declared and the rest is cut off.
  noteFailure();
  streamFailed = true;
  pointsOnFile += static_cast<sim_int>(written / rowBytes);
  cutBack();
  return false;
}

bool simulation_result_mat::appendByReplacing(const char* block, sim_int points) {
  const int next = file.openReplacement();
  if (next < 0) return false;
  // The start of the file with the new count (nothing here allocates: this
  // also runs in the destructor).
  int32_t count = pointsOnFile + points;
  toLittleEndian(&count, sizeof count);
  bool ok = writeAt(next, head.data(), head.size(), 0) == head.size() &&
            writeAt(next, &count, sizeof count, data2HeaderPos + 8) == sizeof count;
  // The points already in the file, then the new ones.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBytes]);
  ok = ok && buffer != nullptr;
  const off_t end = pointEnd(pointsOnFile);
  for (off_t at = dataStart; ok && at < end;) {
    const size_t n = static_cast<size_t>(std::min(static_cast<off_t>(kCopyBytes), end - at));
    const ssize_t got = pread(fd, buffer.get(), n, at);
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0 && writeAt(next, buffer.get(), static_cast<size_t>(got), at) == static_cast<size_t>(got);
    at += got > 0 ? got : 0;
  }
  const size_t bytes = static_cast<size_t>(points) * rowBytes;
  ok = ok && writeAt(next, block, bytes, end) == bytes;
  if (!ok) {
    if (unlink(file.temporary().c_str()) == 0) changed();
  } else {
    ok = file.replaceWith();  // removes the new file when it fails
  }
  if (!ok) {
    close(next);
    return false;
  }
  close(fd);
  fd = next;
  pointsOnFile += points;
  return true;
}

// Extends the file from E (the end of its points) to `end` in steps of at
// most growStep bytes, each covered at once by a matrix "pending" that ends
// at the new end of the file: a kill leaves at most one step of zero bytes
// (read as empty matrices, which scipy takes one by one) after the covers,
// however large the file. The first cover starts a multiple of 20 bytes
// after E, at `first` (see firstCoverAt), and no cover's header lies where
// the cover at Z (at `avoid`) will be written. A cover is made longer by one in-page write of its
// column count; a cover that would pass coverLimit is followed by a new
// one, whose header is written inside the old cover's values before the old
// one is cut short in front of it. end - E is a multiple of kGrowUnit.
// False when the file does not take a step (it may then end anywhere after
// E, with covers to its end).
bool simulation_result_mat::writeCover(const char* header, off_t n, off_t at) {
  return writeAt(fd, header, static_cast<size_t>(n), at) == static_cast<size_t>(n);
}

bool simulation_result_mat::clearOf(off_t at, off_t avoid) {
  return at + kCoverMost <= avoid || at >= avoid + kCoverMost;
}

off_t simulation_result_mat::firstCoverAt(off_t E, off_t end, off_t avoid) const {
  for (off_t at = E; at + kCoverMost <= end; at += kEmptyMatrixBytes)
    if (inPage(at, kCoverMost) && clearOf(at, avoid)) return at;
  return -1;
}

bool simulation_result_mat::growCovered(off_t E, off_t end, off_t avoid, off_t first) {
  auto clear = [&](off_t at) { return clearOf(at, avoid); };
  off_t size = E;
  off_t cover = -1;  // the last cover
  off_t header = 0;  // the length of its header
  while (size < end) {
    off_t next = std::min(end, size + growStep);
    off_t at = first;
    if (cover < 0) {
      // The first cover, over the zeros right after the points (those
      // before it are a few empty matrices); the first step reaches past it.
      next = std::max(next, E + (at + kCoverMost - E + kGrowUnit - 1) / kGrowUnit * kGrowUnit);
    }
    if (!resizeFile(fd, next)) return false;
    if (cover >= 0 && next - cover <= coverLimit) {
      const int32_t columns = coverColumns(next - cover, header);
      if (writeAt(fd, &columns, sizeof columns, cover + 8) != sizeof columns) return false;
    } else if (cover < 0) {
      const Cover first(next - at);
      if (!writeCover(first.bytes, first.size, at)) return false;
      cover = at;
      header = first.size;
    } else {
      // A new cover from inside the last one (nobody reads there yet) to
      // the new end, then the last one cut short in front of it, after
      // whole values.
      at = cover + header + (size - cover - header) / 2 / 8 * 8;
      while (at > cover + header && !clear(at)) at -= 8;
      if (at <= cover + header || at + kCoverMost > size) return false;
      const Cover fresh(next - at);
      const int32_t columns = coverColumns(at - cover, header);
      if (!writeCover(fresh.bytes, fresh.size, at) ||
          writeAt(fd, &columns, sizeof columns, cover + 8) != sizeof columns)
        return false;
      cover = at;
      header = fresh.size;
    }
    size = next;
  }
  return true;
}

// Every state of the file between two system calls loads with each point it
// declares whole. In MAT v4 a reader takes the matrices one after another to
// the end of the file, so the bytes after the declared points of "data_2"
// must form whole matrices that end exactly at the end of the file. The
// count of "data_2" cannot move alone: before the update the first new
// point's place must start a matrix, after it that place is a point. So the
// points move in under an imaginary part: "data_2" with an imaginary part
// and c columns spans twice its c points, and whatever lies in its second
// half is read as that part. With c points on the file (ending at E) and
// Z = E + c points:
//   1. the file grows to a multiple of 40 bytes after E beyond Z, covered
//      step by step by matrices "pending" (see growCovered);
//   2. inside them, a cover from Z to the end;
//   3. "data_2" gets its imaginary flag: its c points stay, it now ends at
//      Z, where that cover starts;
//   4. the new points are written after the c points, and 5. covers from
//      their end to Z, all inside the imaginary part, in any pieces;
//   6. one in-page write declares c + p real columns, followed by the
//      covers; 7. the file is cut after the last point.
// Writes that may be divided by a kill (longer than a page) happen only
// inside the imaginary part or inside a cover. Each call adds at most as
// many points as fit in Z - E with a cover after them. The count of
// "data_2" lies inside a page (the start of the file is laid out so); with
// few points on the file, the whole file is written again under another
// name and renamed instead.
sim_int simulation_result_mat::appendSafely(const char* block, sim_int points) {
  if (!file.committed()) return appendFirst(block, points);
  if (!replaceable) return appendPlainly(block, points) ? points : 0;
  const bool switchable = inPage(data2HeaderPos + 8, 8);
  const off_t E = pointEnd(pointsOnFile);
  const off_t room = E - dataStart;  // Z - E: the bytes of the points on the file
  const off_t Z = E + room;
  sim_int chunk = 0;
  if (switchable && room >= kCoverMost) {
    const off_t fit = (room - kCoverMost) / static_cast<off_t>(rowBytes);
    chunk = static_cast<sim_int>(std::min(static_cast<off_t>(points), fit));
  }
  const off_t end = E + (Z + kCoverMost - E + kGrowUnit - 1) / kGrowUnit * kGrowUnit;
  const off_t first = chunk < 1 ? -1 : firstCoverAt(E, end, Z);
  if (first < 0) {
    if (appendByReplacing(block, points)) return points;
    return appendPlainly(block, points) ? points : 0;
  }
  const off_t M = pointEnd(pointsOnFile + chunk);
  const Cover second(end - Z);
  int32_t one = 1;
  toLittleEndian(&one, sizeof one);
  const size_t bytes = static_cast<size_t>(chunk) * rowBytes;
  bool ok = growCovered(E, end, Z, first) && writeCover(second.bytes, second.size, Z);
  const bool imaginary = ok && writeAt(fd, &one, sizeof one, data2HeaderPos + 12) == sizeof one;
  ok = imaginary && writeAt(fd, block, bytes, E) == bytes;
  for (off_t at = M; ok && at < Z;) {
    // Pieces of at most coverLimit bytes, none shorter than a header.
    const off_t left = Z - at;
    const off_t size =
        left <= coverLimit ? left : (left - coverLimit >= kCoverMost ? coverLimit : left / 2);
    const Cover piece(size);
    ok = writeCover(piece.bytes, piece.size, at);
    at += size;
  }
  ok = ok && writeColumns(pointsOnFile + chunk, 0);
  if (!ok) {
    // Back to the points that were on the file, then the plain way, which
    // keeps what fits.
    if (imaginary) writeColumns(pointsOnFile, 0);
    resizeFile(fd, E);
    return appendPlainly(block, points) ? points : 0;
  }
  pointsOnFile += chunk;
  if (!resizeFile(fd, M)) {
    noteFailure();
    streamFailed = true;
    cutBack();
    return 0;
  }
  return chunk;
}

// The first block is added to the file before it has the result name, which
// no reader sees yet: plainly, and then the file is renamed onto the result
// name, once it holds a whole point. A file written in place loses its old
// bytes only now.
sim_int simulation_result_mat::appendFirst(const char* block, sim_int points) {
  if (!file.replacing()) {
    if (!file.commit(fd)) return commitFailed();
    if (!headWritten && !writeHead()) {
      noteFailure();
      streamFailed = true;
      return 0;
    }
    return appendPlainly(block, points) ? points : 0;
  }
  // A block that does not fit whole (a full disk that the earlier result
  // helps to fill) is cut back to the points that reached the file whole;
  // with one of them the file is renamed onto the result name, which frees
  // the earlier result's room, and the rest of the block is written on from
  // there. Without a whole point the earlier result stays.
  const bool added = appendPlainly(block, points);
  if (pointsOnFile < 1) return 0;
  if (!file.commit(fd)) return commitFailed();
  // A result that could not be replaced is written in place from now on.
  replaceable = file.replacing();
  if (added) return points;
  streamFailed = false;
  failReason = 0;
  return pointsOnFile;
}

sim_int simulation_result_mat::commitFailed() {
  // The name could be neither replaced nor written in place.
  noteFailure();
  streamFailed = true;
  return 0;
}

void simulation_result_mat::noteFailure() {
  if (failReason == 0) failReason = errno != 0 ? errno : EIO;
}

void simulation_result_mat::reportFailure() {
  if (!failureReported) {
    std::fprintf(stderr, "Error, couldn't write to output file %s: %s\n", fileName,
                 std::strerror(failReason != 0 ? failReason : EIO));
    std::fflush(stderr);
  }
  failureReported = true;
  resultWriteFailed = true;
}

void simulation_result_mat::reportOutOfMemory() const {
  std::fprintf(stderr, "Error, out of memory for the results of %s.\n", fileName);
  std::fflush(stderr);
}

bool simulation_result_mat::growPending() {
  const size_t values = pending.size() * 2;
  if (values > kMostPendingValues || !file.committed() ||
      pointEnd(pointsOnFile) - dataStart < kBlocksPerFile * static_cast<off_t>(values * sizeof(double)))
    return false;
  kvc::RawBuffer<double> larger;
  try {
    larger.allocate(values);
  } catch (const std::bad_alloc&) {
    return false;  // the block is written as it is
  }
  std::memcpy(larger.data(), pending.data(), pendingValues * sizeof(double));
  pending = std::move(larger);
  return true;
}

bool simulation_result_mat::flushPending() {
  if (streamFailed) {
    pendingValues = 0;
    return false;
  }
  if (pendingValues > 0) {
    const sim_int points = static_cast<sim_int>(pendingValues * sizeof(double) / rowBytes);
    if (!kHostLittleEndian)
      for (size_t i = 0; i < pendingValues; ++i) toLittleEndian(&pending[i], sizeof(double));
    const char* block = reinterpret_cast<const char*>(pending.data());
    pendingValues = 0;
    for (sim_int done = 0; done < points;) {
      const sim_int added = appendSafely(block + static_cast<size_t>(done) * rowBytes, points - done);
      if (added < 1) return false;
      done += added;
    }
  }
  nextUpdateMs = nowMs() + updateIntervalMs;
  return true;
}

simulation_result_mat::~simulation_result_mat() {
  rt_tick(CLOCK_OUTPUT);
  // Without a point the result name keeps what it had: the file is removed.
  const bool points = timePointCount > 0;
  bool ok = !points || (fd >= 0 && flushPending());
  const bool ours = fd < 0 || file.stillOurs(fd);
  if (fd >= 0 && close(fd) != 0) {
    noteFailure();
    ok = false;
  }
  if (!file.committed()) file.discard();
  if (!ok) {
    // Said once: emit() may have said it already.
    reportFailure();
  } else {
    kvc::reportReplacedResult(ours, fileName);
  }
  rt_accumulate(CLOCK_OUTPUT);
}

void simulation_result_mat::raise() {
  streamFailed = true;
  // A "data_2" that would pass the 32-bit column count is too large a file.
  if (failReason == 0 && timePointCount == INT_MAX) failReason = EFBIG;
  reportFailure();
  throw SimulationResultBaseException();
}

void simulation_result_mat::emit() {
  storeExtrapolationData();
  rt_tick(CLOCK_OUTPUT);
  const size_t nVars = static_cast<size_t>(columns.count());
  if (streamFailed || timePointCount == INT_MAX) {
    // A failed file takes no more points; nor does a "data_2" whose column
    // count would leave the header's 32-bit range.
    raise();
  }
  if (pendingValues + nVars > pending.size() && !growPending() && !flushPending()) raise();
  columns.fill(globalData, pending.data() + pendingValues);
  pendingValues += nVars;
  ++timePointCount;
  if (timePointCount == 1 && file.interruptedBeforeFirstPoint()) {
    // A signal since the run's last check: the run ends without the point,
    // and the earlier result stays.
    pendingValues = 0;
    timePointCount = 0;
    rt_accumulate(CLOCK_OUTPUT);
    kvc::stopIfInterrupted();
  }
  // The file declares its points at least once a second, so that a run
  // that is killed leaves a loadable file.
  if (nowMs() >= nextUpdateMs && !flushPending()) raise();
  rt_accumulate(CLOCK_OUTPUT);
}

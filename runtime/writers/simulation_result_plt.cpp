// Ptolemy plot text result writer.
#include "simulation_result_plt.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "number_format.h"
#include "plot_stream.h"
#include "simulation_runtime.h"

namespace {

// Values of the point buffer are indexed with sim_int: at most this many.
const int64_t kMaxValues = INT32_MAX;
// The first reservation: the expected points, but no more than this many
// values (8 MiB); the buffer grows as points come.
const int64_t kFirstReservationValues = int64_t(1) << 20;

// Half of the machine's memory in bytes (a large value when unknown).
double halfOfMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 1e300;
  return 0.5 * static_cast<double>(pages) * static_cast<double>(pageSize);
}

void reportTooLarge(double points, sim_int rowWidth) {
  std::fprintf(stderr,
               "Error, the %.0f points of %d values each that this run writes would take "
               "%.3g GB of memory, more than half of this machine's; the plt format keeps "
               "every point in memory until the end. Use the output format \"csv\" or \"mat\", "
               "which write each point as it comes.\n",
               points, static_cast<int>(rowWidth),
               points * rowWidth * sizeof(double) / 1e9);
  std::fflush(stderr);
}

void reportAllocation(int64_t values) {
  std::fprintf(stderr, "Error allocating simulation result data of size %lld\n",
               static_cast<long long>(values));
  std::fflush(stderr);
}

// Buffered text output to a FILE: formats into a block and writes it in
// large pieces.
class TextOut {
 public:
  explicit TextOut(FILE* f) : f_(f), p_(buf_) {}
  ~TextOut() { flush(); }
  void reserve(size_t n) {
    if (static_cast<size_t>(buf_ + sizeof buf_ - p_) < n) flush();
  }
  void text(const char* s, size_t n) {
    if (n > sizeof buf_ / 2) {
      flush();
      std::fwrite(s, 1, n, f_);
      return;
    }
    reserve(n);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void text(const char* s) { text(s, std::strlen(s)); }
  // Room for at least kLine characters is guaranteed after reserve(kLine).
  char*& cursor() { return p_; }
  void flush() {
    if (p_ != buf_) std::fwrite(buf_, 1, static_cast<size_t>(p_ - buf_), f_);
    p_ = buf_;
  }
  static const size_t kLine = 2 * kvc::kFormatGMaxChars + 4;

 private:
  FILE* f_;
  char buf_[1 << 16];
  char* p_;
};

// Asks for large pages behind a large point buffer: a long run fills
// hundreds of megabytes, and taking them 4 KiB at a time costs as much as
// formatting the file. Only a hint; nothing depends on it.
void adviseLargePages(void* buffer, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const size_t huge = size_t(2) << 20;
  if (buffer == nullptr || bytes < 2 * huge) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)bytes;
#endif
}

// The point buffer is an anonymous mapping of its own: growing it moves
// the mapping (mremap) instead of copying the points, and its pages are
// taken only as points arrive. Sizes are whole pages; the mapping starts on
// a large-page boundary, so that its large pages survive a move.
const size_t kMappingAlign = size_t(2) << 20;

size_t mappedSize(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

double* mapPoints(size_t bytes) {
  const size_t size = mappedSize(bytes);
  void* p = mmap(nullptr, size + kMappingAlign, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Keep the aligned part of the larger mapping.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (begin + kMappingAlign - 1) & ~(kMappingAlign - 1);
  const uintptr_t end = begin + size + kMappingAlign;
  if (start > begin) munmap(p, start - begin);
  if (end > start + size) munmap(reinterpret_cast<void*>(start + size), end - (start + size));
  return reinterpret_cast<double*>(start);
}

double* remapPoints(double* buffer, size_t oldBytes, size_t newBytes) {
  const size_t oldSize = mappedSize(oldBytes), newSize = mappedSize(newBytes);
  if (mremap(buffer, oldSize, newSize, 0) != MAP_FAILED) return buffer;  // grown in place
  // Moved to a new aligned place: the pages move, the points are not copied.
  double* target = mapPoints(newBytes);
  if (target == nullptr) return nullptr;
  void* p = mremap(buffer, oldSize, newSize, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (p == MAP_FAILED) {
    munmap(target, newSize);
    return nullptr;
  }
  return static_cast<double*>(p);
}

void unmapPoints(double* buffer, size_t bytes) {
  if (buffer != nullptr) munmap(buffer, mappedSize(bytes));
}

// Appends a number as the packet writes it: "%g" (6 significant digits).
void appendShort(std::string& s, double v) {
  char num[kvc::kFormatGMaxChars];
  s.append(num, kvc::formatG(v, 6, num));
}

}  // namespace

simulation_result_plt::simulation_result_plt(const char* filename, sim_int numpoints)
    : simulation_result(filename, numpoints), fileNameCopy(filename ? filename : "") {
  fileName = fileNameCopy.c_str();
  rt_tick(CLOCK_OUTPUT);
  int64_t capacity = numpoints;
  if (numpoints < 0) {
    std::fprintf(stderr,
                 "Warning automatic output steps not supported in Kestrova yet.\n"
                 "Attempt to solve this by allocating large amount of result data.\n");
    std::fflush(stderr);
    capacity = -capacity;  // 64-bit: |INT32_MIN| fits
  }
  columns.resolve(globalData);
  rowWidth = columns.count();
  if (globalData != nullptr) columns.descriptions(globalData, names);

  // The run's points (the expected count is twice them) must fit in half
  // of the memory; otherwise csv or mat are the formats for it.
  if (static_cast<double>(capacity) / 2 * rowWidth * sizeof(double) > halfOfMemory()) {
    reportTooLarge(static_cast<double>(capacity) / 2, rowWidth);
    rt_accumulate(CLOCK_OUTPUT);
    throw SimulationResultMallocException();
  }
  // The expected count is only a first reservation (the buffer grows); keep
  // it within what the buffer can index and within a modest start.
  const int64_t maxPoints = kMaxValues / rowWidth;
  if (capacity > maxPoints) capacity = maxPoints;
  if (capacity * rowWidth > kFirstReservationValues)
    capacity = std::max<int64_t>(1, kFirstReservationValues / rowWidth);
  pointCapacity = static_cast<sim_int>(capacity);
  const int64_t values = capacity * rowWidth;
  bufferBytes = sizeof(double) * static_cast<size_t>(values > 0 ? values : 1);
  pointBuffer = mapPoints(bufferBytes);
  // The whole mapping: advising part of it would split it, and a split
  // mapping cannot grow.
  adviseLargePages(pointBuffer, mappedSize(bufferBytes));
  if (pointBuffer == nullptr) {
    reportAllocation(values);
    rt_accumulate(CLOCK_OUTPUT);
    throw SimulationResultMallocException();
  }

  // The file is created now, so that a path that cannot be written ends the
  // run before it starts; it is filled when the writer is destroyed.
  output = std::fopen(fileName, "w");
  if (output == nullptr) {
    std::fprintf(stderr, "Error, couldn't create output file: [%s] because of %s", fileName,
                 std::strerror(errno));
    std::fflush(stderr);
    deallocResult();
    rt_accumulate(CLOCK_OUTPUT);
    throw SimulationResultFileOpenException();
  }

  if (const char* flag = std::getenv("enableSendData")) kvc::stream::enable(std::strcmp(flag, "1") == 0);
  if (kvc::stream::enabled()) {
    const kvc_varInfo** descriptions = calcDataNames(rowWidth);
    if (descriptions == nullptr) {
      deallocResult();
      std::fclose(output);
      output = nullptr;
      reportAllocation(rowWidth);
      rt_accumulate(CLOCK_OUTPUT);
      throw SimulationResultMallocException();
    }
    kvc::stream::open(rowWidth, descriptions);
    std::free(descriptions);
  }
  rt_accumulate(CLOCK_OUTPUT);
}

simulation_result_plt::~simulation_result_plt() {
  if (kvc::stream::enabled()) kvc::stream::close();
  rt_tick(CLOCK_OUTPUT);
  writeFile();
  deallocResult();
  rt_accumulate(CLOCK_OUTPUT);
}

void simulation_result_plt::deallocResult() {
  unmapPoints(pointBuffer, bufferBytes);
  pointBuffer = nullptr;
  bufferBytes = 0;
}

void simulation_result_plt::emit() {
  storeExtrapolationData();
  rt_tick(CLOCK_OUTPUT);
  if (pointCount >= pointCapacity) {
    // Grow by 40 % plus 2000 points (computed in double, truncated).
    const double wanted =
        pointCapacity * 1.4 + static_cast<double>(pointCapacity - pointCount) + 2000.0;
    const int64_t maxPoints = kMaxValues / rowWidth;
    int64_t capacity =
        wanted >= static_cast<double>(maxPoints) ? maxPoints : static_cast<int64_t>(wanted);
    // Never more than half of the memory: a run that outgrows it ends with
    // the points so far in its file.
    const double limit = halfOfMemory() / (sizeof(double) * rowWidth);
    if (static_cast<double>(capacity) > limit) capacity = static_cast<int64_t>(limit);
    if (capacity <= pointCount) {
      reportAllocation(wanted >= 9e18 / rowWidth ? INT64_MAX
                                                 : static_cast<int64_t>(wanted) * rowWidth);
      throw SimulationResultReallocException();
    }
    const size_t grownBytes = sizeof(double) * static_cast<size_t>(capacity * rowWidth);
    double* grown = remapPoints(pointBuffer, bufferBytes, grownBytes);
    if (grown == nullptr) {
      reportAllocation(capacity * rowWidth);
      throw SimulationResultReallocException();  // the points so far stay
    }
    pointBuffer = grown;
    bufferBytes = grownBytes;
    pointCapacity = static_cast<sim_int>(capacity);
    adviseLargePages(pointBuffer, mappedSize(bufferBytes));
  }
  add_result(pointBuffer, &pointCount);
  rt_accumulate(CLOCK_OUTPUT);
}

void simulation_result_plt::add_result(double* buffer, sim_int* count) {
  double* row = buffer + writePos;
  columns.fill(globalData, row);
  writePos += rowWidth;
  if (kvc::stream::enabled()) {
    // Text packet: "time", the time, then name and value of each variable,
    // one per line.
    packet.assign("time\n");
    appendShort(packet, row[0]);
    packet += '\n';
    for (size_t k = 0; k < names.size(); ++k) {
      packet += names[k]->name ? names[k]->name : "";
      packet += '\n';
      appendShort(packet, row[k + 1]);
      packet += '\n';
    }
    kvc::stream::send(packet.c_str());
  }
  ++*count;
}

void simulation_result_plt::printPltLine(FILE* f, double x, double y) {
  char line[TextOut::kLine];
  char* p = kvc::formatG16(x, line);
  *p++ = ',';
  *p++ = ' ';
  p = kvc::formatG16(y, p);
  *p++ = '\n';
  std::fwrite(line, 1, static_cast<size_t>(p - line), f);
}

void simulation_result_plt::writeFile() {
  FILE* f = output;
  output = nullptr;
  if (f == nullptr) return;
  {
    TextOut out(f);
    char num[kvc::kFormatGMaxChars];
    out.text("#Ptolemy Plot file, generated by Kestrova\n#IntervalSize=");
    out.text(num, static_cast<size_t>(kvc::formatInt(pointCount, num) - num));
    out.text("\nTitleText: Kestrova simulation plot\nXLabel: t\n\n");

    // The time of each point starts every line of every data set: format
    // it once (fixed slots; skipped when there is no memory for it).
    const size_t slot = kvc::kFormatGMaxChars;
    std::vector<char> times;
    try {
      times.resize(static_cast<size_t>(pointCount) * slot);
      for (sim_int k = 0; k < pointCount; ++k) {
        char* s = times.data() + static_cast<size_t>(k) * slot;
        char* e = kvc::formatG16(pointBuffer[static_cast<size_t>(k) * rowWidth], s + 1);
        s[0] = static_cast<char>(e - s - 1);
      }
    } catch (const std::bad_alloc&) {
      times.clear();
      times.shrink_to_fit();
    }

    for (sim_int c = 0; c < rowWidth; ++c) {
      out.text("DataSet: ");
      if (c == 0)
        out.text("time");
      else
        out.text(names[static_cast<size_t>(c - 1)]->name ? names[static_cast<size_t>(c - 1)]->name
                                                         : "");
      out.text("\n");
      const double* value = pointBuffer + c;
      for (sim_int k = 0; k < pointCount; ++k, value += rowWidth) {
        out.reserve(TextOut::kLine);
        char*& p = out.cursor();
        if (!times.empty()) {
          const char* s = times.data() + static_cast<size_t>(k) * slot;
          std::memcpy(p, s + 1, static_cast<size_t>(s[0]));
          p += s[0];
        } else {
          p = kvc::formatG16(pointBuffer[static_cast<size_t>(k) * rowWidth], p);
        }
        *p++ = ',';
        *p++ = ' ';
        p = kvc::formatG16(*value, p);
        *p++ = '\n';
      }
      out.text("\n");
    }
  }
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0) failed = true;
  if (failed) {
    std::fprintf(stderr, "Error, couldn't write to output file %s\n", fileName);
    std::fflush(stderr);
    resultWriteFailed = true;
  }
}

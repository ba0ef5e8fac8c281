// CSV result writer.
#include "simulation_result_csv.h"

#include <cerrno>
#include <cstring>

#include "number_format.h"
#include "simulation_runtime.h"

namespace {
const size_t kStreamBufferBytes = 1 << 18;
}

simulation_result_csv::simulation_result_csv(const char* filename, sim_int numpoints)
    : simulation_result(filename, numpoints), fileNameCopy(filename ? filename : "") {
  fileName = fileNameCopy.c_str();
  columns.resolve(globalData);
  row.resize(static_cast<size_t>(columns.count()));
  line.resize(static_cast<size_t>(columns.count()) * (kvc::kFormatGMaxChars + 1) + 2);

  output = std::fopen(fileName, "w");
  if (output == nullptr) {
    std::fprintf(stderr, "Error, couldn't create output file: [%s] because of %s", fileName,
                 std::strerror(errno));
    std::fflush(stderr);
    throw SimulationResultFileOpenException();
  }
  streamBuffer.allocate(kStreamBufferBytes);
  std::setvbuf(output, streamBuffer.data(), _IOFBF, streamBuffer.size());

  // Header: every column name in double quotes, each followed by a comma.
  std::vector<const kvc_varInfo*> names;
  if (globalData != nullptr) columns.descriptions(globalData, names);
  std::fputs("\"time\",", output);
  for (const kvc_varInfo* v : names) {
    std::fputc('"', output);
    std::fputs(v->name ? v->name : "", output);
    std::fputs("\",", output);
  }
  std::fputc('\n', output);
  if (std::ferror(output)) {
    // Cannot even take its header: a full disk or a device that refuses.
    std::fclose(output);
    output = nullptr;
    std::fprintf(stderr, "Error, couldn't write to output file %s\n", fileName);
    std::fflush(stderr);
    throw SimulationResultFileCloseException();
  }
}

simulation_result_csv::~simulation_result_csv() {
  rt_tick(CLOCK_OUTPUT);
  bool failed = writeFailed || std::ferror(output) != 0;
  if (std::fclose(output) != 0) failed = true;
  if (failed && !writeFailed) {
    std::fprintf(stderr, "Error, couldn't write to output file %s\n", fileName);
    std::fflush(stderr);
    resultWriteFailed = true;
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
  // Every row is checked: a full disk stops the run at this point, not at
  // the end.
  if (writeFailed || std::fwrite(line.data(), 1, n, output) != n || std::ferror(output)) {
    if (!writeFailed) {
      std::fprintf(stderr, "Error, couldn't write to output file %s\n", fileName);
      std::fflush(stderr);
    }
    writeFailed = true;
    resultWriteFailed = true;
    throw SimulationResultFileCloseException();
  }
  rt_accumulate(CLOCK_OUTPUT);
}

// Throughput of the result writers on the reference model VariableFilter
// (the time and r[1] .. r[200], r[i] = i * time), in recorded values
// (points x columns) per second, each with its lower bound:
//   - MAT: fwrite of a prepared buffer holding the same bytes;
//   - CSV and plt: formatting the same numbers with "%.16g" (this
//     formatter, std::to_chars with precision 16, snprintf), and the shortest
//     round-trip std::to_chars for scale; plus an fwrite of the CSV's bytes.
// Files go to $KVC_BENCH_DIR (default /tmp) and are removed after each run.
// Argument: the number of points (10^5 is the reference size). After the
// table, the writers' time ratios against their comparators of the same run,
// and the formatter's against snprintf and std::to_chars on the same values.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "number_format.h"
#include "plot_stream.h"
#include "simulation_result_csv.h"
#include "simulation_result_mat.h"
#include "simulation_result_plt.h"
#include "simulation_runtime.h"

namespace {

struct Model {
  Model() {
    globalData = initializeDataStruc();
    own = globalData->algebraics;
    setLocalData(globalData);
    initializeOutputFilter(globalData, ".*");
    unsetenv("enableSendData");
    kvc::stream::enable(false);
  }
  ~Model() {
    globalData->algebraics = own;
    deInitializeDataStruc(globalData);
    std::free(globalData);
    globalData = nullptr;
  }
  // Makes point k of n current: time k/n, r[i] = i * (k mod 1024)/n. The
  // values come from a ring of 1024 rows prepared beforehand (the record's
  // value array is pointed at one of them, as model code swaps it), so that
  // computing them is not part of the measured time.
  void point(int k, int n) {
    const double t = static_cast<double>(k) / n;
    globalData->timeValue = t;
    globalData->algebraics = ring.data() + static_cast<size_t>(k % kRing) * 200;
  }
  void prepare(int n) {
    ring.resize(static_cast<size_t>(kRing) * 200);
    for (int k = 0; k < kRing; ++k)
      for (int i = 1; i <= 200; ++i)
        ring[static_cast<size_t>(k) * 200 + i - 1] = i * (static_cast<double>(k) / n);
  }
  static const int kRing = 1024;
  std::vector<double> ring;
  double* own = nullptr;
};

std::string benchFile(const char* suffix) {
  const char* dir = std::getenv("KVC_BENCH_DIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/kvc_writers_bench_" +
         std::to_string(getpid()) + suffix;
}

long long fileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  long long n = std::ftell(f);
  std::fclose(f);
  return n;
}

const int kColumns = 201;

template <class Make>
void runWriter(benchmark::State& state, Make make, const char* suffix) {
  Model model;
  const int n = static_cast<int>(state.range(0));
  model.prepare(n);
  const std::string file = benchFile(suffix);
  long long bytes = 0;
  for (auto _ : state) {
    simulation_result* w = make(file.c_str(), n);
    for (int k = 0; k < n; ++k) {
      model.point(k, n);
      w->emit();
    }
    delete w;
    state.PauseTiming();
    bytes = fileBytes(file);
    std::remove(file.c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n * kColumns);
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_WriterCsv(benchmark::State& state) {
  runWriter(state, [](const char* f, int n) -> simulation_result* {
    return new simulation_result_csv(f, n);
  }, ".csv");
}

void BM_WriterPlt(benchmark::State& state) {
  runWriter(state, [](const char* f, int n) -> simulation_result* {
    return new simulation_result_plt(f, n);
  }, ".plt");
}

// The part of every emit() that is not the writer's: the point shift of
// storeExtrapolationData (and setting the point), with nothing recorded.
void BM_WriterEmpty(benchmark::State& state) {
  runWriter(state, [](const char* f, int n) -> simulation_result* {
    return new simulation_result_empty(f, n);
  }, ".none");
}

void BM_WriterMat(benchmark::State& state) {
  runWriter(state, [](const char* f, int n) -> simulation_result* {
    return new simulation_result_mat(f, 0.0, 1.0);
  }, ".mat");
}

// fwrite of `bytes` bytes: one call on a prepared buffer of them all, or
// (piece > 0) one call per `piece` bytes from one reused buffer of that
// size, as a writer that streams its points does. (On some machines reading
// a large cold buffer costs far more than the write itself.)
void rawWrite(benchmark::State& state, size_t bytes, int n, size_t piece = 0) {
  std::vector<char> buffer(piece > 0 ? piece : bytes, '1');
  const std::string file = benchFile(".raw");
  for (auto _ : state) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (piece == 0) {
      std::fwrite(buffer.data(), 1, bytes, f);
    } else {
      for (size_t at = 0; at < bytes; at += piece)
        std::fwrite(buffer.data(), 1, std::min(piece, bytes - at), f);
    }
    std::fclose(f);
    state.PauseTiming();
    std::remove(file.c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n) * kColumns);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes));
}

// The MAT file's bytes: 8 per value.
void BM_RawWriteMatBytes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  rawWrite(state, static_cast<size_t>(n) * kColumns * 8, n);
}

// The same bytes in pieces of 1 MiB from one reused buffer.
void BM_RawWriteMatBytesInPieces(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  rawWrite(state, static_cast<size_t>(n) * kColumns * 8, n, size_t(1) << 20);
}

// The CSV file's bytes (measured by writing it once beforehand).
void BM_RawWriteCsvBytes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  size_t bytes = 0;
  {
    Model model;
    model.prepare(n);
    const std::string file = benchFile(".size.csv");
    {
      simulation_result_csv w(file.c_str(), n);
      for (int k = 0; k < n; ++k) {
        model.point(k, n);
        w.emit();
      }
    }
    bytes = static_cast<size_t>(fileBytes(file));
    std::remove(file.c_str());
  }
  rawWrite(state, bytes, n);
}

// Formatting the values of all points into memory.
template <class Format>
void formatValues(benchmark::State& state, Format format) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> row(kColumns);
  char buffer[64];
  for (auto _ : state) {
    size_t total = 0;
    for (int k = 0; k < n; ++k) {
      // The same values as the writers get (see Model::point).
      row[0] = static_cast<double>(k) / n;
      const double ringTime = static_cast<double>(k % Model::kRing) / n;
      for (int i = 1; i <= 200; ++i) row[i] = i * ringTime;
      for (double v : row) total += static_cast<size_t>(format(v, buffer) - buffer);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n) * kColumns);
}

void BM_FormatG16(benchmark::State& state) {
  formatValues(state, [](double v, char* b) { return kvc::formatG16(v, b); });
}

void BM_FormatToCharsG16(benchmark::State& state) {
  formatValues(state, [](double v, char* b) {
    return std::to_chars(b, b + 64, v, std::chars_format::general, 16).ptr;
  });
}

void BM_FormatToCharsShortest(benchmark::State& state) {
  formatValues(state, [](double v, char* b) { return std::to_chars(b, b + 64, v).ptr; });
}

void BM_FormatSnprintfG16(benchmark::State& state) {
  formatValues(state, [](double v, char* b) { return b + std::snprintf(b, 64, "%.16g", v); });
}

}  // namespace

BENCHMARK(BM_WriterCsv)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriterPlt)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriterEmpty)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriterMat)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteMatBytes)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteMatBytesInPieces)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteCsvBytes)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormatG16)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatToCharsG16)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatToCharsShortest)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatSnprintfG16)->Arg(100000)->Unit(benchmark::kMillisecond);

namespace {

// Keeps the real time per point of every run, to print the writers' ratios
// against their comparators of the same run after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Aggregate) {
        // With repetitions: the medians.
        const std::string suffix = "_median";
        if (r.aggregate_name != "median" || name.size() < suffix.size()) continue;
        name.resize(name.size() - suffix.size());
      }
      if (r.iterations > 0) seconds_[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    std::printf("\nRatios of this run (time per run; below 1 is faster than the comparator):\n");
    ratio("MAT writer", "BM_WriterMat/100000/real_time", "raw fwrite of the same bytes",
          "BM_RawWriteMatBytes/100000/real_time", "at most 1.2");
    ratio("MAT writer", "BM_WriterMat/100000/real_time", "raw fwrite of them, 1 MiB a call",
          "BM_RawWriteMatBytesInPieces/100000/real_time", "at most 1.2");
    ratio("CSV writer", "BM_WriterCsv/100000/real_time",
          "std::to_chars (precision 16) of the same values", "BM_FormatToCharsG16/100000",
          "below 1");
    ratio("plt writer", "BM_WriterPlt/100000/real_time",
          "std::to_chars (precision 16) of the same values", "BM_FormatToCharsG16/100000",
          "below 1");
    ratio("CSV writer", "BM_WriterCsv/100000/real_time", "raw fwrite of the CSV's bytes",
          "BM_RawWriteCsvBytes/100000/real_time", "for scale");
    ratio("formatG16", "BM_FormatG16/100000", "snprintf(\"%.16g\") of the same values",
          "BM_FormatSnprintfG16/100000", "at most 0.07");
    ratio("formatG16", "BM_FormatG16/100000", "std::to_chars (precision 16) of the same values",
          "BM_FormatToCharsG16/100000", "at most 0.2");
  }

 private:
  void ratio(const char* what, const std::string& run, const char* against,
             const std::string& comparator, const char* goal) const {
    auto a = seconds_.find(run), b = seconds_.find(comparator);
    if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
    std::printf("  %-10s / %-48s %6.3f  (goal: %s)\n", what, against, a->second / b->second, goal);
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}

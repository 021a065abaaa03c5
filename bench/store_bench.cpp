// One read-modify-persist store transaction on generated stores, beside the
// raw I/O floor for the same bytes (read the file, write a temporary, fsync,
// rename, fsync the folder). Prints both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "GeneratedStore.h"
#include "TimesReporter.h"
#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "support/StoreTestAccess.h"

namespace fs = std::filesystem;
using namespace marlowick;

namespace {

// Pairs a temporary folder holding one generated store file with the length of that file's encoded
// text. Each benchmark removes the folder when it finishes.
struct Fixture {
  fs::path folder;
  fs::path store;
  std::size_t bytes = 0;
};

// The snapshot from bench::generateStore is encoded in the store style and written atomically to
// store-v3.json inside a uniquely named temporary folder. bytes feeds the store_MB counter.
Fixture makeStore(int plans, int todos, int events) {
  Fixture f;
  f.folder = fs::temp_directory_path() / ("marlowick-bench-" + crypto::newUUID());
  fs::create_directories(f.folder);
  f.store = f.folder / "store-v3.json";
  std::string text = json::encode(bench::generateStore(plans, todos, events), json::JsonStyle::store());
  f.bytes = text.size();
  files::writeAtomically(f.store, text);
  return f;
}

void transactionBench(benchmark::State& state) {
  // range(0) and range(1) come from STORE_SIZES, and the middle argument is fixed at 20. For
  // example, {10, 1000} gives generateStore(10, 20, 1000).
  Fixture f = makeStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  QuorinStore store(f.store);
  bool flag = false;
  for (auto _ : state) {
    // flag flips on every iteration, so each transaction writes a value that differs from the one
    // before it (true, false, true, and so on).
    StoreTestAccess::change(store, [&](StoreSnapshot& s) { s.trackingSettings.askAtSessionStart = (flag = !flag); });
  }
  state.counters["store_MB"] = static_cast<double>(f.bytes) / 1e6;
  fs::remove_all(f.folder);
}

void ioFloorBench(benchmark::State& state) {
  Fixture f = makeStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    std::string bytes = files::readFile(f.store);
    // Rewrites the same bytes it has just read, so the file's size stays constant across
    // iterations.
    files::writeAtomically(f.store, bytes, "tmp");
  }
  state.counters["store_MB"] = static_cast<double>(f.bytes) / 1e6;
  fs::remove_all(f.folder);
}

void parseOnlyBench(benchmark::State& state) {
  Fixture f = makeStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  // The file is read once, outside the timed loop, so only parse is measured, and the same
  // Document is reused each time.
  std::string bytes = files::readFile(f.store);
  json::Document document;
  for (auto _ : state) {
    document.parse(bytes);
    benchmark::DoNotOptimize(document.root());
  }
  fs::remove_all(f.folder);
}

// Over the previous decoding, as a store's transactions do.
void decodeBench(benchmark::State& state) {
  Fixture f = makeStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  std::string bytes = files::readFile(f.store);
  json::Document document;
  // Parsing happens once before the loop, so only decodeInto is timed.
  document.parse(bytes);
  StoreSnapshot snapshot;
  for (auto _ : state) {
    json::decodeInto(document.root(), snapshot);
    benchmark::DoNotOptimize(snapshot);
  }
  fs::remove_all(f.folder);
}

void encodeBench(benchmark::State& state) {
  // Works purely from an in-memory snapshot; no files are touched.
  StoreSnapshot s = bench::generateStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(json::encode(s, json::JsonStyle::store()));
}

// About 0.5 MB (10 plans, 1,000 events) and 4.6 MB (100 plans, 10,000 events).
#define STORE_SIZES Args({10, 1000})->Args({100, 10000})->Unit(benchmark::kMillisecond)
BENCHMARK(transactionBench)->STORE_SIZES;
BENCHMARK(ioFloorBench)->STORE_SIZES;
BENCHMARK(parseOnlyBench)->STORE_SIZES;
BENCHMARK(decodeBench)->STORE_SIZES;
BENCHMARK(encodeBench)->STORE_SIZES;

// Each store size's transaction against its floor (wall time; medians when
// repeated), after the table.
class RatioReporter : public bench::TimesReporter {
  // times maps each argument string to benchmark names and their times. A size is skipped when
  // either benchmark is missing or the floor is not positive, which keeps the division safe. For
  // example, 12 ms against 4 ms prints a ratio of 3.00x.
  void summarise(const Times& times) override {
    for (const auto& [args, byName] : times) {
      auto transaction = byName.find("transactionBench");
      auto floor = byName.find("ioFloorBench");
      if (transaction == byName.end() || floor == byName.end() || floor->second <= 0) continue;
      std::printf("store %s: transaction %.2f ms, I/O floor %.2f ms, ratio %.2fx\n", args.c_str(), transaction->second,
                  floor->second, transaction->second / floor->second);
    }
  }
};

}  // namespace

// Runs the benchmarks through RatioReporter, so the ratio lines are printed after the table.
// Unrecognised flags make the program exit with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

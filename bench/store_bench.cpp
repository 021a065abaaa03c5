// One read-modify-persist store transaction on generated stores, beside the
// raw I/O floor for the same bytes (read the file, write a temporary, fsync,
// rename, fsync the folder). Prints both and their ratio.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "support/StoreTestAccess.h"

namespace fs = std::filesystem;
using namespace marlowick;

namespace {

StoreSnapshot generate(int plans, int todosPerPlan, int events) {
  StoreSnapshot s;
  s.schemaVersion = 5;
  Timestamp at = timestamp::fromUnixSeconds(std::int64_t{1767225600});
  for (int p = 0; p < plans; ++p) {
    Plan plan;
    plan.id = "local:" + crypto::newUUID();
    plan.title = "Ship the reporting pipeline, part " + std::to_string(p);
    plan.creationRequestKey = crypto::newUUID();
    plan.updatedAt = at;
    plan.revision = 12;
    for (int t = 0; t < todosPerPlan; ++t) {
      Todo todo("T" + std::to_string(t), "Write the parser for section " + std::to_string(t) + " of the transcript",
                "Unit tests for every record kind pass under the sanitizer build");
      todo.status = t % 3 == 0 ? TodoStatus::completed : TodoStatus::pending;
      todo.revision = 3;
      todo.evidence = {"ctest: 42 passed", "see /tmp/run.log"};
      todo.evidenceRecords = {EvidenceRecord{"ctest: 42 passed", "task_update", "RUN-1", at}};
      todo.updatedAt = at;
      plan.todos.push_back(std::move(todo));
    }
    s.plans.push_back(std::move(plan));
  }
  for (int e = 0; e < events; ++e) {
    ProgressEvent event;
    event.id = crypto::newUUID();
    event.type = "todo_updated";
    event.planID = s.plans[e % plans].id;
    event.runID = crypto::newUUID();
    event.todoID = "T" + std::to_string(e % todosPerPlan);
    event.message = "Completed the parser and its tests";
    event.evidence = {"ctest: 42 passed"};
    event.createdAt = at;
    event.requestSignature = crypto::sha256Hex(event.id);
    s.events.push_back(std::move(event));
  }
  return s;
}

struct Fixture {
  fs::path folder;
  fs::path store;
  std::size_t bytes = 0;
};

Fixture makeStore(int plans, int todos, int events) {
  Fixture f;
  f.folder = fs::temp_directory_path() / ("marlowick-bench-" + crypto::newUUID());
  fs::create_directories(f.folder);
  f.store = f.folder / "store-v3.json";
  std::string text = json::encode(generate(plans, todos, events), json::JsonStyle::store());
  f.bytes = text.size();
  files::writeAtomically(f.store, text);
  return f;
}

void transactionBench(benchmark::State& state) {
  Fixture f = makeStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  QuorinStore store(f.store);
  bool flag = false;
  for (auto _ : state) {
    StoreTestAccess::change(store, [&](StoreSnapshot& s) { s.trackingSettings.askAtSessionStart = (flag = !flag); });
  }
  state.counters["store_MB"] = static_cast<double>(f.bytes) / 1e6;
  fs::remove_all(f.folder);
}

void ioFloorBench(benchmark::State& state) {
  Fixture f = makeStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    std::string bytes = files::readFile(f.store);
    files::writeAtomically(f.store, bytes, files::withSuffix(f.store, "tmp"));
  }
  state.counters["store_MB"] = static_cast<double>(f.bytes) / 1e6;
  fs::remove_all(f.folder);
}

void parseOnlyBench(benchmark::State& state) {
  Fixture f = makeStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  std::string bytes = files::readFile(f.store);
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(bytes));
  fs::remove_all(f.folder);
}

void decodeBench(benchmark::State& state) {
  Fixture f = makeStore(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  auto value = json::parse(files::readFile(f.store));
  for (auto _ : state) benchmark::DoNotOptimize(json::decode<StoreSnapshot>(value));
  fs::remove_all(f.folder);
}

void encodeBench(benchmark::State& state) {
  StoreSnapshot s = generate(static_cast<int>(state.range(0)), 20, static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(json::encode(s, json::JsonStyle::store()));
}

// About 0.5 MB (10 plans, 1,000 events) and 4.6 MB (100 plans, 10,000 events).
#define STORE_SIZES Args({10, 1000})->Args({100, 10000})->Unit(benchmark::kMillisecond)
BENCHMARK(transactionBench)->STORE_SIZES;
BENCHMARK(ioFloorBench)->STORE_SIZES;
BENCHMARK(parseOnlyBench)->STORE_SIZES;
BENCHMARK(decodeBench)->STORE_SIZES;
BENCHMARK(encodeBench)->STORE_SIZES;

}  // namespace

BENCHMARK_MAIN();

// Start-up and per-call cost of marlowick-mcp, measured as a client sees it:
// a spawned process answering over pipes.
//
// Start-up is shown beside two floors: /bin/true (the cheapest process the
// system can start) and this benchmark program started with --exit-at-once,
// a C++ program that loads the same shared libraries as the server and exits
// in main(). The second needs no extra build target.
//
// The server is MARLOWICK_MCP when set, else ../src/marlowick-mcp beside this
// program's build folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GeneratedStore.h"
#include "core/model/StoreSnapshot.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace marlowick;

namespace {

constexpr std::string_view kExitAtOnce = "--exit-at-once";
constexpr std::string_view kRunID = bench::kBenchRunID;

fs::path selfPath() { return fs::read_symlink("/proc/self/exe"); }

fs::path serverPath() {
  if (const char* given = std::getenv("MARLOWICK_MCP"); given && *given) return given;
  return selfPath().parent_path().parent_path() / "src" / "marlowick-mcp";
}

struct StoreFixture {
  fs::path folder = fs::temp_directory_path() / ("marlowick-mcp-bench-" + crypto::newUUID());
  fs::path store = folder / "store-v3.json";
  std::string bytes;

  StoreFixture(int plans, int todos, int events) {
    fs::create_directories(folder);
    if (plans > 0) {
      bytes = json::encode(bench::generateStore(plans, todos, events), json::JsonStyle::store());
      files::writeAtomically(store, bytes);
    }
  }
  ~StoreFixture() { fs::remove_all(folder); }
  void restore() const { files::writeAtomically(store, bytes); }
};

using Child = bench::ChildProcess;

constexpr std::string_view kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                                         "\n";

void spawnBinTrue(benchmark::State& state) {
  for (auto _ : state) {
    Child child("/bin/true", {}, nullptr, false);
    child.wait();
  }
}

void spawnEmptyCppProgram(benchmark::State& state) {
  fs::path self = selfPath();
  for (auto _ : state) {
    Child child(self, {std::string(kExitAtOnce)}, nullptr, false);
    child.wait();
  }
}

// Spawn, "initialize" answered, end of input, exit. range(0): 0 for a store
// that does not exist yet, else the 4.6 MB store, which opening reads whole.
void mcpInitializeAndExit(benchmark::State& state) {
  bool large = state.range(0) != 0;
  StoreFixture fixture(large ? 100 : 0, 20, large ? 10000 : 0);
  fs::path server = serverPath();
  for (auto _ : state) {
    Child child(server, {}, &fixture.store, true);
    child.send(kInitialize);
    benchmark::DoNotOptimize(child.readLine());
    child.closeInput();
    if (child.wait() != 0) state.SkipWithError("server exited with an error");
  }
  state.counters["store_MB"] = static_cast<double>(fixture.bytes.size()) / 1e6;
}

// One complete_task round trip on a running server; the store file is put
// back between calls (untimed) so that every call does the same work.
void mcpCompleteTask(benchmark::State& state) {
  StoreFixture fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                       static_cast<int>(state.range(2)));
  Child child(serverPath(), {}, &fixture.store, true);
  child.send(kInitialize);
  child.readLine();
  std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"complete_task","arguments":)"
                     R"({"runID":")" +
                     std::string(kRunID) +
                     R"(","todoID":"T1","expectedTodoRevision":3,"message":"Parser done"}}})"
                     "\n";
  for (auto _ : state) {
    state.PauseTiming();
    fixture.restore();
    state.ResumeTiming();
    child.send(call);
    std::string reply = child.readLine();
    if (reply.find(R"("isError":false)") == std::string::npos) {
      state.SkipWithError(reply.c_str());
      break;
    }
  }
  state.counters["store_MB"] = static_cast<double>(fixture.bytes.size()) / 1e6;
}

BENCHMARK(spawnBinTrue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(spawnEmptyCppProgram)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mcpInitializeAndExit)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// A two-todo store, and 100 plans x 20 todos with 10,000 events (about 4.6 MB).
BENCHMARK(mcpCompleteTask)->Args({1, 2, 0})->Args({100, 20, 10000})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == kExitAtOnce) return 0;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

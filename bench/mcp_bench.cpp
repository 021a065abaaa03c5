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

// A child with its standard input and output on pipes.
class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> arguments, const fs::path* store, bool pipes) {
    std::vector<std::string> environment;
    if (store) environment.push_back("MARLOWICK_STORE=" + store->string());
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    arguments.insert(arguments.begin(), path);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes) {
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    }
    int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipes) {
      ::close(in[0]);
      ::close(out[1]);
      input_ = in[1];
      output_ = out[0];
    }
    if (rc != 0) throw std::runtime_error("cannot start " + path);
  }
  ~Child() {
    closeInput();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  void send(std::string_view line) {
    while (!line.empty()) {
      ssize_t n = ::write(input_, line.data(), line.size());
      if (n <= 0) throw std::runtime_error("the server stopped reading");
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string readLine() {
    for (;;) {
      if (auto feed = pending_.find('\n'); feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return line;
      }
      char buffer[65536];
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the server closed its output");
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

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

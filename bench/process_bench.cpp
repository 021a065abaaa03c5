// Whole-process figures, timed from outside as a user or an agent client
// meets them: the real programs are spawned on the generated store, and each
// figure is set against a floor measured in the same run, interleaved round
// by round so that a busy machine weighs on both alike.
//
//   process_bench [rounds]
//
// The programs are looked up beside this build's src/ folder; MARLOWICK_CLI
// and MARLOWICK_MCP override them.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GeneratedStore.h"
#include "platform/Files.h"
#include "platform/Json.h"

namespace fs = std::filesystem;
using namespace marlowick;
using Clock = std::chrono::steady_clock;

namespace {

fs::path buildFolder() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

fs::path program(const char* variable, const fs::path& fallback) {
  if (const char* given = std::getenv(variable); given && *given) return given;
  return fallback;
}

// Runs a program to its end, throwing when it fails.
void run(const fs::path& program, std::vector<std::string> arguments, const fs::path& store) {
  int status = bench::ChildProcess(program, std::move(arguments), &store, false).wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program.string() + " failed");
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A folder of its own per figure, so that no figure's writes make another
// program's next transaction read a changed file.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& name) : path(fs::temp_directory_path() / ("marlowick-process-bench-" + name)) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path store() const { return path / "store-v3.json"; }
};

constexpr const char* kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                                    "\n";

std::string activityCall(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"report_activity","arguments":{"runID":")" + bench::kBenchRunID +
         R"(","message":"Parser half done"}}})" + "\n";
}

// The shared objects a program loads, by name, as ldd lists them.
std::vector<std::string> sharedObjects(const fs::path& path) {
  std::string command = "ldd '" + path.string() + "'";
  std::vector<std::string> names;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string text(line);
      std::size_t begin = text.find_first_not_of(" \t");
      if (begin == std::string::npos) continue;
      names.push_back(text.substr(begin, text.find_first_of(" \t\n", begin) - begin));
    }
    ::pclose(pipe);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const fs::path cli = program("MARLOWICK_CLI", buildFolder() / "src" / "marlowick");
  const fs::path mcp = program("MARLOWICK_MCP", buildFolder() / "src" / "marlowick-mcp");
  const fs::path empty = fs::read_symlink("/proc/self/exe").parent_path() / "empty_program";

  for (const fs::path& path : {cli, mcp}) {
    if (sharedObjects(path) != sharedObjects(empty)) {
      std::printf("warning: %s loads other shared objects than the start-up floor\n", path.c_str());
    }
  }

  StoreSnapshot generated = bench::generateStore(100, 20, 10000);
  const std::string bytes = json::encode(generated, json::JsonStyle::store());
  const std::string firstPlan = generated.plans.front().id;
  Folder floorFolder("floor"), cliFolder("cli"), mcpFolder("mcp"), emptyFolder("empty");
  for (const Folder* folder : {&floorFolder, &cliFolder, &mcpFolder}) files::writeAtomically(folder->store(), bytes);

  // The warm server: started and initialised once, then timed call by call.
  const fs::path mcpStore = mcpFolder.store();
  bench::ChildProcess server(mcp, {}, &mcpStore, true);
  server.send(kInitialize);
  server.readLine();
  int callID = 2;

  std::map<std::string, std::function<double()>> cases;
  // The floors are whole processes too: the empty program, reading the store
  // or reading and rewriting it as a transaction does.
  cases["I/O floor (read, write a temporary, fsync, rename)"] = [&] {
    auto start = Clock::now();
    run(empty, {"write", floorFolder.store().string()}, emptyFolder.store());
    return millisecondsSince(start);
  };
  // A warm server starts nothing: its floor is the same I/O from this process.
  cases["I/O floor in this process"] = [&] {
    auto start = Clock::now();
    std::string read = files::readFile(floorFolder.store());
    files::writeAtomically(floorFolder.store(), read, "tmp");
    return millisecondsSince(start);
  };
  cases["read floor (read the file)"] = [&] {
    auto start = Clock::now();
    run(empty, {"read", floorFolder.store().string()}, emptyFolder.store());
    return millisecondsSince(start);
  };
  cases["CLI update (activity)"] = [&] {
    files::writeAtomically(cliFolder.store(), bytes);  // the same work every round, untimed
    auto start = Clock::now();
    run(cli, {"activity", "--run-id", bench::kBenchRunID, "--message", "Parser half done"}, cliFolder.store());
    return millisecondsSince(start);
  };
  cases["CLI read-only (get-plan)"] = [&] {
    auto start = Clock::now();
    run(cli, {"get-plan", "--plan-id", firstPlan}, cliFolder.store());
    return millisecondsSince(start);
  };
  cases["MCP tools/call update on a warm server (report_activity)"] = [&] {
    std::string call = activityCall(callID++);
    auto start = Clock::now();
    server.send(call);
    std::string reply = server.readLine();
    double elapsed = millisecondsSince(start);
    if (reply.find(R"("isError":false)") == std::string::npos) throw std::runtime_error(reply);
    return elapsed;
  };
  cases["start-up floor (empty C++ program, the core's shared libraries)"] = [&] {
    auto start = Clock::now();
    run(empty, {}, emptyFolder.store());
    return millisecondsSince(start);
  };
  cases["start-up marlowick --help"] = [&] {
    auto start = Clock::now();
    run(cli, {"--help"}, emptyFolder.store());
    return millisecondsSince(start);
  };
  cases["start-up marlowick-mcp to initialize"] = [&] {
    auto start = Clock::now();
    const fs::path store = emptyFolder.store();
    bench::ChildProcess child(mcp, {}, &store, true);
    child.send(kInitialize);
    child.readLine();
    child.closeInput();
    if (child.wait() != 0) throw std::runtime_error("marlowick-mcp failed");
    return millisecondsSince(start);
  };

  std::map<std::string, std::vector<double>> times;
  for (auto& [name, run] : cases) run();  // warm every cache once
  for (int round = 0; round < rounds; ++round) {
    for (auto& [name, run] : cases) times[name].push_back(run());
  }
  std::map<std::string, double> medians;
  std::printf("store: %.2f MB; medians of %d rounds\n", static_cast<double>(bytes.size()) / 1e6, rounds);
  for (auto& [name, values] : times) {
    medians[name] = median(values);
    std::printf("  %-66s %8.2f ms\n", name.c_str(), medians[name]);
  }
  auto ratio = [&](const char* what, const char* floor, const char* goal) {
    std::printf("%-40s %5.2fx of %s (goal %s)\n", what, medians.at(what) / medians.at(floor), floor, goal);
  };
  const char* io = "I/O floor (read, write a temporary, fsync, rename)";
  const char* start = "start-up floor (empty C++ program, the core's shared libraries)";
  ratio("CLI update (activity)", io, "<= 3x");
  ratio("CLI read-only (get-plan)", "read floor (read the file)", "<= 2x");
  ratio("CLI read-only (get-plan)", io, "-");
  ratio("MCP tools/call update on a warm server (report_activity)", "I/O floor in this process", "<= 2x");
  // The work beyond starting a process, against the floor's, for machines
  // where starting one is dear.
  auto beyondStart = [&](const char* command, const char* floor) {
    std::printf("%-40s %5.2fx of %s, start-up taken from both\n", command,
                (medians.at(command) - medians.at(start)) / (medians.at(floor) - medians.at(start)), floor);
  };
  beyondStart("CLI update (activity)", io);
  beyondStart("CLI read-only (get-plan)", "read floor (read the file)");
  ratio("start-up marlowick --help", start, "<= 1.2x");
  ratio("start-up marlowick-mcp to initialize", start, "<= 1.2x");
  return 0;
}

// Whole-process figures, timed from outside as a user or an agent client
// meets them: the real programs are spawned on a generated store, and each
// figure is set against a floor measured in the same run, interleaved round
// by round so that a busy machine weighs on both alike. The floors are plain
// C (floor/) that links nothing of ours. Beside each time stands the peak
// resident memory of the child (getrusage), medians of all rounds.
//
//   process_bench [rounds]           the 4.7 MB store (100 plans, 10,000 events)
//   process_bench --large [rounds]   a 215 MB store, for the memory figures
//   process_bench --refuse [rounds]  sparse files of 1 GiB in place of the
//                                    store, the watch state and --input, and
//                                    a 600 MB MCP line: each refused as too
//                                    large
//   process_bench --write FILE [--large]
//                                    writes the store, for perf and the like
//
// The programs are looked up beside this build's src/ folder; MARLOWICK_CLI
// and MARLOWICK_MCP override them. A goal that a median misses is marked
// MISSED. What a run writes goes into a private folder of its own in the
// temporary folder, removed when the run ends, Ctrl-C included.
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "ChildProcess.h"
#include "GeneratedStore.h"
#include "floor_io.h"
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

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Sample {
  double milliseconds = 0;
  double peakMegabytes = 0;  // 0: not measured
};

// Starts programs through the floor program, which times them and reads
// their peak memory (see floor/floor.c for why).
class Launcher {
 public:
  Launcher(fs::path floor, fs::path result) : floor_(std::move(floor)), result_(std::move(result)) {}

  // Runs a program to its end with its output on /dev/null, throwing when it
  // exits with another status than `status`; an expected failure's error
  // line goes there too.
  Sample run(const fs::path& program, std::vector<std::string> arguments, const fs::path& store, int status = 0) const {
    bench::ChildProcess child(floor_, measuring(program, std::move(arguments)), &store, false, status != 0);
    return finish(child, program, status);
  }

  // Starts a program with its standard input and output on pipes.
  std::unique_ptr<bench::ChildProcess> start(const fs::path& program, const fs::path& store,
                                             bool silenceErrors = false) const {
    return std::make_unique<bench::ChildProcess>(floor_, measuring(program, {}), &store, true, silenceErrors);
  }

  Sample finish(bench::ChildProcess& child, const fs::path& program, int expected = 0) const {
    int status = child.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
      throw std::runtime_error(program.string() + " exited with " + std::to_string(WEXITSTATUS(status)));
    }
    Sample sample;
    long peakKilobytes = 0;
    if (std::ifstream(result_) >> sample.milliseconds >> peakKilobytes) {
      sample.peakMegabytes = static_cast<double>(peakKilobytes) * 1024 / 1e6;
      return sample;
    }
    throw std::runtime_error("no measurement of " + program.string());
  }

  const fs::path& floor() const { return floor_; }

 private:
  std::vector<std::string> measuring(const fs::path& program, std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"measure", result_.string(), program.string()});
    return arguments;
  }

  fs::path floor_, result_;
};

// The run's own folder, made fresh and private: a fixed name in the shared
// temporary folder would meet another run's, or another user's.
class RunFolder {
 public:
  RunFolder() {
    std::string pattern = (fs::temp_directory_path() / "marlowick-process-bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
    path_ = pattern;
  }
  ~RunFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A folder of its own per figure, so that no figure's writes make another
// program's next transaction read a changed file.
struct Folder {
  fs::path path;
  Folder(const RunFolder& run, const std::string& name) : path(run.path() / name) { fs::create_directory(path); }
  fs::path store() const { return path / "store-v3.json"; }
};

// A signal that would end the run ends it between two measurements instead,
// so that the run's folder goes with it. Ctrl-C reaches the programs being
// measured too, which then fail the measurement at once.
volatile std::sig_atomic_t stopSignal = 0;

void stopSoon(int signal) { stopSignal = signal; }

void stopSoonOnSignals() {
  struct sigaction action {};
  action.sa_handler = stopSoon;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
}

struct Stopped {};

constexpr const char* kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                                    "\n";

std::string activityCall(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"report_activity","arguments":{"runID":")" + bench::kBenchRunID +
         R"(","message":"Parser half done"}}})" + "\n";
}

// The peak resident memory of a running process, from /proc.
double peakMegabytesOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) * 1024 / 1e6;
  }
  return 0;
}

// A time goal: against the figure's floor, or a plain time; 0 is none.
struct TimeGoal {
  double ratio = 0;
  double stretchRatio = 0;
  double underMilliseconds = 0;

  // As the table shows it, each part that `time` misses marked.
  std::string describe(double time, double floorTime) const {
    char text[96] = "";
    auto missed = [](bool met) { return met ? "" : " MISSED"; };
    if (ratio > 0 && stretchRatio > 0) {
      std::snprintf(text, sizeof text, "<= %gx%s (stretch %gx%s)", ratio, missed(time <= ratio * floorTime),
                    stretchRatio, missed(time <= stretchRatio * floorTime));
    } else if (ratio > 0) {
      std::snprintf(text, sizeof text, "<= %gx%s", ratio, missed(time <= ratio * floorTime));
    } else if (underMilliseconds > 0) {
      std::snprintf(text, sizeof text, "< %g s%s", underMilliseconds / 1000, missed(time < underMilliseconds));
    }
    return text;
  }
};

TimeGoal atMost(double ratio, double stretchRatio = 0) { return {ratio, stretchRatio, 0}; }
TimeGoal under(double milliseconds) { return {0, 0, milliseconds}; }

struct Figure {
  std::string name;
  std::function<Sample()> measure;
  std::string floor;  // empty for a floor itself
  TimeGoal goal;
  double memoryGoalMegabytes = 0;
};

Figure floorFigure(std::string name, std::function<Sample()> measure) {
  return {std::move(name), std::move(measure), "", {}, 0};
}

// Every figure is measured once to warm the caches, then once a round in
// turn; the table shows the medians.
void measure(std::vector<Figure>& figures, int rounds, const char* title) {
  std::map<std::string, std::vector<double>> times, peaks;
  auto measureOnce = [](Figure& figure) {
    if (stopSignal) throw Stopped();
    return figure.measure();
  };
  for (Figure& figure : figures) measureOnce(figure);
  for (int round = 0; round < rounds; ++round) {
    for (Figure& figure : figures) {
      Sample sample = measureOnce(figure);
      times[figure.name].push_back(sample.milliseconds);
      peaks[figure.name].push_back(sample.peakMegabytes);
    }
  }
  std::printf("%s; medians of %d rounds\n", title, rounds);
  std::printf("  %-44s %9s %9s  %-9s %8s\n", "figure", "time", "peak", "ratio", "goal");
  for (const Figure& figure : figures) {
    double time = median(times[figure.name]), peak = median(peaks[figure.name]);
    char memory[32] = "-";
    if (peak > 0) std::snprintf(memory, sizeof memory, "%.1f MB", peak);
    std::string ratio = "floor", goal;
    if (!figure.floor.empty()) {
      const double floorTime = median(times[figure.floor]);
      char text[32];
      std::snprintf(text, sizeof text, "%.2fx", time / floorTime);
      ratio = text;
      goal = figure.goal.describe(time, floorTime);
    }
    if (figure.memoryGoalMegabytes > 0) {
      char text[64];
      std::snprintf(text, sizeof text, "%speak <= %.1f MB%s", goal.empty() ? "" : ", ", figure.memoryGoalMegabytes,
                    peak <= figure.memoryGoalMegabytes ? "" : " MISSED");
      goal += text;
    }
    std::printf("  %-44s %6.2f ms %9s  %-9s %s\n", figure.name.c_str(), time, memory, ratio.c_str(), goal.c_str());
  }
}

struct Programs {
  fs::path cli, mcp, floor;
  Launcher launcher;
};

Programs findPrograms(const RunFolder& run) {
  fs::path floor = fs::read_symlink("/proc/self/exe").parent_path() / "floor";
  return {program("MARLOWICK_CLI", buildFolder() / "src" / "marlowick"),
          program("MARLOWICK_MCP", buildFolder() / "src" / "marlowick-mcp"), floor,
          Launcher(floor, run.path() / "measure")};
}

int benchSmallStore(const RunFolder& run, int rounds) {
  const Programs programs = findPrograms(run);
  StoreSnapshot generated = bench::generateStore(100, 20, 10000);
  const std::string bytes = json::encode(generated, json::JsonStyle::store());
  const double storeMegabytes = static_cast<double>(bytes.size()) / 1e6;
  const std::string firstPlan = generated.plans.front().id;
  Folder floorFolder(run, "floor"), cliFolder(run, "cli"), mcpFolder(run, "mcp"), emptyFolder(run, "empty");
  for (const Folder* folder : {&floorFolder, &cliFolder, &mcpFolder}) files::writeAtomically(folder->store(), bytes);
  const fs::path store = cliFolder.store(), empty = emptyFolder.store(), floorStore = floorFolder.store();

  // The warm server: started and initialised once, then timed call by call.
  const fs::path mcpStore = mcpFolder.store();
  bench::ChildProcess server(programs.mcp, {}, &mcpStore, true);
  server.send(kInitialize);
  server.readLine();
  int callID = 2;

  const char* start = "start floor (C: start, exit)";
  const char* read = "read floor (C: read the file, one malloc)";
  const char* io = "I/O floor (C: read, write, fsync, rename)";
  const char* inProcess = "in-process I/O floor (the same C)";
  const double readMemory = storeMegabytes + 8;
  auto cli = [&](std::vector<std::string> arguments, const fs::path& at) {
    return [&, arguments, at] { return programs.launcher.run(programs.cli, arguments, at); };
  };
  // An update finds the same store every round, rewritten untimed.
  auto update = [&](std::vector<std::string> arguments) {
    return [&, arguments] {
      files::writeAtomically(store, bytes);
      return programs.launcher.run(programs.cli, arguments, store);
    };
  };
  std::vector<Figure> figures = {
      floorFigure(start, [&] { return programs.launcher.run(programs.floor, {}, empty); }),
      {"marlowick help, empty store", cli({"help"}, empty), start, atMost(2), 0},
      {"marlowick-mcp to initialize",
       [&] {
         auto child = programs.launcher.start(programs.mcp, empty);
         child->send(kInitialize);
         child->readLine();
         child->closeInput();
         return programs.launcher.finish(*child, programs.mcp);
       },
       start, atMost(2), 0},
      floorFigure(read,
                  [&] {
                    return programs.launcher.run(programs.floor, {"read", floorStore.string()}, empty);
                  }),
      {"get-plan", cli({"get-plan", "--plan-id", firstPlan}, store), read, atMost(2), readMemory},
      {"list-local-plans", cli({"list-local-plans"}, store), read, atMost(2), readMemory},
      {"watch-status", cli({"watch-status"}, store), read, atMost(2), readMemory},
      floorFigure(io,
                  [&] {
                    return programs.launcher.run(programs.floor, {"update", floorStore.string()}, empty);
                  }),
      {"activity", update({"activity", "--run-id", bench::kBenchRunID, "--message", "Parser half done"}), io,
       atMost(3, 2), 0},
      {"update-task",
       update({"update-task", "--run-id", bench::kBenchRunID, "--todo-id", "T1", "--status", "in_progress",
               "--expected-todo-revision", "3"}),
       io, atMost(3, 2), 0},
      floorFigure(inProcess,
                  [&] {
                    auto begin = Clock::now();
                    if (floor_update(floorStore.c_str()) != 0) throw std::runtime_error("the in-process floor failed");
                    return Sample{millisecondsSince(begin)};
                  }),
      {"warm marlowick-mcp update (report_activity)",
       [&] {
         std::string call = activityCall(callID++);
         auto begin = Clock::now();
         server.send(call);
         std::string reply = server.readLine();
         double elapsed = millisecondsSince(begin);
         if (reply.find(R"("isError":false)") == std::string::npos) throw std::runtime_error(reply);
         return Sample{elapsed};
       },
       inProcess, atMost(2), 0},
  };
  char title[128];
  std::snprintf(title, sizeof title, "store: %.2f MB (100 plans, 10,000 events)", storeMegabytes);
  measure(figures, rounds, title);
  std::printf("  the warm server's peak after %d calls: %.1f MB\n", callID - 2, peakMegabytesOf(server.pid()));
  return 0;
}

std::string smallStore() { return json::encode(bench::generateStore(100, 20, 10000), json::JsonStyle::store()); }

// As large as a long-used store: 4,600 plans and 460,000 events, 215 MB.
std::string largeStore() { return json::encode(bench::generateStore(4600, 20, 460000), json::JsonStyle::store()); }

// The memory figures on the large store.
int benchLargeStore(const RunFolder& run, int rounds) {
  const Programs programs = findPrograms(run);
  std::printf("generating the large store...\n");
  std::fflush(stdout);
  std::string bytes = largeStore();
  const double storeMegabytes = static_cast<double>(bytes.size()) / 1e6;
  Folder floorFolder(run, "floor"), cliFolder(run, "cli"), emptyFolder(run, "empty");
  files::writeAtomically(floorFolder.store(), bytes);
  files::writeAtomically(cliFolder.store(), bytes);
  const fs::path store = cliFolder.store(), empty = emptyFolder.store(), floorStore = floorFolder.store();

  const char* read = "read floor (C: read the file, one malloc)";
  const char* io = "I/O floor (C: read, write, fsync, rename)";
  std::vector<Figure> figures = {
      floorFigure(read,
                  [&] {
                    return programs.launcher.run(programs.floor, {"read", floorStore.string()}, empty);
                  }),
      {"list-local-plans",
       [&] { return programs.launcher.run(programs.cli, {"list-local-plans"}, store); },
       read,
       {},
       1.5 * storeMegabytes},
      floorFigure(io,
                  [&] {
                    return programs.launcher.run(programs.floor, {"update", floorStore.string()}, empty);
                  }),
      {"activity",
       [&] {
         return programs.launcher.run(
             programs.cli, {"activity", "--run-id", bench::kBenchRunID, "--message", "Parser half done"}, store);
       },
       io,
       {},
       3 * storeMegabytes},
      {"snapshot",
       [&] { return programs.launcher.run(programs.cli, {"snapshot"}, store); },
       read,
       {},
       3 * storeMegabytes},
  };
  char title[128];
  std::snprintf(title, sizeof title, "store: %.1f MB (4,600 plans, 460,000 events)", storeMegabytes);
  bytes = {};
  measure(figures, rounds, title);
  return 0;
}

// Refusals of files far over their readers' limit: sparse, so that only a
// program that reads them pays for their size.
int benchRefusals(const RunFolder& run, int rounds) {
  const Programs programs = findPrograms(run);
  Folder storeFolder(run, "store"), watchFolder(run, "watch"), emptyFolder(run, "empty");
  const fs::path sparseStore = storeFolder.store(), watchStore = watchFolder.store(), empty = emptyFolder.store();
  const fs::path watchState = watchFolder.path / "store-v3.watchers.json", input = emptyFolder.path / "input.json";
  constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
  for (const fs::path& file : {sparseStore, watchState, input}) {
    std::ofstream{file};
    fs::resize_file(file, kGiB);
  }
  const char* start = "start floor (C: start, exit)";
  auto refused = [&](std::vector<std::string> arguments, const fs::path& at) {
    return [&, arguments, at] { return programs.launcher.run(programs.cli, arguments, at, 1); };
  };
  // The server leaves one byte past its limit, and the writes after that fail.
  std::signal(SIGPIPE, SIG_IGN);
  auto endlessLine = [&] {
    auto server = programs.launcher.start(programs.mcp, empty, true);
    const std::string piece(1'000'000, 'a');
    try {
      for (int i = 0; i < 600; ++i) server->send(piece);
    } catch (const std::runtime_error&) {
    }
    server->closeInput();
    return programs.launcher.finish(*server, programs.mcp, 1);
  };
  std::vector<Figure> figures = {
      floorFigure(start, [&] { return programs.launcher.run(programs.floor, {}, empty); }),
      {"snapshot, 1 GiB sparse store", refused({"snapshot"}, sparseStore), start, under(1000), 50},
      {"watch-status, 1 GiB sparse watch state", refused({"watch-status"}, watchStore), start, under(1000), 50},
      {"register-local-plan --input, 1 GiB sparse", refused({"register-local-plan", "--input", input.string()}, empty),
       start, under(1000), 50},
      {"marlowick-mcp, a 600 MB line without end", endlessLine, start, {}, 600},
  };
  measure(figures, rounds, "refusals of 1 GiB sparse files and a 600 MB line");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--write") == 0) {
    bool large = argc > 3 && std::strcmp(argv[3], "--large") == 0;
    files::writeAtomically(argv[2], large ? largeStore() : smallStore());
    return 0;
  }
  bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
  bool refuse = argc > 1 && std::strcmp(argv[1], "--refuse") == 0;
  const char* rounds = argc > 1 + (large || refuse) ? argv[1 + (large || refuse)] : nullptr;
  stopSoonOnSignals();
  try {
    const RunFolder run;
    if (large) return benchLargeStore(run, rounds ? std::max(1, std::atoi(rounds)) : 3);
    if (refuse) return benchRefusals(run, rounds ? std::max(1, std::atoi(rounds)) : 10);
    return benchSmallStore(run, rounds ? std::max(1, std::atoi(rounds)) : 40);
  } catch (const Stopped&) {
  } catch (const std::exception& error) {
    // A program that the signal ended fails its measurement: the signal is the news.
    if (!stopSignal) {
      std::fprintf(stderr, "process_bench: %s\n", error.what());
      return 1;
    }
  }
  // The run's folder is gone; the run ends as the signal would have ended it.
  std::signal(stopSignal, SIG_DFL);
  std::raise(stopSignal);
  return 1;
}

// The fake GitHub CLI of tests/fakes/gh in a temporary folder of its own:
// canned answers in, recorded calls out.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Crypto.h"

namespace marlowick::testing {

class FakeGh {
 public:
  struct Answer {
    std::string out;
    std::string err;
    int exit = 0;
    std::optional<std::string> sleep;  // seconds, or "hang"
    bool ignoreTerm = false;
    bool stubborn = false;  // catches SIGINT, SIGTERM, SIGHUP and SIGQUIT, and goes on
    std::string script;     // bash, run before answering
  };

  static Answer prints(std::string out, std::string err = {}) {
    Answer answer;
    answer.out = std::move(out);
    answer.err = std::move(err);
    return answer;
  }
  static Answer fails(int exit = 1, std::string out = {}, std::string err = {}) {
    Answer answer = prints(std::move(out), std::move(err));
    answer.exit = exit;
    return answer;
  }
  static Answer hangs(bool ignoreTerm = false) {
    Answer answer;
    answer.sleep = "hang";
    answer.ignoreTerm = ignoreTerm;
    return answer;
  }
  // Hangs until SIGKILL, recording the other signals that reach it.
  static Answer hangsStubbornly() {
    Answer answer = hangs();
    answer.stubborn = true;
    return answer;
  }
  // Runs `script` (bash) before printing `out`.
  static Answer runsThenPrints(std::string script, std::string out) {
    Answer answer = prints(std::move(out));
    answer.script = std::move(script);
    return answer;
  }
  // Sends `signal` ("INT", "TERM"...) to the program that started it and,
  // once the program has passed it on to gh's group, goes on as a gh that
  // ignores it would: it prints `out` and exits 0. The signal comes as gh
  // finishes its work.
  static Answer signalsItsCallerThenPrints(const std::string& signal, std::string out) {
    Answer answer = runsThenPrints("kill -" + signal + " \"$FAKE_GH_CALLER\"; sleep 60", std::move(out));
    answer.stubborn = true;
    return answer;
  }
  // Sends `signal` to the program that started it and, once the program has
  // taken it (nothing is pending there any more), prints `out` and exits 0:
  // for a program that lets the first signal wait for gh.
  static Answer signalsItsCallerAndPrints(const std::string& signal, std::string out) {
    return runsThenPrints("kill -" + signal +
                              " \"$FAKE_GH_CALLER\"\n"
                              "pending() {\n"
                              "  local key mask\n"
                              "  while read -r key mask; do\n"
                              "    case $key in SigPnd: | ShdPnd:) [[ $mask == *[1-9a-f]* ]] && return 0 ;; esac\n"
                              "  done <\"/proc/$FAKE_GH_CALLER/status\"\n"
                              "  return 1\n"
                              "}\n"
                              "while pending; do sleep 0.01; done\n",
                          std::move(out));
  }
  // Writes the line "ready" to `ready`, then prints `out` once `go` exists.
  static Answer printsOnceToldTo(const std::filesystem::path& ready, const std::filesystem::path& go, std::string out) {
    return runsThenPrints(
        "echo ready >'" + ready.string() + "'; until [ -e '" + go.string() + "' ]; do sleep 0.05; done",
        std::move(out));
  }

  struct Call {
    std::vector<std::string> args;
    std::string stdinText;
    std::string stdinSource;
    std::string stdoutSource;
    std::string stdoutMode;
    std::optional<std::string> input;  // the file after --input or --body-file
    std::optional<std::string> inputMode;
    int pid = 0;          // 0 when it was killed before it got that far
    bool ready = false;   // a "sleep" answer had begun to wait
    std::string signals;  // what a stubborn answer caught, a name a line
  };

  FakeGh() : root_(std::filesystem::temp_directory_path() / ("marlowick-fake-gh-" + crypto::newUUID())) {
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "state" / "responses");
    std::filesystem::copy_file(FAKE_GH, executable());
    std::filesystem::permissions(executable(), std::filesystem::perms::owner_all);
  }
  ~FakeGh() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeGh(const FakeGh&) = delete;
  FakeGh& operator=(const FakeGh&) = delete;

  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path executable() const { return bin() / "gh"; }

  // The answer of call `number` (from 1); calls without one get the default.
  void answer(int number, const Answer& answer) const { write(std::to_string(number), answer); }
  void answerEveryCall(const Answer& answer) const { write("default", answer); }

  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (int number = 1;; ++number) {
      auto folder = root_ / "state" / "calls" / std::to_string(number);
      if (!std::filesystem::exists(folder / "args")) break;
      Call call;
      std::string args = read(folder / "args").value_or("");
      for (std::size_t start = 0; start < args.size();) {
        std::size_t end = args.find('\0', start);
        call.args.push_back(args.substr(start, end - start));
        start = end + 1;
      }
      call.stdinText = read(folder / "stdin").value_or("");
      call.stdinSource = line(folder / "stdin-source");
      call.stdoutSource = line(folder / "stdout-source");
      call.stdoutMode = line(folder / "stdout-mode");
      call.input = read(folder / "input");
      if (call.input) call.inputMode = line(folder / "input-mode");
      std::string pid = line(folder / "pid");
      call.pid = pid.empty() ? 0 : std::stoi(pid);
      call.ready = std::filesystem::exists(folder / "ready");
      call.signals = read(folder / "signals").value_or("");
      out.push_back(std::move(call));
    }
    return out;
  }

  // Where call `number` (from 1) writes the line "ready" once it has begun to
  // wait; see testing::readyLine.
  std::filesystem::path readyFile(int number) const {
    return root_ / "state" / "calls" / std::to_string(number) / "ready";
  }

  // The calls that asked GitHub to create something.
  int posts() const {
    int count = 0;
    for (const auto& args : argumentLists()) count += std::find(args.begin(), args.end(), "POST") != args.end();
    return count;
  }

  std::vector<std::vector<std::string>> argumentLists() const {
    std::vector<std::vector<std::string>> out;
    for (const Call& call : calls()) out.push_back(call.args);
    return out;
  }

 private:
  void write(const std::string& name, const Answer& answer) const {
    auto folder = root_ / "state" / "responses" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "stdout", std::ios::binary) << answer.out;
    std::ofstream(folder / "stderr", std::ios::binary) << answer.err;
    std::ofstream(folder / "exit") << answer.exit;
    if (answer.sleep) std::ofstream(folder / "sleep") << *answer.sleep;
    if (answer.ignoreTerm) std::ofstream(folder / "ignore-term");
    if (answer.stubborn) std::ofstream(folder / "stubborn");
    if (!answer.script.empty()) std::ofstream(folder / "run") << answer.script;
  }

  static std::optional<std::string> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string line(const std::filesystem::path& path) {
    std::string text = read(path).value_or("");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::filesystem::path root_;
};

}  // namespace marlowick::testing

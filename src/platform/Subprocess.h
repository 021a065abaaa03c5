#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marlowick::platform {

class SignalHold;

// Every child process this system starts. The child gets an argument vector
// (never a shell), the caller's environment and working folder, default
// signal dispositions with an empty mask, and no descriptor but its three
// standard streams. It is always reaped before run() returns or throws.
class Subprocess {
 public:
  enum class Output {
    null,           // the null device
    pipe,           // collected through a pipe
    temporaryFile,  // a new 0600 file in the temporary folder, read back and removed
  };
  enum class Errors {
    null,    // the null device
    joined,  // wherever standard output goes
  };

  struct Timeout {
    std::chrono::milliseconds wait;   // from the start until SIGTERM
    std::chrono::milliseconds grace;  // from SIGTERM, or a passed-on signal, until SIGKILL
  };

  struct Options {
    // Fed to the child's standard input; without it the child reads /dev/null,
    // so it can never consume its parent's own input.
    std::optional<std::string> input;
    Output output = Output::null;
    // Output::temporaryFile: the file's name inside the temporary folder.
    std::string temporaryName;
    Errors errors = Errors::null;
    // Without one, the child runs as long as it likes. With one, it is
    // interruptible (below), and the time-out signals its whole group: what
    // it started ends with it.
    std::optional<Timeout> timeout;
    // The child leads a process group of its own. A terminal's Ctrl-C no
    // longer reaches that group, so SIGINT, SIGTERM, SIGHUP and SIGQUIT that
    // would end this process meanwhile are passed on to it; see Interrupted.
    // A time-out implies it.
    bool interruptible = false;
    // The hold the caller runs under, if any; it implies interruptible, and
    // what it holds back is passed on as well. A signal it held back before
    // the child would start throws Interrupted, and the child never starts.
    // A child that succeeds although a held signal came gives its result, and
    // the signal stays held for the hold's release(): the caller records what
    // the child did before the program ends.
    const SignalHold* hold = nullptr;
    // With a hold, for a child whose end would lose what it makes (an issue
    // being created): the first signal that the hold keeps back is not passed
    // on. The child runs on, this is told the signal, and the signal stays
    // held for the hold's release() whatever the child's result, which run()
    // returns. A second signal ends the child's group at once (SIGKILL), and
    // run() throws Interrupted with the first.
    std::function<void(int signal)> firstSignalWaits;
    // Set to true once the child is started: a caller learns whether a
    // request can have gone out, whatever run() throws.
    bool* started = nullptr;
  };

  struct Result {
    bool timedOut = false;  // it outlived the time-out and was told to end
    int exitStatus = -1;    // when it exited on its own, else -1
    int signal = 0;         // the signal that ended it, else 0
    std::string output;     // Output::pipe and Output::temporaryFile

    bool succeeded() const { return !timedOut && exitStatus == 0; }
  };

  // Thrown by SignalHold::release() for a signal held back, and by run()
  // when a passed-on signal came: the child was waited for
  // (for the time-out's grace, or 2 s without a time-out; a second signal
  // ends the wait), then killed with what it left in its group, and its
  // temporary file removed. Deliberately not a std::exception, so that no
  // handler on the way turns it into an error message; a flow that holds
  // store state catches it to release that state as its failure would, and
  // throws it on. The program's edge lets the stack unwind, so that every
  // caller's temporary file goes too, and then calls endProcess().
  struct Interrupted {
    int signal;
    // "Interrupted by SIGINT", for what a flow records of it.
    std::string description() const;
    // Ends this process by the signal's default action, so that its parent
    // sees the status a shell expects (killed by that signal, 128 + signal).
    [[noreturn]] void endProcess() const;
  };

  // Throws std::system_error when the child cannot be started (the file is
  // missing, not executable, a folder...) or the temporary file cannot be
  // created; nothing is left running then. Throws Interrupted as above.
  static Result run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const Options& options);
};

}  // namespace marlowick::platform

#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlowick::platform {
class SignalHold;
}

namespace marlowick::GitHubSync {

// How long one gh run may take: the wait for its exit, then after SIGTERM a
// grace period before SIGKILL. Tests shorten them. A flow that holds
// something outside the program runs gh under its signal hold (see
// platform::Subprocess::Options).
struct RunLimits {
  std::chrono::milliseconds wait{20'000};
  std::chrono::milliseconds grace{2'000};
  const platform::SignalHold* hold = nullptr;
  // Set to true once gh is started: a flow that claimed a request learns
  // whether it can have reached GitHub.
  bool* started = nullptr;
};

// Runs gh with the argument vector and returns its whole standard output,
// which goes to a private (0600) temporary file "quorin-gh-<UUID>" that is
// removed afterwards; standard input is /dev/null and standard error the
// null device. Throws StoreError::conflict "GitHub timed out; progress is
// saved locally" after the time-out (the child is killed and reaped) and
// "GitHub request failed; check gh authentication/network and retry" for a
// non-zero exit; platform errors and an interruption pass through.
std::string command(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const RunLimits& limits = {});

// The first executable "gh" of the integration's lookup, if any.
std::optional<std::filesystem::path> findGh();

namespace detail {

// The two variants of one gh run.
struct RunnerVariant {
  std::string_view filePrefix;  // the temporary file: prefix + UUID + suffix
  std::string_view fileSuffix;
  std::string_view timeoutMessage;
  std::string_view failureMessage;
};

inline constexpr RunnerVariant kCommand{"quorin-gh-", "", "GitHub timed out; progress is saved locally",
                                        "GitHub request failed; check gh authentication/network and retry"};

// The status query's own lookup: PATH, then /opt/homebrew/bin,
// /usr/local/bin and /usr/bin.
std::optional<std::filesystem::path> findStatusGh();

// One run of gh with its output in a private temporary file; see command().
std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const RunnerVariant& variant, const RunLimits& limits);

// A member of a GitHub answer when it is a JSON string.
std::optional<std::string> text(const boost::json::object& object, std::string_view key);

// What `gh api --paginate` prints for a list: each page's JSON array, one
// after another (a single merged array on newer gh). Every page must be an
// array of objects; throws StoreError::conflict(unexpected) otherwise, also
// for output without any page, and the parser's error for invalid JSON.
std::vector<boost::json::object> pagedObjects(std::string_view output, std::string_view unexpected);

// The text "html_url" of gh's answer to a creating request: the parser's
// error for invalid JSON, StoreError::conflict(missingURL) for valid JSON
// without one.
std::string htmlURL(std::string_view answer, std::string_view missingURL);

// Writes `payload` to a private (0600) file "<prefix><UUID>.json" in the
// temporary folder, runs gh with "--input" and its path appended, removes the
// file, and returns the answer's text "html_url"; valid JSON without one
// throws StoreError::conflict(missingURL).
std::string post(const std::filesystem::path& executable, std::vector<std::string> arguments,
                 const boost::json::object& payload, std::string_view prefix, std::string_view missingURL,
                 const RunLimits& limits);

}  // namespace detail

}  // namespace marlowick::GitHubSync

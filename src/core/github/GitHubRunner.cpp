/*
 * Runs gh as a child process and reads its JSON answers. run() sends standard output to a uniquely
 * named temporary file, applies the wait and grace limits and the signal hold, and turns a
 * time-out or failed exit into StoreError::conflict with the variant's messages. text() picks
 * string members, and pagedObjects() reads --paginate output page by page. post() writes a payload
 * to an --input file that is removed on scope exit and returns the created item's html_url.
 */
#include "core/github/GitHubRunner.h"

#include <boost/json/stream_parser.hpp>
#include <cstdlib>
#include <system_error>

#include "core/model/StoreError.h"
#include "core/sessions/AgentSetup.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Subprocess.h"

namespace marlowick::GitHubSync {

namespace fs = std::filesystem;

namespace {

// Removes a temporary file when the step that made it ends, however it ends.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
  // Removal errors go into the error code, so the destructor never throws during unwinding, and a
  // missing file is no failure.
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // Copying is deleted so that one file is never removed twice or early by a copy's destructor.
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  fs::path path_;
};

// Only the four whitespace characters that JSON allows between values; they separate pages.
bool isJSONWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string command(const fs::path& executable, const std::vector<std::string>& arguments, const RunLimits& limits) {
  return detail::run(executable, arguments, detail::kCommand, limits);
}

std::optional<fs::path> findGh() { return AgentSetup::executable("gh"); }

namespace detail {

std::optional<fs::path> findStatusGh() {
  const char* path = std::getenv("PATH");
  std::vector<fs::path> folders = AgentSetup::pathFolders(path ? std::optional<std::string_view>(path) : std::nullopt);
  // The fixed folders are appended after the PATH folders, so a gh on PATH is found first.
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) folders.emplace_back(fixed);
  return AgentSetup::firstExecutable("gh", folders);
}

std::string run(const fs::path& executable, const std::vector<std::string>& arguments, const RunnerVariant& variant,
                const RunLimits& limits) {
  platform::Subprocess::Options options;
  options.output = platform::Subprocess::Output::temporaryFile;
  // The UUID keeps the names of concurrent runs from colliding.
  options.temporaryName = std::string(variant.filePrefix) + crypto::newUUID() + std::string(variant.fileSuffix);
  options.timeout = platform::Subprocess::Timeout{limits.wait, limits.grace};
  options.hold = limits.hold;
  options.started = limits.started;
  platform::Subprocess::Result result = platform::Subprocess::run(executable, arguments, options);
  // A time-out is checked before success, so it gets its own message rather than the failure one.
  if (result.timedOut) throw StoreError::conflict(std::string(variant.timeoutMessage));
  if (!result.succeeded()) throw StoreError::conflict(std::string(variant.failureMessage));
  return std::move(result.output);
}

std::optional<std::string> text(const boost::json::object& object, std::string_view key) {
  const auto* member = object.if_contains(key);
  // A member that is a number, null or object counts as absent.
  if (!member || !member->is_string()) return std::nullopt;
  return std::string(member->get_string());
}

std::vector<boost::json::object> pagedObjects(std::string_view output, std::string_view unexpected) {
  std::vector<boost::json::object> objects;
  bool anyPage = false;
  boost::json::stream_parser parser;
  std::size_t at = 0;
  while (true) {
    while (at < output.size() && isJSONWhitespace(output[at])) ++at;
    // Output that is only whitespace ends the loop with no page and reaches the conflict below.
    if (at == output.size()) break;
    // reset() prepares a fresh value for each page.
    parser.reset();
    boost::system::error_code error;
    // write_some stops after one complete value and returns the bytes it used, so "[{..}]\n[{..}]"
    // is read as two pages and their objects are joined in order.
    at += parser.write_some(output.data() + at, output.size() - at, error);
    // A value that write_some cannot tell is complete, such as one cut off at the end of the
    // output, is settled by finish(), which reports the error.
    if (!error && !parser.done()) parser.finish(error);
    if (error) throw json::DecodeError("GitHub answer is not valid JSON: " + error.message());
    boost::json::value page = parser.release();
    if (!page.is_array()) throw StoreError::conflict(std::string(unexpected));
    anyPage = true;
    for (boost::json::value& item : page.get_array()) {
      if (!item.is_object()) throw StoreError::conflict(std::string(unexpected));
      objects.push_back(std::move(item.get_object()));
    }
  }
  // "[]" counts as a page and gives an empty result; only output with no value at all is refused.
  if (!anyPage) throw StoreError::conflict(std::string(unexpected));
  return objects;
}

std::string post(const fs::path& executable, std::vector<std::string> arguments, const boost::json::object& payload,
                 std::string_view prefix, std::string_view missingURL, const RunLimits& limits) {
  fs::path input = fs::temp_directory_path() / (std::string(prefix) + crypto::newUUID() + ".json");
  // Declared before the write, so the file is removed even when writing or the gh run throws.
  RemovedAtEnd removed(input);
  files::writeAtomically(input, json::encode(boost::json::value(payload), json::JsonStyle::mcp()));
  arguments.push_back("--input");
  arguments.push_back(input.string());
  return htmlURL(command(executable, arguments, limits), missingURL);
}

std::string htmlURL(std::string_view answer, std::string_view missingURL) {
  boost::json::value parsed = json::parse(answer);
  if (const auto* object = parsed.if_object()) {
    if (std::optional<std::string> url = text(*object, "html_url")) return *url;
  }
  // Reached for a non-object answer or one whose "html_url" is missing or not a string.
  throw StoreError::conflict(std::string(missingURL));
}

}  // namespace detail

}  // namespace marlowick::GitHubSync

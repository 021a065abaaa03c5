// MCP message lines through the server's own loop and dispatcher, on a
// temporary store that starts every input from the same small sample. Every
// reply must be one line of JSON: a JSON-RPC answer with a result or an error.
// Two sample transcripts lie in a folder that the input names by a
// placeholder (fuzz::kTranscripts), so that the watch tools can link them.
//
// Nothing here may reach GitHub or start a program: PATH names an empty
// folder, HOME, XDG_DATA_HOME, TMPDIR and MARLOWICK_STORE point into the
// private scratch folder, and, since gh is also looked for in fixed folders
// such as /usr/bin, this program's own posix_spawn and exec functions refuse
// every start, so the tools that would run gh meet a spawn error instead.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/SessionWatch.h"
#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"
#include "mcp/McpServer.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "support/SampleStore.h"
#include "support/Scratch.h"

extern "C" {
int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                char* const[]) {
  return EPERM;
}
int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                 char* const[]) {
  return EPERM;
}
int execve(const char*, char* const[], char* const[]) {
  errno = EPERM;
  return -1;
}
int execv(const char*, char* const[]) {
  errno = EPERM;
  return -1;
}
int execvp(const char*, char* const[]) {
  errno = EPERM;
  return -1;
}
}

namespace {

using namespace marlowick;
namespace fs = std::filesystem;

constexpr const char* kTarget = "mcp_message";

struct Server {
  std::string transcripts;
  fs::path storeURL;
  fs::path watchers;
  std::string sample;
  int input = -1;
  int output = -1;
  QuorinStore* store = nullptr;
};

Server* server;

int memoryFile(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) fuzz::fail(kTarget, "memfd_create failed");
  return fd;
}

void rewind(int fd, std::string_view bytes) {
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    fuzz::fail(kTarget, "cannot reset a memory file");
  }
}

std::string contents(int fd) {
  std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    fuzz::fail(kTarget, "cannot read the replies back");
  }
  return bytes;
}

// The IDs of the requests that must be answered, in order: the loop reads
// lines up to the first that is a list or not a JSON object at all, or whose
// "id" cannot be written back, and answers those with an "id" and a string
// "method" other than the one notification it knows.
std::vector<boost::json::value> expectedIDs(std::string_view input) {
  std::vector<boost::json::value> ids;
  while (!input.empty()) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    boost::json::value message;
    try {
      message = json::parse(line);
    } catch (const json::DecodeError&) {
      break;
    }
    const boost::json::object* object = message.if_object();
    if (!object) break;
    const boost::json::value* method = object->if_contains("method");
    if (!method || !method->is_string() || method->get_string() == "notifications/initialized") continue;
    if (const boost::json::value* id = object->if_contains("id")) {
      try {
        MarlowickMCP::serialise(*id);
      } catch (const json::EncodeError&) {
        break;  // the server ends at this request
      }
      ids.push_back(*id);
    }
  }
  return ids;
}

// An ID as the server writes it back, so that one JSON value has one text:
// 1.0 and 1 are one number, and so are -0.0 and 0, since the "-0" written for
// the first reads back as the integer 0.
std::string idText(const boost::json::value& id) {
  std::string text = MarlowickMCP::serialise(id);
  return text == "-0" ? "0" : text;
}

void checkReply(std::string_view line, const boost::json::value& id) {
  boost::json::value reply;
  try {
    reply = json::parse(line);
  } catch (const json::DecodeError& error) {
    fuzz::fail(kTarget, "a reply that is not JSON: " + std::string(line));
  }
  const boost::json::object* object = reply.if_object();
  if (!object || object->size() != 3 || !object->contains("id") || object->at("jsonrpc") != "2.0" ||
      object->contains("result") == object->contains("error")) {
    fuzz::fail(kTarget, "a reply that is not a JSON-RPC answer: " + std::string(line));
  }
  if (idText(object->at("id")) != idText(id)) {
    fuzz::fail(kTarget, "a reply to another request: " + std::string(line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path& scratch = fuzz::scratchFolder();
  for (const char* folder : {"bin", "home", "data", "tmp", "store"}) fs::create_directories(scratch / folder);
  ::setenv("PATH", (scratch / "bin").c_str(), 1);
  ::setenv("HOME", (scratch / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  ::setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
  server = new Server;
  server->transcripts = (scratch / "transcripts").string();
  fs::create_directories(server->transcripts);
  fuzz::replaceFile(fs::path(server->transcripts) / fuzz::kCodexTranscript,
                    R"({"type":"session_meta","timestamp":"2023-11-14T22:13:20Z","payload":{"id":"session-1"}})"
                    "\n");
  fuzz::replaceFile(fs::path(server->transcripts) / fuzz::kClaudeTranscript,
                    R"({"type":"user","sessionId":"session-2","agentId":"agent-a","timestamp":"2023-11-14T22:13:20Z"})"
                    "\n");
  server->storeURL = scratch / "store" / "store-v3.json";
  ::setenv("MARLOWICK_STORE", server->storeURL.c_str(), 1);
  server->watchers = SessionWatcher::defaultStateURL(server->storeURL);
  server->sample = fuzz::storeText(fuzz::sampleSnapshot());
  server->input = memoryFile("mcp-input");
  server->output = memoryFile("mcp-output");
  fuzz::replaceFile(server->storeURL, server->sample);
  server->store = new QuorinStore(server->storeURL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts from the sample: a new file, which the store reads anew.
  fuzz::replaceFile(server->storeURL, server->sample);
  std::error_code ignored;
  fs::remove(server->watchers, ignored);
  std::string input(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; (at = input.find(fuzz::kTranscripts, at)) != std::string::npos;) {
    input.replace(at, fuzz::kTranscripts.size(), server->transcripts);
    at += server->transcripts.size();
  }
  rewind(server->input, input);
  rewind(server->output, {});

  try {
    MarlowickMCP::runLoop(*server->store, server->input, server->output);
  } catch (const json::DecodeError&) {
    // A line that is not a JSON object or array ends the server, as it should.
  } catch (const json::EncodeError&) {
    // So does an ID that cannot be written back, a number beyond a double's
    // range: not even the error reply can carry it. No reply was written for it.
  }

  // What the tools wrote, the store and the watches, must read back.
  try {
    StoreSnapshot written = json::decodeText<StoreSnapshot>(files::readFile(server->storeURL));
    if (written.schemaVersion != QuorinStore::currentSchemaVersion) fuzz::fail(kTarget, "the store's schema changed");
    if (auto watches = files::readFileIfExists(server->watchers)) json::decodeText<std::vector<SessionWatch>>(*watches);
  } catch (const json::DecodeError& error) {
    fuzz::fail(kTarget, std::string("a file the tools wrote does not read back: ") + error.what());
  }

  std::string replies = contents(server->output);
  if (!replies.empty() && replies.back() != '\n') fuzz::fail(kTarget, "a reply without its line feed");
  std::vector<boost::json::value> ids = expectedIDs(input);
  std::size_t start = 0;
  std::size_t answered = 0;
  while (start < replies.size()) {
    std::size_t end = replies.find('\n', start);
    if (answered == ids.size()) fuzz::fail(kTarget, "more replies than requests");
    checkReply(std::string_view(replies).substr(start, end - start), ids[answered++]);
    start = end + 1;
  }
  if (answered != ids.size()) fuzz::fail(kTarget, "a request without its reply");
  return 0;
}

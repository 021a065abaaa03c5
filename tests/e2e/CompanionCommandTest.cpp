// `marlowick companion ...` as a user runs it: through the helper program
// beside marlowick, with marlowick's error line and exit status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "CliTesting.h"
#include "LookAlike.h"
#include "core/store/StoreFiles.h"
#include "fakes/FakeRelay.h"
#include "platform/Files.h"
#include "platform/Unicode.h"
#include "support/SecretServiceSession.h"
#include "wire/CompanionPublishBatch.h"
#include "wire/CompanionWire.h"

namespace marlowick::clitest {
namespace {

// The companion's usage text, printed as the whole error for an unknown or empty subcommand; only
// its first line gets the "marlowick: " prefix.
constexpr const char* kUsage =
    "companion status|enable --relay <url>|disable|resume\n"
    "companion evidence --plan-id <id> on|off\n"
    "companion pending-devices|approve --device-id <id>|revoke --device-id <id>|publish-once\n"
    "companion sign-in --email <address>|verify --code <code>|sign-out\n"
    "companion create-workspace [--name <name>] [--replace-publisher]";

// Each of these is refused while the arguments are read, before any setting, secret or relay is
// needed.
TEST_F(CliTest, CompanionRefusalsThatNeedNoPublisher) {
  const std::string retired =
      "companion membership is automatic and mirrors the Mac Active view; share/unshare are retired";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // "STATUS" shows that subcommands match case-sensitively; for evidence, on|off must be the last
  // argument, so with --plan-id P last the evidence usage line is printed.
  for (const Case& c : {
           Case{{"companion"}, kUsage},
           Case{{"companion", "STATUS"}, kUsage},
           Case{{"companion", ""}, kUsage},
           Case{{"companion", "share", "--plan-id", "P"}, retired},
           Case{{"companion", "unshare"}, retired},
           Case{{"companion", "enable", "--relay"}, "companion enable requires --relay <url>"},
           Case{{"companion", "evidence", "on"}, "companion evidence requires --plan-id"},
           Case{{"companion", "evidence", "on", "--plan-id", "P"}, "companion evidence --plan-id <id> on|off"},
           Case{{"companion", "approve"}, "companion approve requires --device-id"},
           Case{{"companion", "revoke", "--device-id"}, "companion revoke requires --device-id"},
           Case{{"companion", "sign-in"}, "companion sign-in requires --email"},
           Case{{"companion", "verify", "--challenge-id", "C"}, "companion verify requires --code"},
       }) {
    // The last argument labels the case in a failure message.
    EXPECT_EQ(fails(c.arguments), "marlowick: " + c.message + "\n") << c.arguments.back();
  }
}

// marlowick looks for the helper beside its own executable only; without it
// the store still speaks first, then a line says what is missing.
TEST_F(CliTest, CompanionWithoutItsHelperProgram) {
  // A copy of the CLI in a folder that has no helper beside it.
  fs::path lone = root() / "bin" / "marlowick";
  fs::create_directories(lone.parent_path());
  fs::copy_file(MARLOWICK_CLI, lone);
  auto environment = baseEnvironment();
  // The real build folder, where the helper does sit, is on PATH, so the failure proves that PATH
  // is not searched.
  environment["PATH"] = fs::path(MARLOWICK_CLI).parent_path().string() + ":/usr/bin:/bin";  // never searched
  Outcome outcome = runProgram(lone.string(), {{"companion", "status"}, "", StdoutTarget::pipe, environment});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  // The error names the absolute path where the helper was expected, followed by the system's
  // error text.
  EXPECT_EQ(outcome.err, "marlowick: cannot run the companion commands: " + (root() / "bin").string() +
                             "/marlowick-companion: No such file or directory\n");

  // A store with a newer schema gives the schema conflict instead of the missing-helper line, so
  // the store is checked before the helper is looked for.
  fs::create_directories(store().parent_path());
  std::ofstream(store()) << R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":6})";
  outcome = runProgram(lone.string(), {{"companion", "status"}, "", StdoutTarget::pipe, environment});
  EXPECT_EQ(outcome.err, "marlowick: Conflict: store schema 6 is newer than this app supports\n");
}

using fakes::FakeRelay;
using fakes::ScriptedAnswer;

// POSIX shell single quoting: each ' becomes '\'' (close, escaped quote, reopen); for example it's
// becomes 'it'\''s'.
std::string quoted(const std::string& argument) {
  std::string out = "'";
  for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns an empty string when the file cannot be opened; inKeyringSession turns an empty status
// file into -1.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inside a user and mount namespace of the session's own: a fresh /dev that
// holds the machine's devices and, as /dev/log, where syslog(3) sends, the
// test's socket ($LOG_SOCKET); then the keyring session runs $STEPS.
constexpr const char* kPrivateSystemLog = R"sh(
set -e
mkdir -p "$OLD_DEV"
mount --rbind /dev "$OLD_DEV"
mount -t tmpfs -o mode=755 none /dev
set +e
# A device the namespace may not take is left out; the session needs few.
for entry in "$OLD_DEV"/*; do
  name=${entry##*/}
  if [ "$name" = log ]; then continue; fi
  if [ -L "$entry" ]; then ln -s "$(readlink "$entry")" "/dev/$name"
  elif [ -d "$entry" ]; then mkdir "/dev/$name" && mount --rbind "$entry" "/dev/$name"
  else touch "/dev/$name" && mount --bind "$entry" "/dev/$name"; fi
done 2>"$OLD_DEV/null"
set -e
[ -c /dev/null ]
touch /dev/log
mount --bind "$LOG_SOCKET" /dev/log
set +e
exec /usr/bin/dbus-run-session -- /bin/sh -c "$STEPS"
)sh";

// The receiving end of the system log for the sessions above: a datagram
// socket in the test's folder, read as messages arrive, since a sender blocks
// once a few wait unread (net.unix.max_dgram_qlen, 10 by default). Every
// message is sent by the time its command exits, so reading after the
// session needs no wait.
class SystemLogCapture {
 public:
  // Binds a Unix datagram socket at path and makes a wake pipe, then starts the reader thread only
  // once every descriptor is valid, so a throw needs no join.
  explicit SystemLogCapture(fs::path path) : path_(std::move(path)) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string where = path_.string();
    // ">=" leaves room for the zeroed byte after the copied path, which ends the path in sun_path.
    if (socket_ < 0 || where.size() >= sizeof address.sun_path) throw std::runtime_error("cannot make " + where);
    where.copy(address.sun_path, where.size());
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot bind " + where);
    }
    reader_ = std::thread([this] { read(); });
  }
  SystemLogCapture(const SystemLogCapture&) = delete;
  SystemLogCapture& operator=(const SystemLogCapture&) = delete;
  // The byte on the wake pipe makes read() return; the join comes before the close so the reader
  // never polls a closed descriptor.
  ~SystemLogCapture() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    reader_.join();
    for (int fd : {socket_, wake_[0], wake_[1]}) ::close(fd);
  }

  const fs::path& path() const { return path_; }

  // The messages that arrived since the last call.
  std::vector<std::string> take() {
    // The socket is drained under the lock as well, so messages queued but not yet picked up by
    // the reader thread are included.
    std::lock_guard guard(mutex_);
    receiveQueued();
    return std::exchange(messages_, {});
  }

  // Whether this machine lets a test have a namespace of its own.
  static bool available() {
    // Tries an unprivileged user and mount namespace running /bin/true; only exit status 0 counts.
    return runProgram("/usr/bin/unshare",
                      {{"--user", "--map-root-user", "--mount", "--", "/bin/true"}, "", StdoutTarget::pipe, {}})
               .status == 0;
  }

 private:
  // Waits on the socket and on the wake pipe; any activity on the pipe ends the thread, an EINTR
  // retries, and any other poll error ends it.
  void read() {
    while (true) {
      pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      std::lock_guard guard(mutex_);
      receiveQueued();
    }
  }
  // Under the lock, so that take() never misses a message on its way in.
  void receiveQueued() {
    // recv with MSG_DONTWAIT returns -1 once the queue is empty, which ends the loop; a datagram
    // longer than 64 KiB would be truncated.
    char datagram[65536];
    for (ssize_t n; (n = ::recv(socket_, datagram, sizeof datagram, MSG_DONTWAIT)) > 0;) {
      messages_.emplace_back(datagram, static_cast<std::size_t>(n));
    }
  }

  fs::path path_;
  // Closed only by the destructor, after the reader has joined.
  int socket_ = -1;
  // Pipe whose write end the destructor uses to wake and stop the reader.
  int wake_[2] = {-1, -1};
  // Guards messages_ and serializes reads of the socket between the reader thread and take().
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::thread reader_;
};

// The companion commands against the fake relay, with their secrets in a real
// Secret Service: GNOME Keyring on a D-Bus session of the test's own.
class CompanionCliTest : public CliTest {
 protected:
  // A step that works on the secret store directly, as another program
  // could: the helper's credentials commands on the companion's service.
  static constexpr std::string_view kSecretStoreStep = "secret-store";
  // The service name the helper's credentials command uses to read and remove the companion's
  // keyring items.
  static constexpr std::string_view kService = "com.orvendale.marlowick.companion";

  // Runs `marlowick <step>` (or the secret-store step) for each step in one
  // keyring session: in order up to `atOnceFrom`, then the rest all at once;
  // `overrides` change the session's environment.
  using Environment = std::map<std::string, std::optional<std::string>>;
  // Writes one shell script in which each step sends stdout, stderr and exit status to numbered
  // files in a per-session folder; steps from atOnceFrom on run with "&" and the final "wait"
  // collects them, so SIZE_MAX keeps every step in order and 0 runs all of them at once.
  std::vector<Outcome> inKeyringSession(const std::vector<std::vector<std::string>>& steps,
                                        const Environment& overrides = {}, std::size_t atOnceFrom = SIZE_MAX) {
    // The counter gives each session its own output, runtime and /dev folders.
    fs::path outputs = root() / ("steps-" + std::to_string(++sessions_));
    fs::create_directories(outputs);
    // A runtime folder of its own: the last session's keyring daemon may
    // still be quitting, and it removes its control folder as it goes.
    fs::path runtime = root() / ("runtime-" + std::to_string(sessions_));
    fs::create_directories(runtime);
    // An XDG runtime folder has to be private to its owner (0700).
    fs::permissions(runtime, fs::perms::owner_all);
    // Each session starts the keyring daemon, unlocks it with the piped text and waits until the
    // Secret Service answers, before any step runs.
    std::string script =
        "mkdir -p \"$XDG_DATA_HOME/keyrings\"\n"
        "printf unlock | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1\n" +
        std::string(testsupport::kAwaitSecretService);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::string n = (outputs / std::to_string(i)).string();
      // A step whose first word is the secret-store marker runs the helper's credentials command
      // for kService, with the marker itself dropped by starting the loop at 1.
      bool direct = !steps[i].empty() && steps[i][0] == kSecretStoreStep;
      script += direct ? "{ \"$HELPER\" credentials " + quoted(std::string(kService)) : "{ \"$CLI\"";
      for (std::size_t a = direct ? 1 : 0; a < steps[i].size(); ++a) script += " " + quoted(steps[i][a]);
      // "echo $?" records the exit status even when the command fails, so one failing step never
      // stops the script.
      script += " >" + quoted(n + ".out") + " 2>" + quoted(n + ".err") + "; echo $? >" + quoted(n + ".status") + "; }";
      script += i >= atOnceFrom ? " &\n" : "\n";
    }
    script += "wait\n";
    auto environment = baseEnvironment();
    environment["CLI"] = MARLOWICK_CLI;
    environment["HELPER"] = COMPANION_HELPER;
    environment["XDG_RUNTIME_DIR"] = runtime.string();
    // Unset, so no step reaches the test machine's own session bus; dbus-run-session supplies the
    // session's.
    environment["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    // Overrides come last, so they win over the base environment and the variables set above.
    for (const auto& [name, value] : overrides) environment[name] = value;
    // Every step writes to files, so the session prints nothing until its
    // last step ends; on a loaded machine under the sanitizers that takes
    // minutes.
    constexpr std::chrono::seconds kQuietLimit{600};
    Outcome session;
    // With a capture, the script runs in a private namespace where /dev/log is the test's socket;
    // STEPS carries the steps and OLD_DEV is a per-session folder where the machine's /dev is
    // bound.
    if (systemLog_) {
      environment["STEPS"] = script;
      environment["LOG_SOCKET"] = systemLog_->path().string();
      environment["OLD_DEV"] = (root() / ("dev-" + std::to_string(sessions_))).string();
      session =
          runProgram("/usr/bin/unshare",
                     {{"--user", "--map-root-user", "--mount", "--", "/bin/sh", "-c", std::string(kPrivateSystemLog)},
                      "",
                      StdoutTarget::pipe,
                      environment,
                      kQuietLimit});
    } else {
      // Without a capture, the steps run straight under a fresh D-Bus session, and the system log
      // goes wherever the machine sends it.
      session = runProgram("/usr/bin/dbus-run-session",
                           {{"--", "/bin/sh", "-c", script}, "", StdoutTarget::pipe, environment, kQuietLimit});
    }
    // The script ends with wait and every step's failure goes into files, so a non-zero status
    // means the session itself broke.
    EXPECT_EQ(session.status, 0) << session.err;
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      fs::path n = outputs / std::to_string(i);
      // A missing status file reads as empty and becomes -1, marking a step that never finished.
      std::string status = readAll(n.string() + ".status");
      outcomes.push_back(
          {status.empty() ? -1 : std::stoi(status), readAll(n.string() + ".out"), readAll(n.string() + ".err")});
    }
    return outcomes;
  }

  struct Started {
    std::string planID;
    std::string runID;
  };
  // A plan with a running todo, which the active view therefore shows.
  Started activePlan(const std::string& title, const std::string& session) {
    // Title and session are concatenated unescaped; session is also the creationRequestKey, so
    // each plan needs a session of its own.
    std::string input = R"({"title":")" + title + R"(","creationRequestKey":")" + session +
                        R"(","client":"codex","sessionID":")" + session +
                        R"(","agent":"Codex CLI","todos":[{"id":"A","description":"First"}]})";
    boost::json::value started = okJSON({"quorin", "start"}, input);
    std::string runID = text(started.at("run").at("id"));
    ok({"start-task", "--run-id", runID, "--todo-id", "A", "--expected-todo-revision", "0"});
    return {text(started.at("plan").at("id")), runID};
  }

  // Both companion files are derived from the store path, so each test's store gets its own
  // settings and outbox.
  fs::path settingsFile() const { return StoreFiles(store()).companionSettings(); }
  fs::path outboxFile() const { return StoreFiles(store()).companionOutbox(); }

  // The relay every step talks to; tests script its answers and read back the requests it
  // received.
  FakeRelay relay_;
  int sessions_ = 0;
  // When set, the sessions' system log goes here instead of the machine's.
  std::optional<SystemLogCapture> systemLog_;
};

// Throws if a step's stdout is not JSON, which fails the test.
boost::json::value parsed(const Outcome& outcome) { return boost::json::parse(outcome.out); }

TEST_F(CompanionCliTest, EverySubcommandAgainstTheRelay) {
  Started shown = activePlan("Shown", "s1");
  // Nothing visible is left once the title is scrubbed: shown, never published.
  std::string hidden = activePlan("\u200b", "s2").planID;
  // The zero-width space is scrubbed from the second plan's title, so every command that lists or
  // publishes active plans prints this warning.
  const std::string warning = "warning: active plan " + hidden + " cannot be published: it has no title\n";
  // Step 4 publishes before any pairing, step 16 uses a retired subcommand, and steps 18 and 19
  // disable sync and then try an approval.
  const std::vector<std::vector<std::string>> steps = {
      /* 0*/ {"companion", "status"},
      /* 1*/ {"companion", "enable", "--relay", "ftp://relay.example"},
      /* 2*/ {"companion", "pending-devices"},
      /* 3*/ {"companion", "enable", "--relay", relay_.url()},
      /* 4*/ {"companion", "publish-once"},
      /* 5*/ {"companion", "sign-in", "--email", "person@example.com"},
      /* 6*/ {"companion", "verify", "--code", std::string(FakeRelay::signInCode)},
      /* 7*/ {"companion", "create-workspace", "--name", "Desk"},
      /* 8*/ {"companion", "publish-once"},
      /* 9*/ {"companion", "pending-devices"},
      /*10*/ {"companion", "approve", "--device-id", "dev_phone"},
      /*11*/ {"companion", "revoke", "--device-id", "dev_phone"},
      /*12*/ {"companion", "evidence", "--plan-id", shown.planID, "on"},
      /*13*/ {"companion", "publish-once"},
      /*14*/ {"companion", "resume"},
      /*15*/ {"companion", "publish-once"},
      /*16*/ {"companion", "share", "--plan-id", shown.planID},
      /*17*/ {"companion", "sign-out"},
      /*18*/ {"companion", "disable"},
      /*19*/ {"companion", "approve", "--device-id", "dev_phone"},
  };
  // The keyring keeps its items on disk from one session to the next.
  std::vector<Outcome> out = inKeyringSession({steps.begin(), steps.begin() + 13});
  // A change to publish, which the relay refuses: the publisher was revoked.
  std::int64_t revision = okJSON({"get-plan", "--plan-id", shown.planID}).at("todos").at(0).at("revision").as_int64();
  ok({"complete-task", "--run-id", shown.runID, "--todo-id", "A", "--expected-todo-revision",
      std::to_string(revision)});
  // Scripted between the two sessions, so the first POST of batches in the second session gets the
  // revoked answer.
  relay_.script("POST", "publisher/batches", ScriptedAnswer::publisherRevoked());
  for (Outcome& outcome : inKeyringSession({steps.begin() + 13, steps.end()})) out.push_back(std::move(outcome));
  ASSERT_EQ(out.size(), steps.size());
  // Steps 1, 2, 16 and 19 fail; the warned steps are those that read or publish active plans,
  // while pairing and device steps print no warning.
  const std::set<std::size_t> failing = {1, 2, 16, 19};
  const std::set<std::size_t> warned = {0, 3, 8, 12, 13, 14, 15, 18};
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + "\n" + out[i].out + out[i].err);
    EXPECT_EQ(out[i].status, failing.contains(i) ? 1 : 0);
    if (failing.contains(i)) {
      EXPECT_EQ(out[i].out, "");
    } else {
      EXPECT_EQ(out[i].err, warned.contains(i) ? warning : "");
    }
  }

  // Before enabling, the status still lists both active plans, and the outbox starts at sequence
  // 1.
  auto status = parsed(out[0]);
  EXPECT_EQ(status.at("enabled"), false);
  EXPECT_EQ(status.at("activePlanIDs").as_array().size(), 2u);
  EXPECT_EQ(status.at("nextSequence"), 1);

  EXPECT_EQ(out[1].err,
            "marlowick: Companion sync is not configured: relay URL must be an absolute http(s) URL, got "
            "\"ftp://relay.example\"\n");
  EXPECT_EQ(out[2].err, "marlowick: Companion sync is not configured: companion sync is disabled\n");
  EXPECT_EQ(parsed(out[3]).at("relayBaseURL"), relay_.url().c_str());
  // "_0" holds the single value of the outcome case in the JSON output.
  EXPECT_EQ(parsed(out[4]).at("outcome").at("notConfigured").at("_0"), "pair this Mac with a relay workspace first");

  // Compared byte for byte, so the pretty-printed layout is checked as well.
  EXPECT_EQ(out[5].out, "{\n  \"challengeID\" : \"ch_fake\",\n  \"expiresAt\" : \"2030-01-01T00:10:00Z\"\n}\n");
  EXPECT_EQ(out[6].out,
            "{\n  \"accountID\" : \"acc_fake\",\n  \"workspaces\" : [\n    {\n      \"role\" : \"owner\",\n"
            "      \"workspaceID\" : \"ws_old\"\n    }\n  ]\n}\n");
  auto created = parsed(out[7]);
  EXPECT_EQ(created.at("publisherToken"), "stored in the Keychain; never printed");
  EXPECT_EQ(created.at("workspaceID"), relay_.publisher().workspaceID.c_str());
  EXPECT_EQ(created.at("publisherID"), relay_.publisher().publisherID.c_str());
  auto creation = relay_.requests("workspaces");
  ASSERT_EQ(creation.size(), 1u);
  EXPECT_EQ(boost::json::parse(creation[0].body).at("name"), "Desk");

  // The first publish after creating a workspace is a resync: two items sent, accepted through
  // sequence 2.
  EXPECT_EQ(parsed(out[8]).at("outcome"), boost::json::parse(R"({"resynced":{"acceptedThroughSequence":2,"sent":2}})"));
  EXPECT_EQ(parsed(out[9]),
            boost::json::parse(R"([{"deviceID":"dev_phone","expiresAt":"2030-01-01T00:00:00Z","label":"Phone",)"
                               R"("matchPhrase":"amber-river-42","requestedBy":"person@example.com"}])"));
  EXPECT_EQ(out[10].out, "{\n  \"status\" : \"active\"\n}\n");
  EXPECT_EQ(out[11].out, "revoked\n");
  EXPECT_EQ(parsed(out[12]).at("evidenceSummaryPlanIDs"), boost::json::array{boost::json::value(shown.planID)});
  // The revoked answer pauses publishing with the relay's reason.
  EXPECT_EQ(parsed(out[13]).at("outcome"), boost::json::parse(R"({"paused":{"_0":"publisher_revoked"}})"));
  auto resumed = parsed(out[14]);
  EXPECT_FALSE(resumed.as_object().contains("pausedReason"));
  // resume clears the pause but sets needsResync, so step 15 resyncs.
  EXPECT_EQ(resumed.at("needsResync"), true);
  EXPECT_EQ(parsed(out[15]).at("outcome").as_object().begin()->key(), "resynced");
  EXPECT_EQ(
      out[16].err,
      "marlowick: companion membership is automatic and mirrors the Mac Active view; share/unshare are retired\n");
  EXPECT_EQ(out[17].out, "signed out\n");
  EXPECT_EQ(parsed(out[18]).at("enabled"), false);
  EXPECT_EQ(out[19].err, "marlowick: Companion sync is not configured: companion sync is disabled\n");

  // Only the titled plan reached the relay; the untitled one never did.
  EXPECT_EQ(relay_.plans().size(), 1u);
  EXPECT_TRUE(relay_.violations().empty());
  // The publisher token shows up in no output and not in the settings file.
  for (const Outcome& outcome : out) {
    EXPECT_EQ((outcome.out + outcome.err).find(relay_.publisher().token), std::string::npos);
  }
  EXPECT_EQ(readAll(settingsFile()).find(relay_.publisher().token), std::string::npos);
}

// A todo ID is the agent's choice; an escape sequence in it must not reach
// the person's terminal as one.
TEST_F(CompanionCliTest, WarningLinesShowControlCharactersEscaped) {
  std::string input = R"({"title":"Shown","creationRequestKey":"s1","client":"codex","sessionID":"s1",)"
                      R"("agent":"Codex CLI","todos":[{"id":"A\u001b]0;owned\u0007\u009b2J","description":"\u200b"}]})";
  boost::json::value started = okJSON({"quorin", "start"}, input);
  std::string planID = text(started.at("plan").at("id"));
  ok({"start-task", "--run-id", text(started.at("run").at("id")), "--todo-id", "A\x1b]0;owned\x07\u009b2J",
      "--expected-todo-revision", "0"});

  Outcome status = cli({"companion", "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.err, "warning: active plan " + planID +
                            " cannot be published: todo \"A\\u001B]0;owned\\u0007\\u009B2J\" has no description\n");
  // The JSON output carries the same reason, escaped as JSON.
  auto skipped = parsed(status).at("skippedPlans").at(0);
  // Parsing the JSON turns its escapes back into the raw characters, so the reason itself holds
  // the ID unchanged.
  EXPECT_EQ(skipped.at("reason"), "todo \"A\x1b]0;owned\x07\u009b2J\" has no description");
}

// Each refusal of an answer names the request, the place and the contract's
// own reason; no secret of the answers reaches an output or a file.
TEST_F(CompanionCliTest, MalformedAnswersSayWhatTheContractRefused) {
  activePlan("Shown", "s1");
  // wrongShapeToken fails the token shape check; unusedToken passes it but comes in an answer
  // refused for its workspaceID, so neither is ever stored.
  const std::string wrongShapeToken = "mwp_" + std::string(30, 'K');
  const std::string unusedToken = "mwp_" + std::string(43, 'V');
  const std::string cookie = "cookie" + std::string(30, 'C');
  const std::string csrf = "csrf" + std::string(30, 'X');
  // The accountID's hyphen fails the acc_ pattern, and the answer also sets a session cookie and a
  // CSRF token, neither of which may be kept.
  ScriptedAnswer badVerify = ScriptedAnswer::raw(200, R"({"accountID":"acc-1","workspaces":[]})");
  badVerify.headers = {{"Set-Cookie", "__Secure-mw_session=" + cookie + "; Path=/"}, {"X-MW-CSRF", csrf}};
  // 65 characters, one more than the label limit of 64.
  const std::string label(65, 'L');

  struct Case {
    std::vector<std::string> command;
    std::string method;
    std::string path;
    ScriptedAnswer answer;
    std::string message;  // empty: the relay's own answer, which succeeds
  };
  // A refused publish is not a command failure: this text becomes the retrying reason and the
  // outbox's lastError.
  const std::string publishRefusal =
      "Relay response could not be read: the answer to POST publisher/batches has an invalid value at the top level: ";
  // Cases with an empty path take the relay's default answer, which gives the next case what it
  // needs, such as a challenge before verify.
  const std::vector<Case> cases = {
      {{"companion", "sign-in", "--email", "person@example.com"},
       "POST",
       "auth/email/start",
       ScriptedAnswer::raw(200, R"({"challengeId":"ch_1","challengeID":"ch_1","expiresAt":"2031-01-01T00:00:00Z"})"),
       "the answer to POST auth/email/start has an invalid value at the top level: unknown field \"challengeId\" is "
       "not part of the companion wire contract"},
      {{"companion", "sign-in", "--email", "person@example.com"},
       "POST",
       "auth/email/start",
       ScriptedAnswer::raw(200, R"({"challengeID":"ch_1","expiresAt":"2031-01-01T00:00:00+00:00"})"),
       "the answer to POST auth/email/start has an invalid value at expiresAt: expected an RFC 3339 UTC timestamp "
       "ending in Z, got 2031-01-01T00:00:00+00:00"},
      {{"companion", "sign-in", "--email", "person@example.com"}, "", "", {}, ""},
      {{"companion", "verify", "--code", std::string(FakeRelay::signInCode)},
       "POST",
       "auth/email/verify",
       badVerify,
       "the answer to POST auth/email/verify has an invalid value at the top level: accountID \"acc-1\" does not "
       "match ^acc_[A-Za-z0-9_-]{1,64}$"},
      {{"companion", "verify", "--code", std::string(FakeRelay::signInCode)}, "", "", {}, ""},
      {{"companion", "create-workspace"},
       "POST",
       "workspaces",
       ScriptedAnswer::raw(
           200, R"({"publisherID":"pub_1","publisherToken":")" + wrongShapeToken + R"(","workspaceID":"ws_1"})"),
       "the answer to POST workspaces has an invalid value at the top level: publisherToken has the wrong shape"},
      {{"companion", "create-workspace"},
       "POST",
       "workspaces",
       ScriptedAnswer::raw(
           200, R"({"publisherID":"pub_1","publisherToken":")" + unusedToken + R"(","workspaceID":"ws bad"})"),
       "the answer to POST workspaces has an invalid value at the top level: workspaceID \"ws bad\" does not match "
       "^ws_[A-Za-z0-9_-]{1,64}$"},
      {{"companion", "create-workspace"}, "", "", {}, ""},
      {{"companion", "pending-devices"},
       "GET",
       "publisher/pending-devices",
       ScriptedAnswer::raw(200, R"([{"deviceID":"dev_phone","expiresAt":"2030-01-01T00:00:00Z","label":")" + label +
                                    R"(","matchPhrase":"amber-river-42","requestedBy":"person@example.com"}])"),
       "the answer to GET publisher/pending-devices has an invalid value at [0]: label must be 1...64 code points "
       "(was 65)"},
      {{"companion", "approve", "--device-id", "dev_phone"},
       "POST",
       "publisher/devices/dev_phone/approve",
       ScriptedAnswer::raw(200, R"({"status":"pending"})"),
       "the answer to POST publisher/devices/dev_phone/approve has an invalid value at the top level: an approval "
       "response is always active"},
      {{"companion", "publish-once"},
       "POST",
       "publisher/batches",
       ScriptedAnswer::raw(200, R"({"acceptedThroughSequence":1,"cursor":"c_1","skippedSequences":[2,2]})"),
       publishRefusal + "skippedSequences must be unique"},
      // A new workspace starts a fresh outbox, with no back-off to wait out.
      {{"companion", "sign-in", "--email", "person@example.com"}, "", "", {}, ""},
      {{"companion", "verify", "--code", std::string(FakeRelay::signInCode)}, "", "", {}, ""},
      {{"companion", "create-workspace", "--replace-publisher"}, "", "", {}, ""},
      {{"companion", "publish-once"},
       "POST",
       "publisher/batches",
       ScriptedAnswer::raw(200, R"({"acceptedThroughSequence":-1,"cursor":"c_1"})"),
       publishRefusal + "acceptedThroughSequence must be non-negative"},
  };
  // The enable step comes first; its outcome at index 0 is skipped by the checks below.
  std::vector<std::vector<std::string>> steps = {{"companion", "enable", "--relay", relay_.url()}};
  for (const Case& c : cases) {
    steps.push_back(c.command);
    // After each publish-once, a status step reads the outbox's lastError.
    if (c.command.back() == "publish-once") steps.push_back({"companion", "status"});
    // One answer is scripted per case; scriptedCount() being 0 afterwards shows that every
    // scripted answer was used.
    if (!c.path.empty()) relay_.script(c.method, c.path, c.answer);
  }
  auto out = inKeyringSession(steps);
  ASSERT_EQ(out.size(), steps.size());
  EXPECT_EQ(relay_.scriptedCount(), 0u);

  // Walks the outcomes in the order the steps were built, also stepping over each added status
  // step.
  std::size_t step = 1;
  for (const Case& c : cases) {
    const Outcome& outcome = out[step++];
    SCOPED_TRACE(c.command[1] + ": " + outcome.out + outcome.err);
    if (c.command.back() == "publish-once") {
      // A failed publish is the report's outcome and the outbox's last error.
      EXPECT_EQ(outcome.status, 0);
      auto retrying = parsed(outcome).at("outcome").at("retrying");
      EXPECT_EQ(retrying.at("reason"), c.message.c_str());
      EXPECT_EQ(parsed(out[step++]).at("lastError"), c.message.c_str());
    } else if (c.message.empty()) {
      EXPECT_EQ(outcome.status, 0);
    } else {
      EXPECT_EQ(outcome.status, 1);
      // Refused non-publish commands exit 1 with the contract's reason on one prefixed line.
      EXPECT_EQ(outcome.err, "marlowick: Relay response could not be read: " + c.message + "\n");
    }
  }

  std::vector<std::string> seen;
  for (const Outcome& outcome : out) seen.push_back(outcome.out + outcome.err);
  for (const fs::path& file : {settingsFile(), outboxFile(), store()}) seen.push_back(readAll(file));
  // Searching for the first 20 characters also catches a partial copy of a secret.
  for (const std::string& secret : {wrongShapeToken, unusedToken, cookie, csrf}) {
    for (const std::string& text : seen) EXPECT_EQ(text.find(secret.substr(0, 20)), std::string::npos) << text;
  }
}

// The credentials a request carried, as the relay saw them: the publisher
// token, the session cookie's value and the CSRF token.
std::vector<std::string> credentialsOf(const fakes::RecordedRequest& request) {
  // The bearer token after the first space of Authorization, the cookie's value after its first
  // '=', and the CSRF header whole; without a space or '=', find gives npos and npos + 1 wraps to
  // 0, so the whole header is taken.
  std::vector<std::string> sent;
  if (auto bearer = request.header("Authorization")) sent.push_back(bearer->substr(bearer->find(' ') + 1));
  if (auto cookie = request.header("Cookie")) sent.push_back(cookie->substr(cookie->find('=') + 1));
  if (auto csrf = request.header("X-MW-CSRF")) sent.push_back(*csrf);
  return sent;
}

// The text as a person reads it: without its control, format and other
// default-ignorable characters; and that once more with look-alike forms
// read as what they copy.
std::vector<std::string> readings(std::string_view text) {
  // Drops control, format and default-ignorable code points, so zero-width characters placed
  // inside a secret no longer split it.
  std::u32string visible = unicode::toScalars(text);
  std::erase_if(visible, [](char32_t c) {
    return unicode::isControlOrFormat(c) ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  });
  std::string shown = unicode::fromScalars(visible);
  // NFKC folds compatibility forms onto plain ones; for example fullwidth 'Ａ' becomes 'A' and
  // mathematical bold letters become ASCII letters.
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString folded = icu::Normalizer2::getNFKCInstance(status)->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(shown.data(), static_cast<int32_t>(shown.size()))), status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::string foldedText;
  folded.toUTF8String(foldedText);
  return {shown, foldedText};
}

// A C0 control, DEL or a C1 control (as UTF-8).
bool holdsControlCharacter(std::string_view text) {
  // C1 controls U+0080 to U+009F are encoded in UTF-8 as C2 80 to C2 9F, hence the two-byte check;
  // newline is also below 0x20, so lines are checked after being split.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// A relay that answers with text of its own choosing, aimed at the person's
// terminal and at the request's own credentials: whatever it writes, every
// output, file and log line stays free of the credentials, standard error
// carries no control character, and every error is one line.
TEST_F(CompanionCliTest, TheRelaysOwnWordsNeverCarryASecretOrDriveTheTerminal) {
  // Without namespaces the system log is not captured; every other check still runs.
  if (SystemLogCapture::available()) {
    systemLog_.emplace(root() / "log.sock");
  } else {
    std::cout << "note: no namespace of its own here; the system log is not read\n";
  }
  activePlan("Shown", "s1");
  activePlan("\u200b", "s2");  // skipped, so publishing writes one line to the system log
  // Set in advance so the publisher token the relay issues is known.
  relay_.setNextPublisherToken("mwp_Q7zR2xK9-vL4_pW8nT3yH6jB1cF5dG0sA2eM7uZ4qX9");

  // Places one of five zero-width characters between every character of the secret, so a plain
  // substring search finds no run of it.
  auto split = [](const std::string& secret) {
    const char* const invisible[] = {"\u200b", "\u200c", "\u200d", "\u2060", "\ufeff"};
    std::string text;
    for (std::size_t i = 0; i < secret.size(); ++i) text += (i ? invisible[i % 5] : "") + std::string(1, secret[i]);
    return text;
  };
  // Writes each credential, changed by each, as " <...>".
  auto joined = [](const std::vector<std::string>& parts, auto each) {
    std::string text;
    for (const std::string& part : parts) text += " <" + each(part) + ">";
    return text;
  };
  using Message = std::function<std::string(const std::vector<std::string>&)>;
  // Each message puts the credentials of the refused request into the relay's error text in a
  // different disguise.
  std::vector<std::pair<std::string, Message>> messages = {
      {"control characters",
       [&](const auto& sent) {
         // Clears the screen, turns text red, adds CR LF and a forged marlowick line, then DEL and
         // the C1 control U+009B.
         return "\x1b[2J\x1b[31mbad" + joined(sent, std::identity()) + "\r\nmarlowick: forged\x7f\u009b";
       }},
      {"whole", [&](const auto& sent) { return "echo" + joined(sent, std::identity()); }},
      {"16-character run",
       [&](const auto& sent) {
         // Only the last 16 characters of each credential: the window length the final search
         // uses.
         return "run" + joined(sent, [](const std::string& c) { return c.substr(c.size() - 16); });
       }},
      {"split by zero-width characters", [&](const auto& sent) { return "split" + joined(sent, split); }},
      {"5,000 characters", [&](const auto& sent) { return std::string(5000, 'x') + joined(sent, std::identity()); }},
      {"escapes past the cap",
       [&](const auto& sent) { return std::string(400, '\x1b') + joined(sent, std::identity()); }},
      {"fullwidth", [&](const auto& sent) { return "wide" + joined(sent, testing::fullwidth); }},
      {"mathematical bold", [&](const auto& sent) { return "bold" + joined(sent, testing::mathematicalBold); }},
  };
  // Pieces shorter than a long run, split by other invisible characters.
  for (std::string between : {"\u200e", "\u00ad", "\u2063", "\u2066\u2069", "\u034f", "\ufe0f", "\u3164"}) {
    // Cuts the secret into 14-character pieces joined by an invisible separator, each piece
    // shorter than a 16-character window; seven separators give seven more messages.
    auto pieces = [between](const std::string& secret) {
      std::string text;
      for (std::size_t at = 0; at < secret.size(); at += 14) text += (at ? between : "") + secret.substr(at, 14);
      return text;
    };
    messages.emplace_back("in pieces", [=](const auto& sent) { return "pieces" + joined(sent, pieces); });
  }
  // A 403 whose body is built for each request, so the message quotes exactly the credentials that
  // request carried.
  auto refusal = [](const Message& message) {
    ScriptedAnswer answer = ScriptedAnswer::raw(403, "");
    answer.bodyFor = [message](const fakes::RecordedRequest& request) {
      return boost::json::serialize(
          boost::json::object{{"error", "csrf_rejected"}, {"message", message(credentialsOf(request))}});
    };
    return answer;
  };

  // Sign-in and verify first, then one refused create-workspace for each message.
  std::vector<std::vector<std::string>> steps = {{"companion", "enable", "--relay", relay_.url()},
                                                 {"companion", "sign-in", "--email", "person@example.com"},
                                                 {"companion", "verify", "--code", std::string(FakeRelay::signInCode)}};
  std::vector<std::size_t> refused;   // steps that fail with the relay's words
  std::vector<std::size_t> statuses;  // status after each refused publish
  for (const auto& [name, message] : messages) {
    relay_.script("POST", "workspaces", refusal(message));
    refused.push_back(steps.size());
    steps.push_back({"companion", "create-workspace"});
  }
  // A refused sign-out; then a new sign-in, verify and a successful create-workspace give a
  // publisher for the device and publish refusals.
  relay_.script("POST", "auth/logout", refusal(messages[0].second));
  refused.push_back(steps.size());
  steps.push_back({"companion", "sign-out"});
  steps.push_back({"companion", "sign-in", "--email", "person@example.com"});
  steps.push_back({"companion", "verify", "--code", std::string(FakeRelay::signInCode)});
  steps.push_back({"companion", "create-workspace"});
  for (const auto& [name, message] : messages) {
    relay_.script("GET", "publisher/pending-devices", refusal(message));
    refused.push_back(steps.size());
    steps.push_back({"companion", "pending-devices"});
  }
  // A refused publish exits 0, so it is not in refused; the status step after it is recorded, and
  // resume comes before the next publish.
  for (const auto& [name, message] : messages) {
    relay_.script("POST", "publisher/batches", refusal(message));
    steps.push_back({"companion", "publish-once"});
    statuses.push_back(steps.size());
    steps.push_back({"companion", "status"});
    steps.push_back({"companion", "resume"});
  }

  // One session for all steps, so the sign-in session and the token carry from step to step.
  auto out = inKeyringSession(steps);
  ASSERT_EQ(out.size(), steps.size());
  EXPECT_EQ(relay_.scriptedCount(), 0u);
  const std::string hint =
      ". This Mac's sign-in session is missing or expired — run `marlowick companion sign-in --email <address>` and "
      "`marlowick companion verify --code <code>` again, then retry.";

  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + " " + steps[i][1] + "\n" + out[i].out + out[i].err);
    bool fails = std::ranges::find(refused, i) != refused.end();
    EXPECT_EQ(out[i].status, fails ? 1 : 0);
    // Standard error holds whole lines, each an error line or a warning.
    std::size_t errorLines = 0;
    // Standard error must end every line with '\n' and hold only the error line or the
    // skipped-plan warning.
    for (std::size_t start = 0; start < out[i].err.size();) {
      std::size_t end = out[i].err.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      std::string_view line(out[i].err.data() + start, end - start);
      errorLines += line.starts_with("marlowick: ");
      EXPECT_FALSE(holdsControlCharacter(line));
      EXPECT_TRUE(line.starts_with("marlowick: Relay returned ") || line.starts_with("warning: active plan "));
      start = end + 1;
    }
    EXPECT_EQ(errorLines, fails ? 1u : 0u);
  }
  // The first refusal, written out: escaped, cut, and on one line.
  EXPECT_EQ(out[refused[0]].err,
            "marlowick: Relay returned 403 csrf_rejected (\\u001B[2J\\u001B[31mbad <[redacted]> "
            "<[redacted]>\\r\\nmarlowick: forged\\u007F\\u009B)" +
                hint + "\n");
  // Index 4 is the 5,000-character message.
  EXPECT_EQ(out[refused[4]].err, "marlowick: Relay returned HTTP 403\n");  // too long to be read as a body
  // The last create-workspace: its cookie and CSRF token in pieces, each cut whole.
  EXPECT_EQ(out[refused[messages.size() - 1]].err,
            "marlowick: Relay returned 403 csrf_rejected (pieces <[redacted]> <[redacted]>)" + hint + "\n");
  // And the two before the pieces, in look-alike forms.
  EXPECT_EQ(out[refused[6]].err,
            "marlowick: Relay returned 403 csrf_rejected (wide <[redacted]> <[redacted]>)" + hint + "\n");
  // Index 7 is the mathematical bold message.
  EXPECT_EQ(out[refused[7]].err,
            "marlowick: Relay returned 403 csrf_rejected (bold <[redacted]> <[redacted]>)" + hint + "\n");
  // The outbox's lastError holds the same cleaned text as the failed publish.
  for (std::size_t step : statuses) {
    auto lastError = parsed(out[step]).at("lastError");
    ASSERT_TRUE(lastError.is_string()) << out[step].out;
    EXPECT_TRUE(lastError.as_string().starts_with("Relay returned ")) << lastError;
    EXPECT_FALSE(holdsControlCharacter(lastError.as_string())) << lastError;
  }

  std::set<std::string> secrets;
  for (const auto& request : relay_.requests()) {
    for (std::string& credential : credentialsOf(request)) secrets.insert(std::move(credential));
  }
  ASSERT_EQ(secrets.size(), 5u);  // the token, and two sessions' cookie and CSRF token
  std::vector<std::string> seen;
  for (const Outcome& outcome : out) seen.push_back(outcome.out + outcome.err);
  for (const fs::path& file : {settingsFile(), outboxFile(), store()}) seen.push_back(readAll(file));
  // The skipped-plan line must be in the captured log before that log can count as searched.
  if (systemLog_) {
    std::vector<std::string> logged = systemLog_->take();
    EXPECT_TRUE(std::ranges::any_of(logged, [](const std::string& line) {
      return line.find("companion: active plan ") != std::string::npos;
    })) << "the system log was not captured";
    seen.insert(seen.end(), logged.begin(), logged.end());
  }
  // Every 16-character window of each secret is searched for in both readings of every output,
  // file and log message; a secret of n characters gives n − 15 windows, for example 32 for 47
  // characters.
  for (const std::string& secret : secrets) {
    for (const std::string& text : seen) {
      for (const std::string& read : readings(text)) {
        for (std::size_t at = 0; at + 16 <= secret.size(); ++at) {
          ASSERT_EQ(read.find(secret.substr(at, 16)), std::string::npos) << secret << " in\n" << text;
        }
      }
    }
  }
}

// The person pairs with relay A; then the settings name relay B, through a
// settings file of their own that came from elsewhere and through their own
// `companion enable`. No secret of A's reaches B, nothing more reaches A,
// each refusal names the relay that issued the secret, and pairing with B
// works as before. Secrets stored without their relay, as an earlier version
// left them, go nowhere either.
TEST_F(CompanionCliTest, ASecretGoesOnlyToTheRelayThatIssuedIt) {
  activePlan("Shown", "s1");
  // Relay B, which should never receive a secret issued by relay A (relay_).
  FakeRelay other;
  // A's token is fixed so the final check can look for it in B's requests.
  const std::string tokenOfA = "mwp_" + std::string(43, 'a');
  relay_.setNextPublisherToken(tokenOfA);
  other.setNextPublisherToken("mwp_" + std::string(43, 'b'));
  const std::string a = relay_.origin();
  const std::string b = other.origin();
  const std::string code(FakeRelay::signInCode);
  // Builds the expected refusal; an empty issuedBy is the case of a secret stored without the
  // relay that issued it.
  auto refused = [&](const std::string& secret, const std::string& issuedBy) {
    std::string why = issuedBy.empty()
                          ? " was stored without the relay that issued it, so it is not sent to the relay "
                            "in the settings (" +
                                b + ")"
                          : " was issued by " + issuedBy + ", not by the relay in the settings (" + b + ")";
    return secret + why + "; to pair with " + b +
           ", run companion sign-in --email <address>, companion verify --code <code>, then companion "
           "create-workspace --replace-publisher";
  };
  // Commands other than publish-once exit 1 with the not-configured line.
  auto failedWith = [](const Outcome& outcome, const std::string& message) {
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(outcome.err, "marlowick: Companion sync is not configured: " + message + "\n");
  };
  // publish-once exits 0 and reports not-configured as its outcome.
  auto notConfigured = [](const Outcome& outcome, const std::string& message) {
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(parsed(outcome).at("outcome"), (boost::json::object{{"notConfigured", {{"_0", message}}}}));
  };
  auto succeeded = [](const std::vector<Outcome>& out, std::initializer_list<std::size_t> steps) {
    for (std::size_t step : steps) EXPECT_EQ(out[step].status, 0) << "step " << step << ": " << out[step].err;
  };

  // The ordinary set-up against A, then a web session and a challenge of A's
  // still held.
  auto paired = inKeyringSession({{"companion", "enable", "--relay", relay_.url()},
                                  {"companion", "sign-in", "--email", "person@example.com"},
                                  {"companion", "verify", "--code", code},
                                  {"companion", "create-workspace", "--name", "Desk"},
                                  {"companion", "publish-once"},
                                  {"companion", "pending-devices"},
                                  {"companion", "sign-in", "--email", "person@example.com"},
                                  {"companion", "verify", "--code", code},
                                  {"companion", "sign-in", "--email", "person@example.com"}});
  // Steps 6 to 8 leave a verified session of A's and an unverified challenge of A's, both tested
  // below.
  succeeded(paired, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(parsed(paired[4]).at("outcome").as_object().begin()->key(), "resynced");
  // Holds the cookie header as name=value and the CSRF token.
  auto sessionOfA = relay_.issuedSession();
  ASSERT_TRUE(sessionOfA);
  // Frozen here, so later checks prove that nothing more reached A.
  const std::size_t requestsOfA = relay_.requests().size();

  // Something new to publish, and a settings file of the person's own that
  // names B.
  activePlan("Second", "s2");
  // Edits the settings file directly; it keeps its owner-only mode, so it is read rather than
  // refused as writable by others.
  boost::json::object settings = boost::json::parse(readAll(settingsFile())).as_object();
  settings["relayBaseURL"] = other.url() + "/";
  std::ofstream(settingsFile(), std::ios::trunc) << boost::json::serialize(settings);
  ASSERT_EQ(fs::status(settingsFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  auto switched = inKeyringSession({{"companion", "publish-once"},
                                    {"companion", "pending-devices"},
                                    {"companion", "enable", "--relay", other.url()},
                                    {"companion", "publish-once"},
                                    {"companion", "approve", "--device-id", "dev_phone"},
                                    {"companion", "revoke", "--device-id", "dev_phone"},
                                    {"companion", "verify", "--code", code},
                                    {"companion", "create-workspace", "--replace-publisher"},
                                    {"companion", "sign-out"},
                                    {"companion", "create-workspace", "--replace-publisher"},
                                    {"companion", "status"}});
  // With B in the settings, each command that needs one of A's secrets refuses; enabling B
  // succeeds but moves no secret.
  notConfigured(switched[0], refused("the publisher token", a));
  failedWith(switched[1], refused("the publisher token", a));
  succeeded(switched, {2});
  notConfigured(switched[3], refused("the publisher token", a));
  failedWith(switched[4], refused("the publisher token", a));
  failedWith(switched[5], refused("the publisher token", a));
  failedWith(switched[6], refused("the sign-in challenge", a));
  // A's session was made by step 2 of the first session; it is refused here, not replaced by a new
  // sign-in.
  failedWith(switched[7], refused("the sign-in session", a));
  // Signing out forgets A's session here and tells neither relay.
  failedWith(switched[8], refused("the sign-in session", a));
  failedWith(
      switched[9],
      "no verified sign-in session; run companion sign-in --email <address> then companion verify --code <code>");
  // A's token is still stored, just never sent.
  EXPECT_EQ(parsed(switched[10]).at("hasPublisherToken"), true);
  // A got nothing more, and B got nothing at all.
  EXPECT_EQ(relay_.requests().size(), requestsOfA);
  EXPECT_TRUE(other.requests().empty());

  // Pairing with B, as before.
  auto repaired = inKeyringSession({{"companion", "sign-in", "--email", "person@example.com"},
                                    {"companion", "verify", "--code", code},
                                    {"companion", "create-workspace", "--replace-publisher"},
                                    {"companion", "publish-once"},
                                    {"companion", "pending-devices"},
                                    {"companion", "approve", "--device-id", "dev_phone"}});
  // With B's own sign-in, pairing and publishing work as usual; B then holds both plans.
  succeeded(repaired, {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(parsed(repaired[3]).at("outcome").as_object().begin()->key(), "resynced");
  EXPECT_EQ(other.plans().size(), 2u);

  // Secrets without their relay, as an earlier version stored them.
  const std::string secretStore(kSecretStoreStep);
  // Removes the origin item stored beside each secret, leaving secrets with no relay recorded for
  // them.
  auto earlier = inKeyringSession({{secretStore, "remove", "publisher-token-origin"},
                                   {"companion", "publish-once"},
                                   {"companion", "approve", "--device-id", "dev_phone"},
                                   {"companion", "sign-in", "--email", "person@example.com"},
                                   {secretStore, "remove", "sign-in-challenge-origin"},
                                   {"companion", "verify", "--code", code},
                                   // A challenge ID the person gives is theirs to send.
                                   {"companion", "verify", "--code", code, "--challenge-id", "ch_fake"},
                                   {secretStore, "remove", "bootstrap-session-origin"},
                                   {"companion", "create-workspace", "--replace-publisher"},
                                   {"companion", "sign-out"},
                                   {secretStore, "get", "bootstrap-session"}});
  // Steps 0, 4 and 6 show what still works; step 10 reads "absent" because sign-out removed the
  // session item locally.
  succeeded(earlier, {0, 3, 4, 6, 7, 10});
  notConfigured(earlier[1], refused("the publisher token", ""));
  failedWith(earlier[2], refused("the publisher token", ""));
  failedWith(earlier[5], refused("the sign-in challenge", ""));
  failedWith(earlier[8], refused("the sign-in session", ""));
  failedWith(earlier[9], refused("the sign-in session", ""));
  EXPECT_EQ(earlier[10].out, "absent\n");

  // B's calls are its pairing round plus the sign-in and the verify with an explicit challenge ID
  // in the last session.
  EXPECT_EQ(relay_.requests().size(), requestsOfA);
  std::vector<std::string> calls;
  for (const auto& request : other.requests()) {
    calls.push_back(request.method + " " + request.path);
    for (const std::string& sent : credentialsOf(request)) {
      // A's token, A's cookie value and A's CSRF token never appear in what B received.
      for (const std::string& secret :
           {tokenOfA, sessionOfA->first.substr(sessionOfA->first.find('=') + 1), sessionOfA->second}) {
        EXPECT_EQ(sent.find(secret), std::string::npos) << request.path;
      }
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "POST auth/email/start",
                       "POST auth/email/verify",
                       "POST workspaces",
                       "POST publisher/batches",
                       "GET publisher/pending-devices",
                       "POST publisher/devices/dev_phone/approve",
                       "POST auth/email/start",
                       "POST auth/email/verify",
                   }));
}

// Stands in for the person's proxy on 127.0.0.1: keeps every byte sent to it
// and closes each connection once something arrived, so that a client using it
// fails at once instead of waiting.
class ProxyStandIn {
 public:
  // Binds port 0 on loopback so the kernel picks a free port, which getsockname reads back.
  ProxyStandIn() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Wakes serve() through the pipe, joins, then closes the descriptors.
  ~ProxyStandIn() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since serve() appends on its own thread.
  std::string received() const {
    std::lock_guard guard(mutex_);
    return received_;
  }

 private:
  // Polls the wake pipe, the listener and each client; the first read from a client ends that
  // connection, whatever it got.
  void serve() {
    std::vector<int> clients;
    while (true) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int fd : clients) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The wake pipe comes first in fds, so shutdown wins over new traffic.
      if (fds[0].revents) break;
      if (fds[1].revents) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients.push_back(fd);
      }
      // fds was built before this round's erase calls, so removing a client from clients does not
      // shift these indices.
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard guard(mutex_);
          received_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[i].fd);
        std::erase(clients, fds[i].fd);
      }
    }
    // Closes whatever clients remain when the loop ends.
    for (int fd : clients) ::close(fd);
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  // Mutable so received(), a const method, can lock it.
  mutable std::mutex mutex_;
  std::string received_;
};

// With every proxy variable pointing at a listener, the loopback relay still
// gets the token and the batches directly; an https relay goes through the
// proxy, whose tunnel keeps TLS end to end.
TEST_F(CompanionCliTest, ALoopbackRelayIsNeverReachedThroughAProxy) {
  activePlan("Shown", "s1");
  ProxyStandIn proxy;
  // no_proxy is unset so nothing is exempted by the environment, and every proxy variable names
  // the listener.
  Environment proxied = {{"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}};
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    proxied[name] = proxy.url();
  }
  auto out = inKeyringSession({{"companion", "enable", "--relay", relay_.url()},
                               {"companion", "sign-in", "--email", "person@example.com"},
                               {"companion", "verify", "--code", std::string(FakeRelay::signInCode)},
                               {"companion", "create-workspace", "--name", "Desk"},
                               {"companion", "publish-once"}},
                              proxied);
  for (const Outcome& outcome : out) EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(parsed(out.back()).at("outcome").as_object().begin()->key(), "resynced");
  EXPECT_EQ(relay_.plans().size(), 1u);
  // The loopback relay was reached directly: the listener got no byte.
  EXPECT_EQ(proxy.received(), "");

  // The second part runs outside a keyring session, since sign-in needs no stored secret.
  auto environment = baseEnvironment();
  environment.insert(proxied.begin(), proxied.end());
  ok({"companion", "enable", "--relay", "https://relay.example"});
  Outcome remote = runProgram(
      MARLOWICK_CLI, {{"companion", "sign-in", "--email", "person@example.com"}, "", StdoutTarget::pipe, environment});
  EXPECT_EQ(remote.status, 1);
  EXPECT_TRUE(remote.err.starts_with("marlowick: Relay unreachable: ")) << remote.err;
  // For https the client sends a CONNECT for host and port 443; the listener then closes, so the
  // relay is unreachable.
  EXPECT_TRUE(proxy.received().starts_with("CONNECT relay.example:443 ")) << proxy.received();
}

TEST_F(CompanionCliTest, ANewWorkspaceIsNamedAfterTheComputer) {
  // Zero-filled, and gethostname gets one byte less, so the name stays NUL-terminated even when
  // cut.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  auto out = inKeyringSession({
      {"companion", "enable", "--relay", relay_.url()},
      {"companion", "create-workspace"},
      {"companion", "sign-in", "--email", "person@example.com"},
      {"companion", "verify", "--code", std::string(FakeRelay::signInCode), "--challenge-id", "ch_fake"},
      {"companion", "create-workspace", "--replace-publisher"},
      {"companion", "status"},
  });
  // create-workspace before any sign-in is refused.
  EXPECT_EQ(out[1].err,
            "marlowick: Companion sync is not configured: no verified sign-in session; run companion sign-in --email "
            "<address> then companion verify --code <code>\n");
  ASSERT_EQ(out[4].status, 0) << out[4].err;
  auto creation = relay_.requests("workspaces");
  ASSERT_EQ(creation.size(), 1u);
  auto body = boost::json::parse(creation[0].body);
  // An empty host name would give "Mac" instead.
  EXPECT_EQ(body.at("name"), host[0] ? host : "Mac");
  // --replace-publisher reaches the relay as replacePublisher true.
  EXPECT_EQ(body.at("replacePublisher"), true);
  auto status = parsed(out[5]);
  EXPECT_EQ(status.at("hasPublisherToken"), true);
  EXPECT_EQ(status.at("workspaceID"), relay_.publisher().workspaceID.c_str());
}

// The store in a group project folder (2775), used with umask 002 as a new
// user sets it up: the person's ordinary files there are 0664 in the group.
// A group member writes relay B's settings into files of the person's and
// renames them over the companion's files (mv -f), or links one over them
// from another group folder (ln -f). They are the person's own files still,
// but others may write them: the person's next publish-once and
// pending-devices say so, and relay B hears nothing.
TEST_F(CompanionCliTest, AGroupMembersSettingsOverThePersonsFilesReachNoOtherRelay) {
  // Acting as another user through setpriv takes root.
  if (::geteuid() != 0) GTEST_SKIP() << "a group member takes root";
  constexpr uid_t kMember = 65534;
  constexpr gid_t kGroup = 65533;
  // Others may pass through the test root but not list it.
  fs::permissions(root(), fs::perms(0711));
  const fs::path project = store().parent_path();
  const fs::path otherProject = root() / "other-project";
  for (const fs::path& folder : {project, otherProject}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), kGroup), 0);
    // With setgid, new files in both folders take group kGroup.
    fs::permissions(folder, fs::perms(02775));
  }
  // Under umask 002 the person's new files are 0664, writable by the group.
  const mode_t previousMask = ::umask(002);
  activePlan("Shown", "s1");
  for (const Outcome& outcome : inKeyringSession({{"companion", "enable", "--relay", relay_.url()},
                                                  {"companion", "sign-in", "--email", "person@example.com"},
                                                  {"companion", "verify", "--code", std::string(FakeRelay::signInCode)},
                                                  {"companion", "create-workspace", "--name", "Desk"},
                                                  {"companion", "publish-once"}})) {
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
  // Snapshots of the working files; theirs is the settings with A's URL replaced by B's.
  const std::string settings = files::readFile(settingsFile());
  const std::string outbox = files::readFile(outboxFile());
  FakeRelay relayB;
  std::string theirs = settings;
  const std::size_t relayAt = theirs.find(relay_.url());
  ASSERT_NE(relayAt, std::string::npos) << settings;
  theirs.replace(relayAt, relay_.url().size(), relayB.url());

  struct Row {
    const char* name;
    std::string script;  // the member's, in the project folder
  };
  // mv -f renames the person's group-writable notes over the companion's files; ln -f hard-links
  // such a file in from the other folder.
  const Row rows[] = {
      {"mv -f",
       "printf %s \"$SETTINGS\" >notes.txt && printf %s \"$OUTBOX\" >todo.txt && "
       "mv -f notes.txt companion-publisher.json && mv -f todo.txt companion-outbox.json"},
      {"ln -f from another group folder",
       "printf %s \"$SETTINGS\" >../other-project/notes.txt && ln -f ../other-project/notes.txt "
       "companion-publisher.json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the person's working files, written again atomically.
    for (const auto& [file, bytes] : {std::pair{settingsFile(), settings}, std::pair{outboxFile(), outbox}}) {
      fs::remove(file);
      files::writeAtomically(file, bytes);
    }
    // The person's ordinary files, 0664 in the group, which the member can write.
    for (const fs::path& ordinary : {project / "notes.txt", project / "todo.txt", otherProject / "notes.txt"}) {
      std::ofstream(ordinary) << "my notes\n";
    }
    auto environment = baseEnvironment();
    environment["SETTINGS"] = theirs;
    environment["OUTBOX"] = outbox;
    // Real and effective user and group become the member's, with no supplementary groups.
    Outcome member = runProgram("/usr/bin/setpriv", {{"--reuid=" + std::to_string(kMember),
                                                      "--regid=" + std::to_string(kGroup), "--clear-groups", "/bin/sh",
                                                      "-c", "cd " + quoted(project.string()) + " && " + row.script},
                                                     "",
                                                     StdoutTarget::pipe,
                                                     environment});
    ASSERT_EQ(member.status, 0) << member.err;
    // lstat, so a symbolic link would be seen as itself; the planted file is the person's own and
    // 0664.
    struct stat planted {};
    ASSERT_EQ(::lstat(settingsFile().c_str(), &planted), 0);
    EXPECT_EQ(planted.st_uid, ::geteuid()) << "the person's own file";
    EXPECT_EQ(planted.st_mode & 07777, 0664u);
    EXPECT_EQ(files::readFile(settingsFile()), theirs);

    // The refusal rests on the mode alone: the owner is the person.
    const std::string refused = "marlowick: " + settingsFile().string() + ": a file that others may write; not used\n";
    for (const Outcome& outcome : inKeyringSession({{"companion", "publish-once"}, {"companion", "pending-devices"}})) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, refused);
    }
    // relayB.requests()[0] is read only when the check fails, so the message names B's first
    // request.
    EXPECT_TRUE(relayB.requests().empty()) << relayB.requests()[0].path;
  }
  ::umask(previousMask);
}

// Many processes change the settings at once: each change that a process
// reported is in the file, and a temporary that a killed write left is gone
// after the next write.
TEST_F(CliTest, CompanionSettingsChangedAtOnceKeepEveryChange) {
  fs::path settings = StoreFiles(store()).companionSettings();
  // Two leftover temporaries, each holding cut-off JSON as a killed write would leave it.
  const fs::path stale[] = {settings.string() + ".tmp",
                            store().parent_path() / ".companion-publisher.json.k1ll3d00.tmp"};
  fs::create_directories(store().parent_path());
  for (const fs::path& file : stale) std::ofstream(file) << "{\"enabled\": ";
  // A single write removes both leftovers.
  ok({"companion", "evidence", "--plan-id", "p0", "on"});
  for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;

  constexpr int kWriters = 40;
  // Slot 0 is unused so slot n belongs to plan pn; each thread writes only its own slot.
  std::vector<Outcome> outcomes(kWriters + 1);
  std::vector<std::thread> writers;
  for (int n = 1; n <= kWriters; ++n) {
    // Each call is a separate process, so the 40 changes race on the settings file.
    writers.emplace_back([&, n] {
      outcomes[n] = cli({"companion", "evidence", "--plan-id", "p" + std::to_string(n), "on"});
    });
  }
  for (auto& writer : writers) writer.join();
  std::set<std::string> expected = {"p0"};
  for (int n = 1; n <= kWriters; ++n) {
    EXPECT_EQ(outcomes[n].status, 0) << outcomes[n].err;
    expected.insert("p" + std::to_string(n));
  }
  boost::json::value saved = boost::json::parse(readAll(settings));
  std::set<std::string> kept;
  for (const auto& id : saved.at("evidenceSummaryPlanIDs").as_array()) kept.insert(text(id));
  // Every reported change survived; no process wrote over another's.
  EXPECT_EQ(kept, expected);
  // The settings lock file stays beside it after the writes.
  EXPECT_TRUE(fs::is_regular_file(files::lockFileOf(settings)));
}

bool isResync(const fakes::RecordedRequest& request) {
  // Throws if the body is not a publish batch.
  return wire::CompanionWire::decode<wire::CompanionPublishBatch>(request.body).isResync();
}

// Publishers started at once take turns: a cycle waits for the one before
// it, then publishes what is left. A relay that takes each sequence number
// only once therefore sees no gap, no publisher resyncs because of another,
// and none is paused.
TEST_F(CompanionCliTest, PublishersAtOnceTakeTurnsWithoutAResync) {
  // A strict relay takes each sequence number only once and records any breach as a violation.
  relay_.setStrict(true);
  activePlan("First", "s0");
  auto paired = inKeyringSession({{"companion", "enable", "--relay", relay_.url()},
                                  {"companion", "sign-in", "--email", "person@example.com"},
                                  {"companion", "verify", "--code", std::string(FakeRelay::signInCode)},
                                  {"companion", "create-workspace", "--name", "Desk"},
                                  {"companion", "publish-once"}});
  for (const Outcome& outcome : paired) ASSERT_EQ(outcome.status, 0) << outcome.err;
  // A new workspace starts with the one resync it needs.
  EXPECT_EQ(parsed(paired.back()).at("outcome").as_object().begin()->key(), "resynced");

  constexpr int kPublishers = 4;
  // Each round adds a plan, then four publishers start at once with atOnceFrom 0.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    activePlan("Round " + std::to_string(round), "s" + std::to_string(round));
    std::vector<std::vector<std::string>> publishers(kPublishers, {"companion", "publish-once"});
    std::map<std::string, int> outcomes;
    for (const Outcome& outcome : inKeyringSession(publishers, {}, 0)) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      if (outcome.status == 0) ++outcomes[std::string(parsed(outcome).at("outcome").as_object().begin()->key())];
    }
    // Exactly one publishes the new plan; the other three find nothing left and report idle.
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"idle", kPublishers - 1}, {"published", 1}}));
  }

  auto batches = relay_.requests("publisher/batches");
  // The single resync is the one after pairing; with one batch per round that makes four.
  EXPECT_EQ(std::ranges::count_if(batches, isResync), 1);
  EXPECT_EQ(batches.size(), 4u);
  EXPECT_TRUE(relay_.violations().empty());
  // The four plans are "First" plus one from each round.
  EXPECT_EQ(relay_.plans().size(), 4u);
  auto outbox = boost::json::parse(readAll(outboxFile())).as_object();
  // The outbox acknowledges exactly what the relay accepted, and nextSequence is one past it.
  EXPECT_EQ(outbox.at("acknowledgedThroughSequence"), relay_.acceptedThroughSequence());
  EXPECT_EQ(outbox.at("nextSequence"), relay_.acceptedThroughSequence() + 1);
  EXPECT_EQ(outbox.at("pending"), boost::json::array{});
  EXPECT_EQ(outbox.at("needsResync"), false);
  EXPECT_FALSE(outbox.contains("pausedReason"));
  EXPECT_TRUE(fs::is_regular_file(files::lockFileOf(outboxFile())));
}

}  // namespace
}  // namespace marlowick::clitest

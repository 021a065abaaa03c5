// Agent transcripts as the session watcher reads them: the first byte picks
// the dialect (bit 0: Claude or Codex) and whether the rest is a JSONL
// transcript or an agent's own text with completion reports (bit 1). Every
// observation must keep the parser's limits, and every completion report it
// finds must read back the same when written in the report form again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sessions/SessionObservationParser.h"
#include "platform/Json.h"
#include "platform/Regex.h"
#include "platform/Unicode.h"
#include "support/Scratch.h"

namespace {

using namespace marlowick;
namespace Parser = SessionObservationParser;

constexpr const char* kTarget = "transcript";
// Fixed, so that a run is reproducible.
const Timestamp kNow = timestamp::fromUnixSeconds(std::int64_t{1'900'000'000});

void checkCompletion(const ObservedCompletion& completion) {
  static const Regex kID("[A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)+");
  if (!kID.matchesWhole(completion.todoID)) fuzz::fail(kTarget, "a completion with a malformed todo ID");
  if (completion.evidence.empty() || !unicode::isValidUTF8(completion.evidence)) {
    fuzz::fail(kTarget, "a completion with empty or malformed evidence");
  }
  if (unicode::leadingGraphemes(completion.evidence, 300) != completion.evidence) {
    fuzz::fail(kTarget, "evidence longer than 300 characters");
  }
  // Written again as a checkbox report, it reads back the same, but for the
  // white space a cut may leave at its end, which a line loses.
  std::string evidence = completion.evidence;
  std::string_view kept = unicode::trimHorizontalSpace(evidence);
  if (kept.empty() || evidence.substr(0, kept.size()) != kept) return;
  evidence.resize(kept.size());
  std::vector<ObservedCompletion> again =
      Parser::completionMarkers("- [x] " + completion.todoID + " \u2014 " + evidence);
  if (again.size() != 1 || again[0].todoID != completion.todoID || again[0].evidence != evidence) {
    fuzz::fail(kTarget, "a completion report reads back differently: " + completion.todoID + " \u2014 " + evidence);
  }
}

void checkObservation(const SessionObservation& observation) {
  if (observation.occurredAt > kNow + Parser::kFutureTolerance) fuzz::fail(kTarget, "an observation from the future");
  // The store and the watch state keep the time in whole seconds in the ISO form.
  std::string written = timestamp::formatISO8601(observation.occurredAt);
  if (timestamp::parseISO8601(written) != std::chrono::floor<std::chrono::seconds>(observation.occurredAt)) {
    fuzz::fail(kTarget, "an observation time that its files cannot hold: " + written);
  }
  const std::string& message = observation.message;
  if (message.empty() || !unicode::isValidUTF8(message) || message.find('\n') != std::string::npos) {
    fuzz::fail(kTarget, "an empty, malformed or multi-line message");
  }
  if (unicode::leadingGraphemes(message, 240) != message) fuzz::fail(kTarget, "a message longer than 240 characters");
  for (const ObservedCompletion& completion : observation.completions) checkCompletion(completion);
}

void transcript(std::string_view records, SessionFormat format) {
  // The session is the one the transcript names first, as a watch links it.
  std::string sessionID = "session-1";
  bool named = false;
  std::size_t start = 0;
  while (start < records.size()) {
    std::size_t end = std::min(records.find('\n', start), records.size());
    std::string_view record = records.substr(start, end - start);
    start = end + 1;
    if (record.empty()) continue;
    try {
      boost::json::value root = json::parse(record);
      if (const boost::json::object* object = root.if_object()) {
        auto identity = Parser::identity(*object, format);
        if (!named && identity && !identity->empty()) {
          sessionID = *identity;
          named = true;
        }
        if (auto agent = Parser::agentIdentity(*object, format); agent && agent->empty()) {
          fuzz::fail(kTarget, "an empty agent identity");
        }
      }
    } catch (const json::DecodeError&) {
    }
    try {
      if (auto observation = Parser::parse(record, format, sessionID, "event-1", kNow)) checkObservation(*observation);
    } catch (const json::DecodeError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  SessionFormat format = data[0] & 1 ? SessionFormat::claude : SessionFormat::codex;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 2) {
    // An agent's text only ever reaches the reader from a JSON string.
    if (!unicode::isValidUTF8(rest)) return 0;
    for (const ObservedCompletion& completion : Parser::completionMarkers(rest)) checkCompletion(completion);
  } else {
    transcript(rest, format);
  }
  return 0;
}

#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/SessionObservation.h"
#include "platform/Timestamp.h"

// Reads single records of the agents' own JSONL transcripts. Stateless: it
// opens no file and touches no store.
namespace marlowick::SessionObservationParser {

// How far ahead of the caller's clock a record's time may lie.
inline constexpr std::chrono::seconds kFutureTolerance{60};

// The session ID a record carries, or none: a Codex "session_meta" record's
// payload ID, a Claude record's "sessionId" (the empty string included).
std::optional<std::string> identity(const boost::json::object& record, SessionFormat format);

// A Claude record's non-empty "agentId"; never anything for Codex.
std::optional<std::string> agentIdentity(const boost::json::object& record, SessionFormat format);

// One complete transcript line as an observation: what the agent said (or the
// tool it used) and the completions its text reports. None for every record
// that is not observed: other kinds, other Claude sessions, records without a
// readable time or dated more than a minute after `now`. Throws
// json::DecodeError only when the line is not JSON text or its top-level value
// is neither an object nor a list.
std::optional<SessionObservation> parse(std::string_view line, SessionFormat format, const std::string& sessionID,
                                        const std::string& eventID, Timestamp now);

// The completion reports in an agent's text, in line order, repeats kept:
// "- [x] ID — evidence", or "ID: done — evidence" / "ID: completed — evidence".
// Fenced blocks and indented code report nothing.
std::vector<ObservedCompletion> completionMarkers(std::string_view text);

}  // namespace marlowick::SessionObservationParser

/*
 * Checks Run and Handoff in their stored JSON form, and the Run constructor. Decoding throws
 * json::DecodeError when a required key is missing or null or a string is not a known value;
 * absent optionals are left out on write, and a null optional reads as absent. Keys are written in
 * a fixed order, with each optional in its own place, for example endedAt between startedAt and
 * lastActivityAt. A Handoff always writes unresolvedTodoIDs, even when the list is empty, and
 * openAsk returns its ask only until resolvedAt is set.
 */
#include <gtest/gtest.h>

#include "core/model/ModelTesting.h"
#include "core/model/Run.h"

namespace marlowick {
namespace {

using modeltest::at;
using modeltest::storeText;

// Holds only the required keys; the repository path's slashes are written escaped as \/.
constexpr const char* kRequiredOnly =
    R"({"id":"R1","planID":"P","agent":"codex","sessionID":"S","repositoryPath":"\/src\/app","status":"active",)"
    R"("startedAt":"2026-01-01T10:00:00Z","lastActivityAt":"2026-01-01T10:05:00Z"})";

TEST(RunJson, RequiredKeysOnlyRoundTripExactly) {
  marlowick::Run run = json::decodeText<marlowick::Run>(kRequiredOnly);
  // The constructor takes id, planID, agent, sessionID, repositoryPath, status, startedAt, endedAt
  // and lastActivityAt, in that order; the nullopt leaves endedAt unset.
  EXPECT_EQ(run, marlowick::Run("R1", "P", "codex", "S", "/src/app", RunStatus::active, at("2026-01-01T10:00:00Z"),
                                std::nullopt, at("2026-01-01T10:05:00Z")));
  EXPECT_EQ(storeText(run), kRequiredOnly);
}

TEST(RunJson, NullOptionalsAreLeftOutAndFullRunsRoundTrip) {
  marlowick::Run run = json::decodeText<marlowick::Run>(
      R"({"id":"R1","planID":"P","agent":"a","sessionID":"S","repositoryPath":"p","status":"paused",)"
      R"("startedAt":"2026-01-01T10:00:00Z","lastActivityAt":"2026-01-01T10:00:00Z","handoff":null,"endedAt":null})");
  // A null handoff decodes as absent and is then not written at all.
  EXPECT_FALSE(run.handoff);
  EXPECT_EQ(storeText(run).find("handoff"), std::string::npos);

  run.endedAt = at("2026-01-01T11:00:00Z");
  run.lastTaskUpdateAt = at("2026-01-01T10:30:00Z");
  run.currentTodoID = "t2";
  // The fourth Handoff field is left empty here; Handoff.OpenAskOnlyWhileUnresolved below sets it
  // through resolvedAt.
  run.handoff = Handoff{EndingReason::decision,
                        "Need a call",
                        {"t2", "t3"},
                        std::nullopt,
                        Ask{"Which DB?", AskKind::decide, {"pg", "sqlite"}}};
  run.resumesRunID = "R0";
  run.agentID = "sub-1";
  run.parentRunID = "RP";
  std::string text = storeText(run);
  // Optionals are interleaved with the required keys rather than appended, so lastActivityAt sits
  // between endedAt and lastTaskUpdateAt.
  EXPECT_EQ(modeltest::keysOf(text),
            (std::vector<std::string>{"id", "planID", "agent", "sessionID", "repositoryPath", "status", "startedAt",
                                      "endedAt", "lastActivityAt", "lastTaskUpdateAt", "currentTodoID", "handoff",
                                      "resumesRunID", "agentID", "parentRunID"}));
  EXPECT_EQ(json::decodeText<marlowick::Run>(text), run);
}

TEST(RunJson, RefusesMissingRequiredKeysAndUnknownStrings) {
  // In order, the cases are: lastActivityAt missing; repositoryPath missing; an unknown status
  // "done"; a null sessionID; and a handoff reason "finished", which is a run status but not an
  // ending reason.
  const char* cases[] = {
      R"({"id":"R","planID":"P","agent":"a","sessionID":"S","repositoryPath":"p","status":"active",)"
      R"("startedAt":"2026-01-01T10:00:00Z"})",
      R"({"id":"R","planID":"P","agent":"a","sessionID":"S","status":"active",)"
      R"("startedAt":"2026-01-01T10:00:00Z","lastActivityAt":"2026-01-01T10:00:00Z"})",
      R"({"id":"R","planID":"P","agent":"a","sessionID":"S","repositoryPath":"p","status":"done",)"
      R"("startedAt":"2026-01-01T10:00:00Z","lastActivityAt":"2026-01-01T10:00:00Z"})",
      R"({"id":"R","planID":"P","agent":"a","sessionID":null,"repositoryPath":"p","status":"active",)"
      R"("startedAt":"2026-01-01T10:00:00Z","lastActivityAt":"2026-01-01T10:00:00Z"})",
      R"({"id":"R","planID":"P","agent":"a","sessionID":"S","repositoryPath":"p","status":"active",)"
      R"("startedAt":"2026-01-01T10:00:00Z","lastActivityAt":"2026-01-01T10:00:00Z",)"
      R"("handoff":{"reason":"finished","summary":"s","unresolvedTodoIDs":[]}})",
  };
  for (const char* text : cases) EXPECT_THROW(json::decodeText<marlowick::Run>(text), json::DecodeError) << text;
}

TEST(HandoffJson, UnresolvedListIsRequiredAndAlwaysWritten) {
  // unresolvedTodoIDs is required, and the next case shows that a null list is refused as well.
  EXPECT_THROW(json::decodeText<Handoff>(R"({"reason":"completed","summary":"done"})"), json::DecodeError);
  EXPECT_THROW(json::decodeText<Handoff>(R"({"reason":"completed","summary":"done","unresolvedTodoIDs":null})"),
               json::DecodeError);
  Handoff handoff = json::decodeText<Handoff>(R"({"reason":"completed","summary":"done","unresolvedTodoIDs":[]})");
  // An empty list is still written, unlike the optional keys of Run.
  EXPECT_EQ(storeText(handoff), R"({"reason":"completed","summary":"done","unresolvedTodoIDs":[]})");
}

TEST(Handoff, OpenAskOnlyWhileUnresolved) {
  Ask ask{"Merge?", AskKind::check};
  Handoff handoff{EndingReason::review, "ready", {}, std::nullopt, ask};
  // While resolvedAt is unset, openAsk returns the stored ask unchanged.
  EXPECT_EQ(handoff.openAsk(), ask);
  handoff.resolvedAt = at("2026-01-02T00:00:00Z");
  // After resolvedAt is set, openAsk hides the ask, but the write below shows the ask is still
  // stored, with its empty options left out.
  EXPECT_EQ(handoff.openAsk(), std::nullopt);
  EXPECT_NE(storeText(handoff).find(R"("ask":{"text":"Merge?","kind":"check"})"), std::string::npos);
}

TEST(Run, NewRunHasNoHandoffOrResumedRun) {
  // After lastActivityAt, the constructor's further arguments fill currentTodoID, agentID and
  // parentRunID, while handoff and resumesRunID stay unset.
  marlowick::Run run("R", "P", "claude", "S", "/p", RunStatus::active, at("2026-01-01T00:00:00Z"), std::nullopt,
                     at("2026-01-01T00:00:00Z"), std::nullopt, "t1", "sub", "RP");
  EXPECT_FALSE(run.handoff);
  EXPECT_FALSE(run.resumesRunID);
  EXPECT_EQ(run.currentTodoID, "t1");
  EXPECT_EQ(run.agentID, "sub");
  EXPECT_EQ(run.parentRunID, "RP");
}

}  // namespace
}  // namespace marlowick

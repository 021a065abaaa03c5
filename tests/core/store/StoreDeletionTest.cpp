/*
 * Tests deletePlan against a store seeded through StoreFixture, with a fixed clock. Each test
 * deletes by plan ID, with or without force. It then compares three things: the returned summary,
 * the store as read back, and the JSON archive written into the deleted-plans folder beside the
 * store. The archive's file name joins a cleaned form of the plan ID with the deletion instant.
 * The tests therefore pin how IDs are cleaned, kept within a length bound and kept apart. Refusals
 * must leave the store file's bytes and modification time alone and create no archive folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/store/QuorinStore.h"
#include "platform/Json.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

// Dereferences the parsed result without a check, so only well-formed ISO 8601 text may be passed.
Timestamp at(std::string_view iso) { return *timestamp::parseISO8601(iso); }

// One fixed instant for every deletion: its compact form, with the separators removed, ends every
// expected archive name, and it becomes the archive's deletedAt.
const Timestamp kNow = at("2026-03-04T05:06:07Z");

Plan plan(std::string id, std::string title = "Ship it") {
  Plan p = localPlan(std::move(id), {Todo("t1", "Write the parser")});
  p.title = std::move(title);
  return p;
}

class StoreDeletion : public StoreFixture {
 protected:
  // The archive folder is derived from the store path, so it sits beside the store file rather
  // than inside it.
  fs::path archives() const { return StoreFiles(storePath()).deletedPlans(); }
  std::set<std::string> archiveNames() const { return entries(archives()); }
  // Decodes a whole archive file into DeletedPlanArchive, so tests compare typed values rather
  // than raw text.
  static DeletedPlanArchive readArchive(const fs::path& path) {
    return json::decodeText<DeletedPlanArchive>(files::readFile(path));
  }
};

TEST_F(StoreDeletion, RemovesThePlanAndEverythingThatNamesIt) {
  seed([](StoreSnapshot& s) {
    // "P" is seeded second, so its position differs from the order of the surviving entries
    // checked below.
    s.plans = {plan("other"), plan("P")};
    // "r-a" is seeded twice for "P" and "r-q" is active but belongs to "other", so the non-forced
    // delete meets no conflict.
    s.runs = {run("r-b", "P", RunStatus::finished), run("r-q", "other", RunStatus::active),
              run("r-a", "P", RunStatus::failed), run("r-a", "P", RunStatus::finished)};
    s.events = {event("e1", "P"),     event("e2", "other"), event("e3", "P"), event("e4", "P"),
                event("e5", "other"), event("e6", "P"),     event("e7", "P")};
    s.outbox = {event("e3", "P"), event("e5", "other"), event("e6", "P")};
    // Only the retry whose first field equals "P" is removed; the second names its plan by another
    // string and must stay.
    s.registrationRetries = {RegistrationRetry{"P", "o/r", 1, "https://github.com/o/r/issues/1", "x", kNow},
                             RegistrationRetry{"github:o/r#2", "o/r", 2, "https://github.com/o/r/issues/2", "x", kNow}};
    SessionTracking tracked;
    tracked.client = "codex";
    tracked.sessionID = "s1";
    tracked.planID = "P";
    // Both copies are taken before the plan IDs change; the third has its plan reset, so it names
    // no plan and survives.
    SessionTracking otherTracked = tracked, untracked = tracked;
    otherTracked.sessionID = "s2";
    otherTracked.planID = "other";
    untracked.sessionID = "s3";
    untracked.planID.reset();
    s.sessionTracking = {tracked, otherTracked, untracked};
    // unbound is copied before planID is set to "P", so it keeps whatever make gives it and is not
    // removed.
    ReportingVerification test = ReportingVerification::make("codex", kNow), unbound = test;
    test.planID = "P";
    unbound.id = "unbound";
    s.reportingVerifications = {{test, unbound}};
    // otherIntent starts as a copy of the "P" intent and differs only in id and planID; that is
    // enough for it to stay.
    IssueCreation intent = IssueCreation::make(plan("P"), "o/r", kNow), otherIntent = intent;
    otherIntent.id = "other-intent";
    otherIntent.planID = "other";
    s.issueCreations = {{intent, otherIntent}};
  });
  // Expectations index into this snapshot so they compare against the store's own decoded values,
  // not the seeds.
  StoreSnapshot before = store().read();

  DeletedPlanSummary summary = store().deletePlan("P", false, kNow);

  fs::path archivePath = archives() / "P-2026-03-04T050607Z.json";
  // The run IDs come back distinct and sorted: r-b, r-a, r-a gives {"r-a", "r-b"}. 5 counts events
  // e1, e3, e4, e6 and e7, and 2 counts outbox entries e3 and e6.
  EXPECT_EQ(summary, (DeletedPlanSummary{"P", "Ship it", {"r-a", "r-b"}, 5, 2, archivePath.string()}));

  StoreSnapshot after = store().read();
  // In every list, only the entries not naming "P" remain, and they keep their original order.
  EXPECT_EQ(after.plans, std::vector<Plan>{before.plans[0]});
  EXPECT_EQ(after.runs, std::vector<marlowick::Run>{before.runs[1]});
  EXPECT_EQ(after.events, (std::vector<ProgressEvent>{before.events[1], before.events[4]}));
  EXPECT_EQ(after.outbox, std::vector<ProgressEvent>{before.outbox[1]});
  EXPECT_EQ(after.registrationRetries, std::vector<RegistrationRetry>{before.registrationRetries[1]});
  EXPECT_EQ(after.sessionTracking,
            (std::vector<SessionTracking>{before.sessionTracking[1], before.sessionTracking[2]}));
  EXPECT_EQ(after.reportingVerifications, std::vector<ReportingVerification>{(*before.reportingVerifications)[1]});
  EXPECT_EQ(after.issueCreations, std::vector<IssueCreation>{(*before.issueCreations)[1]});

  // The raw JSON is checked for its exact top-level keys: retries, sessions, verifications and
  // intents are removed but not archived, and no duplicatePlans key is written when only one plan
  // had the ID.
  std::string text = files::readFile(archivePath);
  std::set<std::string> keys;
  boost::json::value document = json::parse(text);
  for (const auto& member : document.as_object()) keys.insert(std::string(member.key()));
  EXPECT_EQ(keys, (std::set<std::string>{"deletedAt", "plan", "runs", "events", "outbox"}));
  DeletedPlanArchive archive = readArchive(archivePath);
  EXPECT_EQ(archive.deletedAt, kNow);
  EXPECT_EQ(archive.plan, before.plans[1]);
  // Unlike the summary, the archive keeps all three runs, both "r-a" entries included, in store
  // order.
  EXPECT_EQ(archive.runs, (std::vector<marlowick::Run>{before.runs[0], before.runs[2], before.runs[3]}));
  EXPECT_EQ(archive.events, (std::vector<ProgressEvent>{before.events[0], before.events[2], before.events[3],
                                                        before.events[5], before.events[6]}));
  EXPECT_EQ(archive.outbox, (std::vector<ProgressEvent>{before.outbox[0], before.outbox[2]}));
  // Exactly one file must be in the folder, so no draft written on the way to the final archive
  // may remain.
  EXPECT_EQ(archiveNames(), std::set<std::string>{archivePath.filename().string()});  // no draft left behind
}

// The ID is cleaned per user-perceived character: each disallowed character becomes one "_".
// "../../etc/passwd" therefore loses six characters to "______", "a\r\nb" gives "a_b" because CR
// LF counts as one character, and the seven-byte "a\0/../b" gives "a_____b".
TEST_F(StoreDeletion, ArchiveNameKeepsThePlanIDInsideItsFolder) {
  struct Case {
    std::string planID;
    std::string stem;
  };
  const std::vector<Case> cases = {
      {"github:octo/app#7", "github_octo_app_7"},
      {"plan_1", "plan_1"},
      {"caf\u00e9-2", "caf\u00e9-2"},
      {"cafe\u0301", "cafe\u0301"},  // one character of two scalars
      {"\u0663 x", "\u0663_x"},
      {"../../etc/passwd", "______etc_passwd"},
      {"..", "__"},
      {"", ""},
      // A prepended letter takes the following "/" into its own character.
      {"\u0d4e/..", "___"},
      {"a\r\nb", "a_b"},
      {std::string("a\0/../b", 7), "a_____b"},
  };
  seed([&](StoreSnapshot& s) {
    // All plans are seeded at once; every stem is distinct, so no deletion below needs a repeat
    // suffix.
    for (const Case& c : cases) s.plans.push_back(plan(c.planID));
  });
  for (const Case& c : cases) {
    DeletedPlanSummary summary = store().deletePlan(c.planID, false, kNow);
    fs::path path(summary.archivePath);
    EXPECT_EQ(path, archives() / (c.stem + "-2026-03-04T050607Z.json")) << c.planID;
    // The parent folder must be exactly the archive folder: a cleaned ID can never climb out of
    // it.
    EXPECT_EQ(path.parent_path(), archives()) << c.planID;
    // Only the file name is cleaned; the archive stores the original ID, control bytes and all.
    EXPECT_EQ(readArchive(path).plan.id, c.planID);
  }
  // One file per case shows that no deletion overwrote another's archive.
  EXPECT_EQ(archiveNames().size(), cases.size());
}

TEST_F(StoreDeletion, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    std::string planID;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Runs that name a missing plan do not turn "not found" into a conflict.
      {"unknown plan", "ghost", "Not found: plan ghost"},
      {"active run", "P", "Conflict: plan has an active run; finish it or delete with force"},
  };
  seed([](StoreSnapshot& s) {
    s.plans = {plan("P")};
    s.runs = {run("r1", "P", RunStatus::finished), run("r2", "P", RunStatus::active),
              run("g1", "ghost", RunStatus::active)};
  });
  // The store file itself, checked for bytes and modification time so that even a rewrite with the
  // same content would fail.
  fs::path file = store().url();
  for (const Case& c : cases) {
    std::string bytes = files::readFile(file);
    struct stat before = {}, after = {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    try {
      store().deletePlan(c.planID, false, kNow);
      ADD_FAILURE() << c.name;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(files::readFile(file), bytes) << c.name;
    // Seconds and nanoseconds are both compared, so a rewrite within the same second is still
    // caught.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.name;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.name;
    // A refusal must happen before the archive folder is even created.
    EXPECT_FALSE(fs::exists(archives())) << c.name;
  }

  // Forcing deletes "P" despite its active run r2; both of its runs are reported.
  DeletedPlanSummary forced = store().deletePlan("P", true, kNow);
  EXPECT_EQ(forced.runIDs, (std::vector<std::string>{"r1", "r2"}));
  StoreSnapshot after = store().read();
  EXPECT_TRUE(after.plans.empty());
  // g1 names "ghost", not "P", so even a forced delete keeps it.
  EXPECT_EQ(after.runs.size(), 1u);  // the orphan of "ghost"
}

TEST_F(StoreDeletion, EveryPlanSharingTheIDIsArchived) {
  seed([](StoreSnapshot& s) {
    // Three plans share "dup", with "keep" between them, to show that store order decides which is
    // primary.
    s.plans = {plan("dup", "First"), plan("keep"), plan("dup", "Second"), plan("dup", "Third")};
    s.events = {event("e1", "dup")};
  });
  StoreSnapshot before = store().read();

  DeletedPlanSummary summary = store().deletePlan("dup", false, kNow);

  // The summary takes its title from the first "dup" plan in store order.
  EXPECT_EQ(summary.title, "First");
  DeletedPlanArchive archive = readArchive(summary.archivePath);
  EXPECT_EQ(archive.plan, before.plans[0]);
  // The later plans with the same ID are archived as duplicates in store order; the one event is
  // archived once.
  EXPECT_EQ(archive.duplicatePlans, (std::vector<Plan>{before.plans[2], before.plans[3]}));
  EXPECT_EQ(archive.events.size(), 1u);
  StoreSnapshot after = store().read();
  EXPECT_EQ(after.plans, std::vector<Plan>{before.plans[1]});
  // Lists the store never had stay absent.
  EXPECT_FALSE(after.reportingVerifications.has_value());
  // A deletion does not turn an absent optional list into an empty one.
  EXPECT_FALSE(after.issueCreations.has_value());
}

TEST_F(StoreDeletion, SameArchiveNameInTheSameSecondGetsASuffix) {
  // All three IDs clean to "a_b". At the same instant, the second archive gets "-2" and the third
  // "-3" before ".json".
  const std::vector<std::string> ids = {"a/b", "a:b", "a?b"};
  seed([&](StoreSnapshot& s) {
    for (const std::string& id : ids) s.plans.push_back(plan(id));
  });
  const std::vector<std::string> names = {"a_b-2026-03-04T050607Z.json", "a_b-2026-03-04T050607Z-2.json",
                                          "a_b-2026-03-04T050607Z-3.json"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    DeletedPlanSummary summary = store().deletePlan(ids[i], false, kNow);
    EXPECT_EQ(summary.archivePath, (archives() / names[i]).string());
  }
  // Each archive still holds its own plan: none replaced another.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(readArchive(archives() / names[i]).plan.id, ids[i]);
  EXPECT_EQ(archiveNames(), std::set<std::string>(names.begin(), names.end()));
}

TEST_F(StoreDeletion, LongIDsGetABoundedNameThatKeepsThemApart) {
  auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // 290 'x' plus "/tail-000N" makes 300 bytes. The two such IDs share their first 183 bytes and
  // differ only in the last characters.
  const std::string base(290, 'x');
  struct Case {
    std::string planID;
    std::string prefix;  // the readable start of the name
  };
  const std::vector<Case> cases = {
      // 300 bytes, and another that differs only past the readable prefix.
      {base + "/tail-0001", std::string(183, 'x')},
      {base + "/tail-0002", std::string(183, 'x')},
      // Two-byte characters are never cut in half.
      {std::string(99, 'a') + repeated("\u00e9", 100), std::string(99, 'a') + repeated("\u00e9", 42)},
      // At the bound the name is the plain sanitised ID, as for short IDs.
      {std::string(200, 'y'), std::string(200, 'y') + "-2026"},
  };
  seed([&](StoreSnapshot& s) {
    for (const Case& c : cases) s.plans.push_back(plan(c.planID));
  });
  std::set<std::string> names;
  for (const Case& c : cases) {
    DeletedPlanSummary summary = store().deletePlan(c.planID, false, kNow);
    fs::path path(summary.archivePath);
    std::string name = path.filename().string();
    EXPECT_EQ(path.parent_path(), archives()) << c.planID;
    // Every name stays at most 244 bytes, 11 under 255, so a suffix from a same-second repeat
    // still fits.
    EXPECT_LE(name.size(), 255u - 11u) << "room for a repeat's suffix: " << name;
    EXPECT_TRUE(name.starts_with(c.prefix)) << name;
    EXPECT_TRUE(name.ends_with("-2026-03-04T050607Z.json")) << name;
    EXPECT_EQ(readArchive(path).plan.id, c.planID) << "the full ID is inside";
    names.insert(name);
  }
  // Distinct names prove that the two IDs differing only past the prefix still got separate
  // archives.
  EXPECT_EQ(names.size(), cases.size());
  EXPECT_EQ(archiveNames(), names);
  EXPECT_TRUE(store().read().plans.empty());
}

}  // namespace
}  // namespace marlowick

// Seeds of settings_file: settings files as the store writes them.

#include <string>

#include "companion/CompanionSettingsStore.h"
#include "seeds/CompanionSamples.h"
#include "seeds/Seeds.h"

namespace marlowick::fuzz {
namespace {

// The file bytes come from the store's own writer, so each seed has the same form as a saved file.
std::string saved(const CompanionPublisherSettings& settings) {
  return samples::savedFile<CompanionSettingsStore>(settings);
}

void addSeeds(Corpus& corpus) {
  corpus.add("defaults", saved(CompanionPublisherSettings{}));

  // A paired publisher that shares two plans, with evidence summaries turned on for one of them.
  CompanionPublisherSettings paired;
  paired.enabled = true;
  paired.relayBaseURL = "https://relay.example/base";
  paired.workspaceID = "ws_1";
  paired.publisherID = "pub_1";
  paired.share("local:plan-1");
  paired.share("github:acme/repo#7");
  paired.setEvidenceSummaries(true, "local:plan-1");
  corpus.add("paired", saved(paired));

  // Starts as a copy of paired, then raises schemaVersion to 7, disables the publisher, turns off
  // ask text and unshares one plan.
  CompanionPublisherSettings newer = paired;
  newer.schemaVersion = 7;
  newer.enabled = false;
  newer.sharing.includesAskText = false;
  newer.unshare("local:plan-1");
  corpus.add("newer", saved(newer));
}

const SeedRegistration registration{"settings_file", addSeeds};

}  // namespace
}  // namespace marlowick::fuzz

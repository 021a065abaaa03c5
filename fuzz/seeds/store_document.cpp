// Store files: the sample store whole and in parts, an older flat plan form,
// and the smallest documents a store opens.

#include "seeds/Seeds.h"
#include "support/SampleStore.h"

namespace marlowick::fuzz {
namespace {

// The sample store as an older version wrote it: plans with the flat GitHub
// keys only, and no keys that version did not know.
std::string legacyText(const StoreSnapshot& snapshot) {
  boost::json::value document = json::parse(storeText(snapshot));
  boost::json::object& root = document.as_object();
  for (boost::json::value& plan : root["plans"].as_array()) plan.as_object().erase("github");
  for (const char* key : {"registrationRetries", "trackingSettings", "sessionTracking", "reportingVerifications",
                          "issueCreations", "schemaVersion"}) {
    root.erase(key);
  }
  return json::encode(document, json::JsonStyle::store());
}

const SeedRegistration registration{"store_document", [](Corpus& corpus) {
                                      StoreSnapshot sample = sampleSnapshot();
                                      corpus.add("sample", storeText(sample));
                                      corpus.add("legacy", legacyText(sample));
                                      corpus.add("empty", storeText(StoreSnapshot{}));
                                      corpus.add("bare-object", "{}");

                                      StoreSnapshot plansOnly;
                                      plansOnly.plans = sample.plans;
                                      corpus.add("plans", storeText(plansOnly));
                                      StoreSnapshot runsOnly;
                                      runsOnly.runs = sample.runs;
                                      runsOnly.events = sample.events;
                                      corpus.add("runs-and-events", storeText(runsOnly));

                                      StoreSnapshot tooNew = sample;
                                      tooNew.schemaVersion = QuorinStore::currentSchemaVersion + 1;
                                      corpus.add("schema-too-new", storeText(tooNew));

                                      // The MCP rendering of the same records, with numeric dates.
                                      corpus.add("mcp-rendering", json::encode(sample, json::JsonStyle::mcp()));
                                      // The CLI's pretty, sorted rendering.
                                      corpus.add("cli-rendering", json::encode(sample, json::JsonStyle::cli()));
                                    }};

}  // namespace
}  // namespace marlowick::fuzz

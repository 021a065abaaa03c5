// Seeds of wire_decoder: one or more valid messages of every record, each
// behind its record's number.

#include <string>

#include "seeds/CompanionSamples.h"
#include "seeds/Seeds.h"
#include "targets/WireRecords.h"
#include "wire/CompanionWire.h"

namespace marlowick::fuzz {
namespace {

using namespace wire;
using samples::at;

// Wraps the corpus so that each seed goes in as one byte holding its record's number, then the
// record's encoded text. T is deduced from the argument, so the argument's exact type must be one
// of the WireRecords types or the static_assert in wireRecordIndex stops the build.
class WireSeeds {
 public:
  // Keeps only a reference: the corpus must outlive this object.
  explicit WireSeeds(Corpus& corpus) : corpus_(corpus) {}

  // Only messages the decoder takes: a refused seed would start the fuzzer
  // outside the record.
  template <class T>
  void add(const std::string& name, const T& value) {
    std::string text = CompanionWire::encode(value);
    // The decoded value is discarded; the call exists only to put the encoder's text through the
    // decoder before it enters the corpus.
    CompanionWire::decode<T>(text);
    // With the 41 records of WireRecords, every number fits in one char. For example, the
    // batch-ack seed starts with byte 2 because CompanionBatchAck is third in the tuple.
    corpus_.add(name, std::string(1, static_cast<char>(wireRecordIndex<T>())) + text);
  }

 private:
  Corpus& corpus_;
};

// Each add call makes one corpus entry under its name, and several records get more than one seed
// so that optional fields and variants are seen both set and empty.
void addSeeds(Corpus& corpus) {
  WireSeeds seeds(corpus);

  seeds.add("event-upsert", samples::upsert(5));
  seeds.add("event-upsert-github", samples::upsert(6, samples::githubPlan()));
  seeds.add("event-tombstone", samples::tombstone(7));
  seeds.add("event-baseline", samples::baseline(1));
  seeds.add("batch", samples::batch());
  // The designated initialisers must follow the order in which the fields are declared.
  seeds.add("batch-ack", CompanionBatchAck{.acceptedThroughSequence = 7, .cursor = "c_9", .skippedSequences = {{3}}});
  seeds.add("plan-local", samples::localPlan());
  seeds.add("plan-github", samples::githubPlan());
  seeds.add("todo", samples::localPlan().todos[1]);
  seeds.add("run", samples::localPlan().runs[1]);
  seeds.add("ask", samples::ask());
  // Dereferences the optional, so the GitHub sample plan must carry its GitHub part.
  seeds.add("github-ref", *samples::githubPlan().github);

  // The snapshot plan and tombstone are built once and added both inside the snapshot and on their
  // own, so the nested and standalone encodings carry the same values.
  CompanionSnapshotPlan snapshotPlan{samples::localPlan(), 5, at(1769850400), at(1769850401)};
  CompanionSnapshotTombstone snapshotTombstone{"local:gone", CompanionTombstoneReason::unshared, 7, at(1769850400),
                                               at(1769850401)};
  seeds.add("snapshot", CompanionSnapshot{.cursor = "c_9", .plans = {snapshotPlan}, .tombstones = {snapshotTombstone}});
  seeds.add("snapshot-plan", snapshotPlan);
  seeds.add("snapshot-tombstone", snapshotTombstone);

  // These two seeds give the error body's middle field once as a number and once absent.
  seeds.add("error-gap", CompanionErrorBody{CompanionErrorCode::sequenceGap, 12, "expected 12"});
  seeds.add("error-csrf", CompanionErrorBody{CompanionErrorCode::csrfRejected, std::nullopt, "stale session"});
  seeds.add("sync-preference", CompanionSyncPreference{CompanionSyncInterval::thirty});

  seeds.add("email-start", CompanionEmailStartRequest{"me@example.com", CompanionEmailStartRequest::Client::ios});
  seeds.add("email-start-answer", CompanionEmailStartResponse{"ch_1", at(1769850900)});
  seeds.add("email-verify", CompanionEmailVerifyRequest{"ch_1", "ABCD-EFGH"});
  // This one membership is reused by the verify answer, its own seed and the workspaces list.
  CompanionWorkspaceMembership member{"ws_1", CompanionWorkspaceMembership::Role::member};
  seeds.add("email-verify-answer", CompanionEmailVerifyResponse{"acc_1", {member}});
  seeds.add("membership", member);
  seeds.add("workspace-create", CompanionWorkspaceCreateRequest{"Home", true, "ws_2"});
  seeds.add("workspace-create-answer",
            CompanionWorkspaceCreateResponse{"ws_1", "pub_1", "mwp_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"});
  // Two equal members, so the list is seeded with a duplicate entry.
  seeds.add("workspaces", CompanionWorkspacesResponse{{member, member}});

  seeds.add("pair", CompanionDevicePairRequest{"Phone", CompanionDeviceKind::ios});
  seeds.add("pair-answer",
            CompanionDevicePairResponse{"dev_1", CompanionDeviceStatus::pending, "blue-river-42", at(1769850900)});
  CompanionPendingDevice pending{"dev_1", "Phone", "blue-river-42", "me@example.com", at(1769850900)};
  seeds.add("pending-device", pending);
  // Spelled out as a vector so that T matches the list's std::vector entry (number 24) rather than
  // the single device.
  seeds.add("pending-devices", std::vector<CompanionPendingDevice>{pending, pending});
  // These empty requests and answers are seeded with their default-constructed values.
  seeds.add("approve-answer", CompanionDeviceApproveResponse{});
  seeds.add("deny-answer", CompanionDeviceDenyResponse{});
  seeds.add("device-status", CompanionDeviceStatusResponse{CompanionDeviceStatus::revoked});
  seeds.add("pairing-token", CompanionPairingTokenRequest{});
  seeds.add(
      "pairing-token-answer",
      CompanionPairingTokenResponse{"pt_1", "mwq_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG", "ws_1", at(1769850900)});
  seeds.add("pairing-invalidate-answer", CompanionPairingTokenInvalidateResponse{3});

  // The keys are reused by both web-push subscriptions below.
  CompanionPushSubscriptionKeys keys{std::string(87, 'k'), std::string(22, 'a')};
  seeds.add("push-keys", keys);
  // These three subscription seeds cover web push with an expiry, web push to a numeric host with
  // a port and no expiry, and APNs with no third field.
  seeds.add("push-webpush", CompanionPushSubscriptionRequest(CompanionWebPushSubscription{
                                "https://push.example.com/send/abc", keys, at(1769859999)}));
  seeds.add("push-webpush-numeric-host", CompanionPushSubscriptionRequest(CompanionWebPushSubscription{
                                             "https://93.184.216.34:8443/send", keys, std::nullopt}));
  seeds.add("push-apns", CompanionPushSubscriptionRequest(CompanionApnsSubscription{
                             std::string(64, 'a'), CompanionApnsEnvironment::sandbox, std::nullopt}));
  seeds.add("push-subscription-answer", CompanionPushSubscriptionResponse{"sub_1",
                                                                          "dev_1",
                                                                          CompanionPushTransport::apns,
                                                                          CompanionApnsEnvironment::production,
                                                                          CompanionPushSubscriptionStatus::active,
                                                                          at(1769850000),
                                                                          {"sub_0"}});
  // The designated initialisers must follow the order in which the fields are declared.
  seeds.add("push-payload", CompanionPushPayload{.jobID = "job_1",
                                                 .episodeIDs = {{"ep_1", "ep_2"}},
                                                 .planID = "local:plan-1",
                                                 .category = CompanionAttentionCategory::blocked,
                                                 .preview = CompanionNotificationPreview::detailed,
                                                 .title = "Blocked",
                                                 .body = "A todo needs you",
                                                 .planTitle = "Ship the wire",
                                                 .path = "/app/plans/local:plan-1",
                                                 .sentAt = at(1769850000),
                                                 .ttlSeconds = 3600,
                                                 .deliveryID = "del_1"});
  seeds.add("delivery", CompanionNotificationDelivery{.deliveryID = "del_1",
                                                      .jobID = "job_1",
                                                      .deviceID = "dev_1",
                                                      .subscriptionID = "sub_1",
                                                      .state = CompanionDeliveryState::retired,
                                                      .reason = CompanionDeliveryReason::gone,
                                                      .attempts = 2,
                                                      .createdAt = at(1769850000),
                                                      .acceptedAt = at(1769850001),
                                                      .retiredAt = at(1769850002),
                                                      .providerStatus = 410});
  // This preference is reused as its own seed and inside the preferences answer.
  CompanionNotificationPreference preference{"local:plan-1", CompanionAttentionCategory::waiting, true,
                                             CompanionNotificationPreview::detailed, at(1769850000)};
  seeds.add("preference", preference);
  seeds.add("preference-defaults", CompanionNotificationDefaults{});
  // The answer holds an empty middle list and a default-constructed preference next to the filled
  // one.
  seeds.add("preferences-answer",
            CompanionNotificationPreferencesResponse{"dev_1", {}, {preference, CompanionNotificationPreference{}}});
  // One update leaves its first and last fields empty, and the other sets only its first, second
  // and last, so both shapes of optional fields are seeded and then combined in one request.
  CompanionNotificationPreferenceUpdate set{std::nullopt, CompanionAttentionCategory::task, true,
                                            CompanionNotificationPreview::generic, std::nullopt};
  CompanionNotificationPreferenceUpdate remove{"local:plan-1", CompanionAttentionCategory::completed, std::nullopt,
                                               std::nullopt, true};
  seeds.add("preference-update", set);
  seeds.add("preference-remove", remove);
  seeds.add("preferences-update", CompanionNotificationPreferencesUpdateRequest{{set, remove}});
}

// Constructed during static initialisation with the target name and addSeeds; nothing else in this
// file refers to it.
const SeedRegistration registration{"wire_decoder", addSeeds};

}  // namespace
}  // namespace marlowick::fuzz

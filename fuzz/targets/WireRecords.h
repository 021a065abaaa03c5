#pragma once

// Every message the companion wire decodes strictly, in the order the
// wire_decoder target numbers them: an input's first byte, modulo the count,
// picks the record its other bytes are read as. Seeds use the same numbering,
// so append here rather than reorder.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <vector>

#include "wire/CompanionAuthModels.h"
#include "wire/CompanionBatchAck.h"
#include "wire/CompanionDeviceModels.h"
#include "wire/CompanionErrorBody.h"
#include "wire/CompanionPairingToken.h"
#include "wire/CompanionPublishBatch.h"
#include "wire/CompanionSnapshot.h"
#include "wire/CompanionSyncPreference.h"
#include "wire/CompanionWireEvent.h"
#include "wire/CompanionWireModels.h"
#include "wire/push/CompanionNotificationDelivery.h"
#include "wire/push/CompanionNotificationPreferences.h"
#include "wire/push/CompanionPushPayload.h"
#include "wire/push/CompanionPushSubscription.h"
#include "wire/push/CompanionWorkspacesResponse.h"

namespace marlowick::fuzz {

using WireRecords = std::tuple<
    wire::CompanionWireEvent, wire::CompanionPublishBatch, wire::CompanionBatchAck, wire::CompanionWirePlan,
    wire::CompanionWireTodo, wire::CompanionWireRun, wire::CompanionWireAsk, wire::CompanionGitHubRef,
    wire::CompanionSnapshot, wire::CompanionSnapshotPlan, wire::CompanionSnapshotTombstone, wire::CompanionErrorBody,
    wire::CompanionSyncPreference, wire::CompanionEmailStartRequest, wire::CompanionEmailStartResponse,
    wire::CompanionEmailVerifyRequest, wire::CompanionEmailVerifyResponse, wire::CompanionWorkspaceMembership,
    wire::CompanionWorkspaceCreateRequest, wire::CompanionWorkspaceCreateResponse, wire::CompanionWorkspacesResponse,
    wire::CompanionDevicePairRequest, wire::CompanionDevicePairResponse, wire::CompanionPendingDevice,
    std::vector<wire::CompanionPendingDevice>, wire::CompanionDeviceApproveResponse, wire::CompanionDeviceDenyResponse,
    wire::CompanionDeviceStatusResponse, wire::CompanionPairingTokenRequest, wire::CompanionPairingTokenResponse,
    wire::CompanionPairingTokenInvalidateResponse, wire::CompanionPushSubscriptionKeys,
    wire::CompanionPushSubscriptionRequest, wire::CompanionPushSubscriptionResponse, wire::CompanionPushPayload,
    wire::CompanionNotificationDelivery, wire::CompanionNotificationPreference, wire::CompanionNotificationDefaults,
    wire::CompanionNotificationPreferencesResponse, wire::CompanionNotificationPreferenceUpdate,
    wire::CompanionNotificationPreferencesUpdateRequest>;

inline constexpr std::size_t kWireRecordCount = std::tuple_size_v<WireRecords>;

// The number of record T, the first byte of its inputs.
template <class T, std::size_t I = 0>
constexpr std::size_t wireRecordIndex() {
  static_assert(I < kWireRecordCount, "not a wire record of the list");
  if constexpr (std::is_same_v<T, std::tuple_element_t<I, WireRecords>>) {
    return I;
  } else {
    return wireRecordIndex<T, I + 1>();
  }
}

}  // namespace marlowick::fuzz

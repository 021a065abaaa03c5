#pragma once

// The relay client operations that relay_answer drives, numbered by the first
// byte of its inputs (modulo the count). Seeds use the same numbering, so
// append here rather than reorder.

#include <cstdint>
#include <string>
#include <string_view>

namespace marlowick::fuzz {

enum class RelayCall : std::uint8_t {
  publish,
  pendingDevices,
  approveDevice,
  revokeDevice,
  mintPairingToken,
  invalidatePairingTokens,
  startEmailSignIn,
  verifyEmailCode,
  createWorkspace,
  createWorkspaceSignedIn,
  logout,
  readSyncPreference,
  writeSyncPreference,
};
inline constexpr std::size_t kRelayCallCount = static_cast<std::size_t>(RelayCall::writeSyncPreference) + 1;

// An input: the call, the status as two bytes (100 + their value modulo 500),
// header lines, an empty line, the body.
inline std::string relayInput(RelayCall call, int status, std::string_view headers, std::string_view body) {
  int offset = status - 100;
  std::string input{static_cast<char>(call), static_cast<char>(offset >> 8), static_cast<char>(offset & 0xFF)};
  input += headers;
  input += "\n";
  input += body;
  return input;
}

}  // namespace marlowick::fuzz

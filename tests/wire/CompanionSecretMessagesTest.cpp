/*
 * Checks that when a secret-bearing field is refused, the message never echoes the rejected value.
 * Each row starts from a valid model and swaps one field for a bad secret. The row's decoder
 * reports the refusal. The loop then scans that message for every four-character window of the
 * secret.
 */
#include <gtest/gtest.h>

#include "wire/CompanionAuthModels.h"
#include "wire/CompanionPairingToken.h"
#include "wire/WireTesting.h"
#include "wire/push/CompanionPushSubscription.h"

namespace marlowick::wire {
namespace {

using boost::json::object;
using testing::edited;
using testing::refusal;

// Refused secrets leave no trace in the message: not even four characters in a
// row, apart from a fixed prefix that the pattern itself names.
TEST(CompanionSecretMessages, RefusalsNeverRepeatTheSecret) {
  CompanionEmailVerifyRequest verify{.challengeID = "ch_1", .code = "ABCD-2345"};
  CompanionWorkspaceCreateResponse created{
      .workspaceID = "ws_1", .publisherID = "pub_1", .publisherToken = "mwp_" + std::string(43, 'T')};
  CompanionPairingTokenResponse minted{
      .tokenID = "pt_1", .token = "mwq_" + std::string(43, 'Q'), .workspaceID = "ws_1", .expiresAt = {}};
  CompanionPushSubscriptionKeys keys{.p256dh = std::string(87, 'P'), .auth = std::string(22, 'A')};

  // prefix is kept apart from secret because the pairing-token message quotes its own pattern,
  // which contains "mwq_". Only secret is scanned.
  struct Case {
    const char* name;
    std::string prefix;
    std::string secret;
    std::function<std::string(const std::string&)> decode;
    std::string expected;
  };
  // Returns a decoder for one row: the captured valid model is encoded with the named key
  // overwritten by the candidate secret, and refusal<T> reports the outcome. decay_t strips the
  // const reference so T is the model type.
  auto replacing = [](const auto& valid, const char* key) {
    return [valid, key](const std::string& secret) {
      using T = std::decay_t<decltype(valid)>;
      return refusal<T>(edited(valid, [&](object& o) { o[key] = secret; }));
    };
  };
  // The push auth secret is 21 characters, inside the {21,24} range, so only its '+' and '/' break
  // the pattern. Each token secret is 44 characters after its prefix, against the 43 the valid
  // values use.
  for (const Case& c : {
           Case{"sign-in code", "", "Zq7X-wv9O", replacing(verify, "code"), "code is not an 8-symbol sign-in code"},
           Case{"publisher token", "mwp_", "s3cr3t+pr1vate" + std::string(30, 'k'),
                replacing(created, "publisherToken"), "publisherToken has the wrong shape"},
           Case{"pairing token", "mwq_", "s3cr3t=pr1vate" + std::string(30, 'k'), replacing(minted, "token"),
                "token does not match ^mwq_[A-Za-z0-9_-]{43}$"},
           Case{"push auth secret", "", "s3cr3t+pr1vate/xyzwvu", replacing(keys, "auth"),
                "keys.auth does not match ^[A-Za-z0-9_-]{21,24}={0,2}$"},
       }) {
    std::string message = c.decode(c.prefix + c.secret);
    EXPECT_EQ(message, c.expected) << c.name;
    // For the nine-character sign-in code this checks six windows, i = 0 through 5. The bound i +
    // 4 <= size keeps the last window inside the string.
    for (std::size_t i = 0; i + 4 <= c.secret.size(); ++i) {
      EXPECT_EQ(message.find(c.secret.substr(i, 4)), std::string::npos) << c.name << ": " << c.secret.substr(i, 4);
    }
  }
}

}  // namespace
}  // namespace marlowick::wire

#pragma once

// The patterns of the push and notification messages, and the safety check of
// a Web Push endpoint. Pattern texts are part of the contract: refusal
// messages quote them as they stand.

#include <array>
#include <string_view>

namespace marlowick::wire::CompanionPushPattern {

inline constexpr std::string_view jobID = "^job_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view episodeID = "^ep_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view deliveryID = "^del_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view subscriptionID = "^sub_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view appPath = "^/app/[A-Za-z0-9/_.~%:#-]*$";
inline constexpr std::string_view deviceToken = "^(?:[0-9a-fA-F]{2}){32,100}$";
inline constexpr std::string_view p256dh = "^[A-Za-z0-9_-]{86,88}={0,2}$";
inline constexpr std::string_view auth = "^[A-Za-z0-9_-]{21,24}={0,2}$";

// Searched anywhere in a text: what a notification's visible text must not
// hold (a path, an "@", a URL scheme), and what a plan title must not look like.
inline constexpr std::string_view pushTextForbidden = R"([/\\@]|https?:)";
inline constexpr std::string_view planTitleForbidden = R"((^|\s)([/~]|[A-Za-z]:\\)|https?://|\.\.)";

inline constexpr std::string_view pushEndpointAllowed = R"(^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[^\s]*)?$)";
// Searched from the start of an endpoint; tried in this order.
inline constexpr std::array<std::string_view, 6> pushEndpointForbidden = {
    R"(^https://(localhost|[^/]*\.local|[^/]*\.localhost|[^/]*\.internal|[^/]*\.home\.arpa)(:|/|$))",
    R"(^https://(127|10|0)\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}(:|/|$))",
    R"(^https://192\.168\.[0-9]{1,3}\.[0-9]{1,3}(:|/|$))",
    R"(^https://172\.(1[6-9]|2[0-9]|3[01])\.[0-9]{1,3}\.[0-9]{1,3}(:|/|$))",
    R"(^https://169\.254\.[0-9]{1,3}\.[0-9]{1,3}(:|/|$))",
    R"(^https://\[[0-9A-Fa-f:]*\])",
};

// A plain absolute https URL whose host is not the local machine, a private
// or link-local network or a reserved local name. The forbidden patterns are
// tried on the endpoint as written and again with its host in the form a
// resolver reaches: lower case, without trailing dots, and an IPv4 address in
// any of its numeric spellings (127.1, 0x7f.0.0.1, 0177.0.0.1, 2130706433)
// as four decimal octets, a leading zero read as octal and again as decimal.
bool isSafeEndpoint(std::string_view endpoint);

}  // namespace marlowick::wire::CompanionPushPattern

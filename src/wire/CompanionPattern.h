#pragma once

// The identifier and format patterns of the companion wire contract. Their
// texts are part of the contract: refusal messages quote them as they stand.

#include <string_view>

namespace marlowick::wire::CompanionPattern {

inline constexpr std::string_view timestamp =
    "^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9](\\.[0-9]{1,9})?Z$";
inline constexpr std::string_view workspaceID = "^ws_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view publisherID = "^pub_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view batchID = "^b_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view eventID = "^ev_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view resyncID = "^rs_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view cursor = "^c_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view accountID = "^acc_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view challengeID = "^ch_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view deviceID = "^dev_[A-Za-z0-9_-]{1,64}$";
inline constexpr std::string_view githubRepository = "^[A-Za-z0-9_.-]{1,100}/[A-Za-z0-9_.-]{1,100}$";
inline constexpr std::string_view githubPlanID = "^github:[A-Za-z0-9_.-]{1,100}/[A-Za-z0-9_.-]{1,100}#[1-9][0-9]{0,9}$";
inline constexpr std::string_view localPlanID = "^local:[A-Za-z0-9_.:-]{1,128}$";
inline constexpr std::string_view githubIssueURL =
    "^https://github\\.com/[A-Za-z0-9_.-]{1,100}/[A-Za-z0-9_.-]{1,100}/(issues|pull)/[1-9][0-9]{0,9}$";
inline constexpr std::string_view email = "^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$";
inline constexpr std::string_view matchPhrase = "^[a-z]{2,12}-[a-z]{2,12}-[0-9]{2}$";
inline constexpr std::string_view signInCode = "^[2-9A-HJKMNP-Za-hjkmnp-z]{4}-?[2-9A-HJKMNP-Za-hjkmnp-z]{4}$";
inline constexpr std::string_view publisherToken = "^mwp_[A-Za-z0-9_-]{43,128}$";

// The whole value matches the pattern (ICU syntax, no options). A value ending
// in a line break never matches, although ICU's "$" would accept one before it.
// A pattern that does not compile matches nothing. The patterns above are
// compiled once; any other is compiled at each call.
bool matches(std::string_view value, std::string_view pattern);

// A match exists anywhere in the value, as for patterns that look for
// something a text must not hold. A pattern that does not compile is found
// nowhere.
bool contains(std::string_view value, std::string_view pattern);

// A GitHub plan ID or a local plan ID.
bool isPlanID(std::string_view value);

}  // namespace marlowick::wire::CompanionPattern

/*
 * Creates reporting tests that expire a fixed lifetime after creation, and words their state for
 * display. Cancellation is checked first. An unverified test then reads as expired or waiting, and
 * a verified one shows its time in the local style.
 */
#include "core/model/ReportingVerification.h"

#include <ctime>

#include "platform/Crypto.h"

namespace marlowick {

namespace {

// The user's short date-and-time style: the locale's numeric date, then hours
// and minutes, in the local time zone.
std::string localDateTime(Timestamp instant) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  std::time_t time = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm local{};
  // The re-entrant form fills a local struct, so concurrent callers do not share localtime's
  // static buffer.
  localtime_r(&time, &local);
  char text[128];
  std::size_t length = std::strftime(text, sizeof text, "%x %H:%M", &local);
  return std::string(text, length);
}

}  // namespace

ReportingVerification ReportingVerification::make(std::string client, Timestamp now) {
  ReportingVerification test;
  test.id = crypto::newUUID();
  test.client = std::move(client);
  test.createdAt = now;
  test.expiresAt = now + std::chrono::seconds(kLifetimeSeconds);
  return test;
}

std::string ReportingVerification::status(Timestamp now) const {
  if (canceledAt) return "Canceled";
  if (!verifiedAt) {
    // Expiry is checked only while unverified, so a test verified in time stays verified after
    // expiresAt passes.
    return now >= expiresAt ? "Expired \u2014 start a new test" : "Waiting for the agent to report";
  }
  return "Agent report verified " + localDateTime(*verifiedAt);
}

}  // namespace marlowick

/*
 * Builds a watch's failure status and tells it apart from other statuses by its "Cannot watch:"
 * prefix.
 */
#include "core/model/SessionWatch.h"

namespace marlowick::SessionWatchStatus {

std::string cannotWatch(std::string_view description) {
  std::string text(kCannotWatchPrefix);
  text += ' ';
  text += description;
  return text;
}

bool isCannotWatch(std::string_view status) { return status.starts_with(kCannotWatchPrefix); }

}  // namespace marlowick::SessionWatchStatus

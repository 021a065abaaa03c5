/*
 * Returns one process-wide logger, built on first call by function-local static initialisation.
 */
#include "companion/CompanionLog.h"

namespace marlowick::CompanionLog {

const platform::Log& logger() {
  static const platform::Log shared("companion");
  return shared;
}

}  // namespace marlowick::CompanionLog

// Drives real store transactions from a separate process, so that tests can
// make processes fight over the lock or kill one mid-write.
//
//   store_helper <store> append <prefix> <count>
//
// After each transaction returns it writes "ack <event ID>\n" to stdout.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Timestamp.h"
#include "support/StoreTestAccess.h"

int main(int argc, char** argv) {
  using namespace marlowick;
  if (argc != 5 || std::strcmp(argv[2], "append") != 0) {
    std::fprintf(stderr, "usage: store_helper <store> append <prefix> <count>\n");
    return 2;
  }
  try {
    QuorinStore store(argv[1]);
    int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      ProgressEvent event;
      event.id = std::string(argv[3]) + "-" + std::to_string(i);
      event.type = "activity";
      event.planID = "plan";
      event.createdAt = timestamp::now();
      StoreTestAccess::append(store, event);
      std::string line = "ack " + event.id + "\n";
      if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "store_helper: %s\n", error.what());
    return 1;
  }
  return 0;
}

// Drives the companion library from a separate process, so that tests can
// reach the real Secret Service in a D-Bus session of their own.
//
//   companion_helper credentials <service> get|remove <account>
//   companion_helper credentials <service> set <account>      (the value on stdin)
//   companion_helper credentials <service> store-token <origin> (the token on stdin)
//   companion_helper credentials <service> session            (prints whether a web session is stored)
//   companion_helper credentials <service> clear-session
//   companion_helper publish <store> <cycles>
//
// An account is a secret's or an origin's ("publisher-token-origin").
//
// "publish" runs publish cycles on the store's companion files with the
// publisher token from MARLOWICK_TEST_PUBLISHER_TOKEN, issued by the relay
// origin in MARLOWICK_TEST_PUBLISHER_ORIGIN (both kept in memory), and no
// back-off jitter, printing each outcome's case name on its own line.
//
// "get" prints "value <text>" or "absent". A failure prints "error <description>"
// on stderr and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "companion/CompanionKeychainCredentialStore.h"
#include "companion/CompanionPublisher.h"
#include "core/store/StoreFiles.h"

namespace {

using namespace marlowick;

int credentials(int argc, char** argv) {
  if (argc < 4) return 2;
  CompanionKeychainCredentialStore store(argv[2]);
  std::string command = argv[3];
  auto argument = [&] {
    if (argc < 5) throw std::runtime_error("missing argument");
    return std::string(argv[4]);
  };
  auto grant = [&] { return parseEnum<CompanionCredentialGrant>(argument()); };
  auto key = [&] {
    auto parsed = parseEnum<CompanionCredentialKey>(argument());
    if (!parsed) throw std::runtime_error("unknown account");
    return *parsed;
  };
  auto input = [] { return std::string(std::istreambuf_iterator<char>(std::cin), {}); };
  if (command == "get") {
    auto value = grant() ? store.origin(*grant()) : store.secret(key());
    std::cout << (value ? "value " + *value : std::string("absent")) << "\n";
  } else if (command == "set") {
    grant() ? store.setOrigin(input(), *grant()) : store.setSecret(input(), key());
  } else if (command == "remove") {
    grant() ? store.removeOrigin(*grant()) : store.removeSecret(key());
  } else if (command == "store-token") {
    store.storePublisherToken(input(), argument());
  } else if (command == "session") {
    std::cout << (store.bootstrapSession() ? "session" : "no session") << "\n";
  } else if (command == "clear-session") {
    store.clearBootstrapSession();
  } else {
    return 2;
  }
  return 0;
}

int publish(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* token = std::getenv("MARLOWICK_TEST_PUBLISHER_TOKEN");
  const char* origin = std::getenv("MARLOWICK_TEST_PUBLISHER_ORIGIN");
  if (!token || !origin) return 2;
  QuorinStore store(argv[2]);
  auto credentials = std::make_shared<CompanionInMemoryCredentialStore>();
  credentials->storePublisherToken(token, origin);
  auto functions = CompanionPublisher::Functions::defaults();
  functions.jitter = [](double) { return 0.0; };
  CompanionPublisher publisher(store,
                               std::make_shared<CompanionSettingsStore>(StoreFiles(store.url()).companionSettings()),
                               std::make_shared<CompanionOutboxStore>(StoreFiles(store.url()).companionOutbox()),
                               credentials, CompanionPublisher::defaultClientFactory(), functions);
  for (int cycle = 0, count = std::stoi(argv[3]); cycle < count; ++cycle) {
    std::cout << publisher.publishOnce().outcome.caseName() << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "credentials") == 0) return credentials(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "publish") == 0) return publish(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "error " << error.what() << "\n";
    return 1;
  }
  std::fprintf(stderr, "usage: companion_helper credentials <service> <command> [account]\n");
  return 2;
}

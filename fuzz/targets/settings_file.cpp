// The publisher's settings file ("companion-publisher.json"): the input is the
// file's content, loaded by the store. Settings that load save and load back
// to the same value and the same text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "companion/CompanionSettingsStore.h"
#include "platform/Files.h"
#include "targets/CompanionFuzzing.h"

namespace marlowick::fuzz {
namespace {

const CompanionSettingsStore* store = nullptr;

CompanionPublisherSettings loadOwn(const char* what) {
  try {
    return store->load();
  } catch (const json::DecodeError& error) {
    finding(what, files::readFile(store->url()) + "\n" + error.what());
  }
}

}  // namespace
}  // namespace marlowick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace marlowick;
  using namespace marlowick::fuzz;
  store = new CompanionSettingsStore(privateFolder("fuzz-settings") / CompanionSettingsStore::fileName);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlowick;
  using namespace marlowick::fuzz;
  writeFile(store->url(), asText(data, size));
  CompanionPublisherSettings first;
  try {
    first = store->load();
  } catch (const json::DecodeError&) {
    return 0;
  }
  first.isPaired();
  store->save(first);
  std::string saved = files::readFile(store->url());
  CompanionPublisherSettings second = loadOwn("the store refuses its own file");
  if (!(second == first)) finding("the settings change after a round trip", saved);
  store->save(second);
  std::string again = files::readFile(store->url());
  if (again != saved) finding("the settings file changes after a round trip", saved + "\n" + again);
  return 0;
}

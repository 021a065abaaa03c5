// The publisher's settings file ("companion-publisher.json"): the input is the
// file's content, loaded by the store. Settings that load save and load back
// to the same value and the same text (they hold no timestamp).

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "companion/CompanionSettingsStore.h"
#include "core/store/StoreFiles.h"
#include "targets/CompanionFuzzing.h"

namespace marlowick::fuzz {
namespace {

const CompanionSettingsStore* store = nullptr;

}  // namespace
}  // namespace marlowick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace marlowick;
  using namespace marlowick::fuzz;
  store = new CompanionSettingsStore(StoreFiles(privateFolder("fuzz-settings") / "store-v3.json").companionSettings());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlowick;
  using namespace marlowick::fuzz;
  if (auto settings = loadInput(*store, asText(data, size))) {
    settings->isPaired();
    if (!(checkFileRoundTrip(*store, *settings) == *settings)) finding("the settings change when saved");
  }
  return 0;
}

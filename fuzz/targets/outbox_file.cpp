// The publisher's outbox file ("companion-outbox.json"): the input is the
// file's content, loaded by the store. A file that loads saves and loads back
// to the same state and the same text (the first save may drop a timestamp's
// fraction), and the loaded state can be batched and compacted.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "companion/CompanionOutboxStore.h"
#include "companion/CompanionSequence.h"
#include "core/store/StoreFiles.h"
#include "targets/CompanionFuzzing.h"
#include "wire/CompanionWire.h"

namespace marlowick::fuzz {
namespace {

// Small limits, so that a few events already call for compaction.
constexpr CompanionOutboxLimits kLimits{.maxPendingEvents = 3, .maxPendingBytes = 4096};

const CompanionOutboxStore* store = nullptr;

bool isOverLimits(const CompanionOutboxState& state, const json::JsonStyle& style) {
  return static_cast<std::int64_t>(state.pending.size()) > state.limits.maxPendingEvents ||
         static_cast<std::int64_t>(json::encode(state.pending, style).size()) > state.limits.maxPendingBytes;
}

// What a publish cycle does with a loaded outbox: compaction leaves it within
// its limits or asks for a resync.
void useState(CompanionOutboxState state) {
  const json::JsonStyle style = wire::CompanionWire::encoderStyle(false);
  state.nextBatchEvents();
  try {
    state.compactIfNeeded(style);
  } catch (const CompanionSequenceError&) {
    return;
  }
  if (isOverLimits(state, style) && !state.needsResync) finding("compaction left the outbox over its limits");
  state.nextBatchEvents();
}

}  // namespace
}  // namespace marlowick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace marlowick;
  using namespace marlowick::fuzz;
  store =
      new CompanionOutboxStore(StoreFiles(privateFolder("fuzz-outbox") / "store-v3.json").companionOutbox(), kLimits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlowick;
  using namespace marlowick::fuzz;
  if (auto state = loadInput(*store, asText(data, size))) {
    checkFileRoundTrip(*store, *state);
    useState(std::move(*state));
  }
  return 0;
}

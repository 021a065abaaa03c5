// The strict decoders of the companion wire. The first byte picks the record
// (WireRecords.h); the rest is the message. A message that decodes must
// survive a round trip through the wire's encoder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "targets/CompanionFuzzing.h"
#include "targets/WireRecords.h"
#include "wire/CompanionWire.h"

namespace marlowick::fuzz {
namespace {

template <class T>
void decodeAndRoundTrip(std::string_view text) {
  T first;
  try {
    first = wire::CompanionWire::decode<T>(text);
  } catch (const json::DecodeError&) {
    return;
  }
  checkWireRoundTrip(first);
}

using Decode = void (*)(std::string_view);

template <std::size_t... I>
constexpr std::array<Decode, sizeof...(I)> decoders(std::index_sequence<I...>) {
  return {&decodeAndRoundTrip<std::tuple_element_t<I, WireRecords>>...};
}

constexpr auto kDecoders = decoders(std::make_index_sequence<kWireRecordCount>());

}  // namespace
}  // namespace marlowick::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlowick::fuzz;
  if (size == 0) return 0;
  kDecoders[data[0] % kWireRecordCount](asText(data + 1, size - 1));
  return 0;
}

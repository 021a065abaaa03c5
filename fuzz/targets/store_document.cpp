// The store file as the store reads it: its document parser and snapshot
// decoding, once by a store that decodes over what it read before (as a
// long-lived process does) and once by a fresh store. Both must agree, the
// parser must accept exactly what the tree parser accepts, and a snapshot that
// decodes must encode and decode back to itself.

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/StoreError.h"
#include "core/store/QuorinStore.h"
#include "platform/Json.h"
#include "support/Scratch.h"

namespace {

using namespace marlowick;
namespace fs = std::filesystem;

constexpr const char* kTarget = "store_document";

// The document parser's reading of a value against the tree parser's.
bool same(json::Node node, const boost::json::value& tree) {
  switch (node.kind()) {
    case json::NodeKind::null:
      return tree.is_null();
    case json::NodeKind::boolean:
      return tree.is_bool() && tree.get_bool() == node.boolean();
    case json::NodeKind::int64:
      return tree.is_int64() && tree.get_int64() == node.int64();
    case json::NodeKind::uint64:
      return tree.is_uint64() && tree.get_uint64() == node.uint64();
    case json::NodeKind::double_:
      return tree.is_double() &&
             std::bit_cast<std::uint64_t>(tree.get_double()) == std::bit_cast<std::uint64_t>(node.double_());
    case json::NodeKind::string:
      return tree.is_string() && std::string_view(tree.get_string()) == node.string();
    case json::NodeKind::array: {
      if (!tree.is_array() || tree.get_array().size() != node.size()) return false;
      std::size_t i = 0;
      for (json::Node element : node.elements()) {
        if (!same(element, tree.get_array()[i++])) return false;
      }
      return true;
    }
    case json::NodeKind::object: {
      // Repeated keys: the tree keeps one member per key, so compare counts
      // only when the keys are distinct.
      if (!tree.is_object()) return false;
      const boost::json::object& object = tree.get_object();
      std::size_t members = 0;
      for (auto [key, value] : node.members()) {
        ++members;
        const boost::json::value* found = object.if_contains(key);
        if (!found) return false;
        (void)value;
      }
      if (members == object.size()) {
        for (auto [key, value] : node.members()) {
          if (!same(value, object.at(key))) return false;
        }
      }
      return members >= object.size();
    }
  }
  return false;
}

void checkParserAgreement(std::string_view text) {
  static json::Document document;  // reused, as the store reuses its own
  std::optional<boost::json::value> tree;
  try {
    tree = json::parse(text);
  } catch (const json::DecodeError&) {
  }
  bool parsed = true;
  try {
    document.parse(text);
  } catch (const json::DecodeError&) {
    parsed = false;
  }
  if (parsed != tree.has_value()) {
    fuzz::fail(kTarget, parsed ? "the document parser accepts what the tree parser refuses"
                               : "the document parser refuses what the tree parser accepts");
  }
  if (parsed && !same(document.root(), *tree)) fuzz::fail(kTarget, "the two parsers read different values");
}

// What a store makes of the file: its snapshot, or none for a clear refusal.
template <class Open>
std::optional<StoreSnapshot> readStore(Open open) {
  try {
    return open().read();
  } catch (const StoreError&) {
  } catch (const json::DecodeError&) {
  }
  return std::nullopt;
}

struct Scratch {
  fs::path storeURL = fuzz::scratchFolder() / "store-v3.json";
  // Lives as long as the process, as a server's store does.
  std::unique_ptr<QuorinStore> longLived;
};

Scratch* scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = new Scratch;
  scratch->longLived = std::make_unique<QuorinStore>(scratch->storeURL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkParserAgreement(text);

  fuzz::replaceFile(scratch->storeURL, text);
  std::optional<StoreSnapshot> reused = readStore([&]() -> QuorinStore& { return *scratch->longLived; });
  std::unique_ptr<QuorinStore> fresh;
  std::optional<StoreSnapshot> read = readStore([&]() -> QuorinStore& {
    fresh = std::make_unique<QuorinStore>(scratch->storeURL);
    return *fresh;
  });
  if (reused.has_value() != read.has_value()) {
    fuzz::fail(kTarget, reused ? "only the long-lived store reads the file" : "only a fresh store reads the file");
  }
  if (!read) return 0;
  if (*reused != *read) fuzz::fail(kTarget, "decoding over an earlier snapshot reads a different value");

  std::string encoded = json::encode(*read, json::JsonStyle::store());
  StoreSnapshot again;
  try {
    again = json::decodeText<StoreSnapshot>(encoded);
  } catch (const json::DecodeError& error) {
    fuzz::fail(kTarget, std::string("the store's own encoding does not decode: ") + error.what());
  }
  if (again != *read) fuzz::fail(kTarget, "the re-encoded snapshot decodes to a different value");
  if (json::encode(again, json::JsonStyle::store()) != encoded) {
    fuzz::fail(kTarget, "the re-encoded snapshot encodes to different bytes");
  }
  return 0;
}

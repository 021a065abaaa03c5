#include "core/model/Ask.h"

#include <algorithm>

#include "core/model/StoreError.h"
#include "platform/Unicode.h"
#include "wire/CompanionWire.h"

namespace marlowick {

namespace {

std::int64_t length(const std::string& text) { return wire::CompanionWire::codePointLength(text); }

}  // namespace

Ask Ask::validated() const {
  Ask clean;
  clean.text = unicode::trim(text);
  clean.kind = kind;
  for (const std::string& option : options) {
    std::string trimmed = unicode::trim(option);
    if (!trimmed.empty()) clean.options.push_back(std::move(trimmed));
  }
  if (location) {
    std::string trimmed = unicode::trim(*location);
    if (!trimmed.empty()) clean.location = std::move(trimmed);
  }

  if (clean.text.empty()) throw StoreError::conflict("ask.text must say what you need from the person");
  if (length(clean.text) > wire::CompanionWire::askTextMaxLength) {
    throw StoreError::conflict("ask.text must be at most 280 characters");
  }
  if (std::ssize(clean.options) > wire::CompanionWire::askOptionsMaxCount) {
    throw StoreError::conflict("ask.options allows at most 4 choices");
  }
  if (std::any_of(clean.options.begin(), clean.options.end(),
                  [](const std::string& option) { return length(option) > wire::CompanionWire::askOptionMaxLength; })) {
    throw StoreError::conflict("each ask option must be at most 80 characters");
  }
  if (clean.location && length(*clean.location) > wire::CompanionWire::askWhereMaxLength) {
    throw StoreError::conflict("ask.where must be at most 200 characters");
  }
  return clean;
}

}  // namespace marlowick

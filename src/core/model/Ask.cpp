/*
 * Cleans and checks a question for the person. validated() trims the text, the options and the
 * location, and drops blank options and a blank location. It then applies the CompanionWire limits
 * and throws StoreError::conflict at the first one broken. Lengths are measured with
 * CompanionWire::codePointLength, the same measure the wire limits use.
 */
#include "core/model/Ask.h"

#include <algorithm>

#include "core/model/StoreError.h"
#include "platform/Unicode.h"
#include "wire/CompanionWire.h"

namespace marlowick {

namespace {

// Measures with the wire's own function, so a text that passes here is measured the same way
// against the wire limits.
std::int64_t length(const std::string& text) { return wire::CompanionWire::codePointLength(text); }

StoreError tooLong(std::string_view what, std::int64_t maxLength) {
  return StoreError::conflict(std::string(what) + " must be at most " + std::to_string(maxLength) + " characters");
}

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

  // Checks run on the cleaned copy, so text made only of spaces fails here as empty instead of
  // passing.
  if (clean.text.empty()) throw StoreError::conflict("ask.text must say what you need from the person");
  if (length(clean.text) > wire::CompanionWire::askTextMaxLength) {
    throw tooLong("ask.text", wire::CompanionWire::askTextMaxLength);
  }
  // Counted after blank options are dropped, so blanks never use up the allowance.
  if (std::ssize(clean.options) > wire::CompanionWire::askOptionsMaxCount) {
    throw StoreError::conflict("ask.options allows at most " + std::to_string(wire::CompanionWire::askOptionsMaxCount) +
                               " choices");
  }
  if (std::any_of(clean.options.begin(), clean.options.end(),
                  [](const std::string& option) { return length(option) > wire::CompanionWire::askOptionMaxLength; })) {
    throw tooLong("each ask option", wire::CompanionWire::askOptionMaxLength);
  }
  if (clean.location && length(*clean.location) > wire::CompanionWire::askWhereMaxLength) {
    throw tooLong("ask.where", wire::CompanionWire::askWhereMaxLength);
  }
  return clean;
}

}  // namespace marlowick

#pragma once

#include <stdexcept>
#include <string>

namespace marlowick {

// The command-line program's own refusal: a missing or bad option, an unknown
// command. Its description is the message itself, with no prefix.
class CLIError : public std::runtime_error {
 public:
  static CLIError usage(const std::string& message) { return CLIError(message, false); }
  // A usage listing of the program's own words, several lines long, that
  // quotes nothing from outside: the one description shown with its line breaks.
  static CLIError usageListing(const std::string& listing) { return CLIError(listing, true); }

  bool isListing() const { return listing_; }

 private:
  CLIError(const std::string& message, bool listing) : std::runtime_error(message), listing_(listing) {}

  bool listing_;
};

}  // namespace marlowick

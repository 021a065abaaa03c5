#pragma once

// Seed corpora are written from the system's own encoders, so that they stay
// true to the formats as those change. Each file in this folder registers the
// seeds of one or more targets:
//
//   static const SeedRegistration store{"store_document", [](Corpus& corpus) {
//     corpus.add("empty", "{}");
//   }};

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marlowick::fuzz {

class Corpus {
 public:
  // `name` names the seed's file ("seed-<name>"); it must be unique within the target.
  void add(std::string_view name, std::string_view bytes) { seeds_.push_back({std::string(name), std::string(bytes)}); }

  struct Seed {
    std::string name;
    std::string bytes;
  };
  const std::vector<Seed>& seeds() const { return seeds_; }

 private:
  std::vector<Seed> seeds_;
};

struct SeedRegistration {
  SeedRegistration(std::string_view target, std::function<void(Corpus&)> make);
};

}  // namespace marlowick::fuzz

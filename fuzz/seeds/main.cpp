// Writes fuzz/corpus/<target>/seed-<name> for every registered target,
// replacing the seeds written before. Regression inputs (any other name) stay.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "seeds/Seeds.h"

namespace fs = std::filesystem;

namespace marlowick::fuzz {
namespace {

// A function-local static is built on first call, so registrations run by other files' static
// initializers find the map ready whatever the initialization order.
std::map<std::string, std::vector<std::function<void(Corpus&)>>>& registry() {
  static std::map<std::string, std::vector<std::function<void(Corpus&)>>> makers;
  return makers;
}

}  // namespace

// Several registrations may share one target name; their makers are appended and later run in that
// order into one corpus.
SeedRegistration::SeedRegistration(std::string_view target, std::function<void(Corpus&)> make) {
  registry()[std::string(target)].push_back(std::move(make));
}

}  // namespace marlowick::fuzz

int main(int argc, char** argv) {
  using namespace marlowick::fuzz;
  // The corpus folder is the only argument; any other count exits with status 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  // Targets are visited in the map's sorted name order, and each gets a fresh corpus.
  for (const auto& [target, makers] : registry()) {
    Corpus corpus;
    for (const auto& make : makers) make(corpus);
    const fs::path folder = root / target;
    fs::create_directories(folder);
    // Only files whose names start with "seed-" are removed, so regression inputs kept in the same
    // folder survive.
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("seed-")) fs::remove(entry.path());
    }
    std::set<std::string> names;
    for (const auto& seed : corpus.seeds()) {
      // A repeated seed name within one target stops the run with status 1.
      if (!names.insert(seed.name).second) {
        std::fprintf(stderr, "fuzz_seeds: %s: seed %s twice\n", target.c_str(), seed.name.c_str());
        return 1;
      }
      // Binary mode writes the bytes unchanged, with no newline translation.
      std::ofstream(folder / ("seed-" + seed.name), std::ios::binary) << seed.bytes;
    }
    std::printf("%s: %zu seeds\n", target.c_str(), corpus.seeds().size());
  }
  return 0;
}

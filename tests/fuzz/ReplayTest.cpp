// Every seed and every saved crash input of the fuzz targets, replayed
// through the same entry points as the fuzzer's (fuzz/FuzzTargets.h), so a
// fault found once stays fixed. Under ASan and UBSan a read past the bytes
// received or an overflow fails the run; in every build an abort does.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;

fs::path FuzzDir() { return fs::path(VXO_SOURCE_DIR) / "fuzz"; }

std::vector<fs::path> InputsOf(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzReplay, EveryTargetHasSeedsAndEveryInputFolderATarget) {
  for (const fuzz::Target& t : fuzz::AllTargets())
    EXPECT_FALSE(InputsOf(FuzzDir() / "corpus" / t.name).empty()) << t.name << " has no seeds";
  for (const char* kind : {"corpus", "crashes"}) {
    if (!fs::is_directory(FuzzDir() / kind)) continue;
    for (const auto& entry : fs::directory_iterator(FuzzDir() / kind))
      EXPECT_NE(fuzz::FindTarget(entry.path().filename().string()), nullptr)
          << entry.path() << " names no target";
  }
}

TEST(FuzzReplay, SeedsAndSavedCrashInputsRunClean) {
  size_t seeds = 0;
  size_t crashes = 0;
  for (const fuzz::Target& t : fuzz::AllTargets()) {
    for (const char* kind : {"corpus", "crashes"}) {
      for (const fs::path& file : InputsOf(FuzzDir() / kind / t.name)) {
        SCOPED_TRACE(file.string());
        const std::vector<uint8_t> input = ReadAll(file);
        // An exact-size copy: a read past the input is caught by ASan.
        auto* exact = new uint8_t[std::max<size_t>(input.size(), 1)];
        std::copy(input.begin(), input.end(), exact);
        t.run(exact, input.size());
        delete[] exact;
        ++(std::string(kind) == "corpus" ? seeds : crashes);
      }
    }
  }
  std::printf("replayed %zu seeds and %zu saved crash inputs of %zu targets\n", seeds, crashes,
              fuzz::AllTargets().size());
}

}  // namespace

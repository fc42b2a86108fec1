// vxo lib-config as a process on the built-in lab's Hv-series library: the
// access word it used appears in nothing the runs printed or wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "cli/CliSupport.h"
#include "utilities/AccessWord.h"

namespace {

// Runs the vxo program as a separate process against the built-in lab's device at "3:6:0".
class AccessWordRun : public clitest::OnBuiltinDevice {
 protected:
  AccessWordRun() : OnBuiltinDevice("3:6:0") {}
};

// Lowercases the text so the search finds the word in any mix of cases.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The word file gets mode 0600 before use. Three runs succeed. A wrong word exits with 1. A
// configuration change without --confirm-config exits with 2.
TEST_F(AccessWordRun, TheWordIsInNoOutputTraceReportOrFile) {
  const std::string wordFile = scratch_.file("typed-word");
  clitest::WriteFile(wordFile, "TUNDRAX\n");
  ASSERT_EQ(::chmod(wordFile.c_str(), 0600), 0);
  std::vector<clitest::Result> runs;
  runs.push_back(Vxo({"-vv", "lib-config", "hv24", "--access-word-file", wordFile,
                      "--confirm-config"}));
  EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err;
  runs.push_back(Vxo({"-vv", "--json", "--yes", "lib-config", "defaults", "--access-word-file",
                      wordFile, "--confirm-config"}));
  EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err;
  runs.push_back(Vxo({"-vv", "--json", "lib-config", "show", "--access-word-file", wordFile}));
  EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err;
  clitest::WriteFile(wordFile, "Tundrax-wrong\n");
  runs.push_back(Vxo({"-v", "lib-config", "hv32", "--access-word-file", wordFile,
                      "--confirm-config"}));
  EXPECT_EQ(runs.back().exitCode, 1) << "a wrong word fails the command";
  runs.push_back(Vxo({"-v", "--yes", "lib-config", "hv32", "--access-word-file", wordFile}));
  EXPECT_EQ(runs.back().exitCode, 2) << "no configuration change without --confirm-config";

  // The stored settings file must exist with owner-only permissions, and it is the one file
  // excluded from the scan below.
  const std::string settings = work_.file(utilities::kAccessWordFile);
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const clitest::Result& r : runs) {
    // "Tundrax-wrong" lowercases to a string containing "tundrax", so the wrong word is searched
    // for as well.
    EXPECT_EQ(Lower(r.out).find("tundrax"), std::string::npos) << r.out;
    EXPECT_EQ(Lower(r.err).find("tundrax"), std::string::npos) << r.err;
  }
  size_t files = 0;
  // Every other regular file under the work directory is scanned, at any depth.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work_.path())) {
    if (!entry.is_regular_file() || entry.path() == settings) continue;
    ++files;
    EXPECT_EQ(Lower(clitest::ReadFile(entry.path().string())).find("tundrax"), std::string::npos)
        << entry.path();
  }
  EXPECT_GT(files, 2u) << "the run log, the configuration and the lab's state at least";
}

}  // namespace

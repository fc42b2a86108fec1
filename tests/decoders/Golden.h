#pragma once
// Golden report texts: the expected bytes live in data/NAME (CR LF, byte for
// byte). With VXO_WRITE_GOLDEN=1 in the environment a missing or different
// file is written instead (to make a new one; read it before committing).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "TestPaths.h"

namespace golden {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void Expect(const std::string& name, const std::string& actual,
                   const std::string& folder = VXO_TEST_DATA_DIR) {
  const std::string path = folder + "/" + name;
  const std::string expected = ReadFile(path);
  if (expected != actual && std::getenv("VXO_WRITE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(expected, actual) << "golden file " << path;
}

}  // namespace golden

// The generated sample content (tools/content) is read from the project's data folder, with the
// project folder as the working directory, as the game reads it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileBytes.h"

namespace contenttest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using filebytes::ReadBytes;

inline uint32_t Le32(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
inline uint16_t Le16(const Bytes &b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline uint32_t Be32(const Bytes &b, size_t at) {
  return (uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Runs every test of the suite from the project folder (UQ_SOURCE_DIR), whose data/ the set-up made.
class Content : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    previous_ = fs::current_path();
    const char *root = std::getenv("UQ_SOURCE_DIR");
    ASSERT_NE(nullptr, root);
    fs::current_path(root);
  }
  static void TearDownTestSuite() { fs::current_path(previous_); }
  void SetUp() override {
    ASSERT_TRUE(fs::exists("data/.content")) << "no generated content: run scripts/setup.sh";
  }
  static inline fs::path previous_;
};

}  // namespace contenttest

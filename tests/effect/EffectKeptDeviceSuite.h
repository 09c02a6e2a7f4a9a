// The fixture base of the picture suites whose target can keep one device for a suite's cases.
#pragma once

#include <gtest/gtest.h>

template <class TARGET> class EffectKeptDeviceSuite : public ::testing::Test {
 protected:
  // A target that can keep its device keeps it for the suite's cases.
  static void SetUpTestSuite() {
    if constexpr (requires { TARGET::KeepDevice(); }) TARGET::KeepDevice();
  }
  static void TearDownTestSuite() {
    if constexpr (requires { TARGET::DropDevice(); }) TARGET::DropDevice();
  }
};

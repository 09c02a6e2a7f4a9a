// What a test needs from the tests' own set-up (generated content, fetched files) and cannot find:
// the test fails, unless the named environment variable says this machine goes without it knowingly,
// so a run never passes by skipping what CI is meant to check.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#define UQ_MISSING_SETUP(variable, what)                                                          \
  do {                                                                                            \
    if (std::getenv(variable) != nullptr) GTEST_SKIP() << variable << " is set: " << what;        \
    FAIL() << what << " (set " variable " to skip this test knowingly)";                          \
  } while (0)

// Skipping a test whose outside oracle (a program or the shared corpus) is
// missing: a skip on a developer's machine, a failure where
// RXGIF_REQUIRE_ORACLES=1 (CI), so that a test cannot pass there by not running.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace rx::test {

inline bool OraclesRequired() {
  const char* Value = std::getenv("RXGIF_REQUIRE_ORACLES");
  return Value && std::string_view(Value) == "1";
}

// Takes the streamed reason, as GoogleTest's own message helpers do. The
// failure is fatal so that a fixture's SetUp stops the test body as a skip would.
struct MissingOracle {
  const char* File;
  int Line;
  void operator=(const ::testing::Message& Why) const {
    if (OraclesRequired())
      GTEST_FAIL_AT(File, Line) << "missing oracle, required by RXGIF_REQUIRE_ORACLES=1: " << Why;
    else
      GTEST_SKIP() << Why;
  }
};

} // namespace rx::test

// Used as GTEST_SKIP() is: RXGIF_MISSING_ORACLE() << "xclip is not installed";
#define RXGIF_MISSING_ORACLE()                                                                     \
  return ::rx::test::MissingOracle{__FILE__, __LINE__} = ::testing::Message()

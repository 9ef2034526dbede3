// Test entry point: every test process runs against a registry of its own and never against a
// machine named in the caller's environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  unsetenv("PROBIX_MACHINE");
  unsetenv("PROBIX_DRIVES");
  setenv("PROBIX_REGISTRY", (probix::testing::temp_dir() / "registry.db").c_str(), 1);
  return RUN_ALL_TESTS();
}

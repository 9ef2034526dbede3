// A registry file of the test's own for one scope: PROBIX_REGISTRY points at it, and back after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace probix::testing {

class ScopedRegistry {
 public:
  // A file of this name in the test process's folder.
  explicit ScopedRegistry(const std::string& name) : path_(temp_dir() / name) {
    const char* old = std::getenv("PROBIX_REGISTRY");
    if (old) previous_ = old;
    setenv("PROBIX_REGISTRY", path_.c_str(), 1);
  }
  // A new file, named after the running test.
  ScopedRegistry() : ScopedRegistry(unique_name()) {}
  ~ScopedRegistry() { setenv("PROBIX_REGISTRY", previous_.c_str(), 1); }
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static std::string unique_name() {
    static int counter = 0;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test ? test->name() : "registry") + "-" + std::to_string(++counter) + ".db";
  }
  std::filesystem::path path_;
  std::string previous_;
};

}  // namespace probix::testing

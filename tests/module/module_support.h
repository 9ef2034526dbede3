// Helpers of the module tests: the built module loaded as a container loads it, a registry file of
// the test's own, a registry that refuses writes below some keys, and reading registry entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "objbase.h"

namespace probix::testing {

inline std::string module_path() {
  return PROBIX_BINARY_DIR "/control/QXPROBIX.so";
}

// The module loaded with LoadLibraryA, and its four exports.
struct LoadedModule {
  HMODULE module = nullptr;
  LPFNREGISTERSERVER DllRegisterServer = nullptr;
  LPFNREGISTERSERVER DllUnregisterServer = nullptr;
  LPFNGETCLASSOBJECT DllGetClassObject = nullptr;
  LPFNCANUNLOADNOW DllCanUnloadNow = nullptr;

  LoadedModule();
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
};

// Points PROBIX_REGISTRY at a new file of its own for one scope.
class ScopedRegistry {
 public:
  ScopedRegistry();
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string previous_;
};

// Makes the registry file refuse every write (new keys and values, and deletions) at and below the
// HKEY_CLASSES_ROOT keys whose path starts with `prefix` ("CLSID", "TYPELIB"), as a registry does
// whose keys deny write access. The file must exist.
void refuse_writes_below(const std::filesystem::path& registry, const std::string& prefix);

// Every key, value name and text value under HKEY_CLASSES_ROOT\path, as "key|value=text" lines.
std::map<std::string, std::string> snapshot(const std::string& path);

// The text value `name` (empty: the default value) of HKEY_CLASSES_ROOT\path, or nullopt.
std::optional<std::string> read_text(const std::string& path, const std::string& name = "");
bool key_exists(const std::string& path);

std::string guid_text(const GUID& guid);

}  // namespace probix::testing

// Helpers of the module tests: a registry that refuses writes below some keys, and reading registry
// entries. The module itself and the registry file of the test's own are in tests/support.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "objbase.h"

namespace probix::testing {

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

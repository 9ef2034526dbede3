// Reading and writing whole keys of the registry by path, for the class registry and type
// library registration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "objbase.h"

namespace probix::registry_keys {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string guid_text(const GUID& guid);

// Creates the key `path` under `root` (with the keys above it) and sets its value `name` (null or
// empty: the default value) to `text` as REG_SZ.
LONG write_text(HKEY root, const std::string& path, const char* name, std::string_view text);
// Creates the key `path` under `root` without setting a value.
LONG create_key(HKEY root, const std::string& path);
// Reads the text value `name` of the key `path`; ERROR_FILE_NOT_FOUND when either is missing.
LONG read_text(HKEY root, const std::string& path, const char* name, std::string& text);
// The names of the subkeys of `path`, in the registry's order.
LONG subkey_names(HKEY root, const std::string& path, std::vector<std::string>& names);
// Deletes `path` with all its subkeys. A key that does not exist is not an error.
LONG delete_tree(HKEY root, const std::string& path);

}  // namespace probix::registry_keys

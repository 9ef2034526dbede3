// Reading and writing whole keys of the registry by path, for the class registry, type library
// registration and the control framework's self-registration. Header-only and written against the
// Win32 registry operations alone, so that the framework uses the same code on Windows, where the
// platform library is not linked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "objbase.h"
#include "probix/seam/text.h"

namespace probix::registry_keys {

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
inline std::string guid_text(const GUID& guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return utf16_to_ansi(OleStringView(text, 38));
}

// Creates the key `path` under `root` (with the keys above it) without setting a value.
inline LONG create_key(HKEY root, const std::string& path) {
  Key key;
  return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                         nullptr, key.out(), nullptr);
}

// Creates the key `path` under `root` and sets its value `name` (null or empty: the default value)
// to `text` as REG_SZ.
inline LONG write_text(HKEY root, const std::string& path, const char* name,
                       std::string_view text) {
  Key key;
  LONG error = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                               nullptr, key.out(), nullptr);
  if (error != ERROR_SUCCESS) return error;
  std::string data(text);
  return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>(data.size() + 1));
}

// Reads the text value `name` of the key `path`; ERROR_FILE_NOT_FOUND when either is missing.
inline LONG read_text(HKEY root, const std::string& path, const char* name, std::string& text) {
  Key key;
  LONG error = RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, key.out());
  if (error != ERROR_SUCCESS) return error;
  // Most texts fit the first buffer, so one query usually suffices.
  DWORD type = 0;
  std::string bytes(256, '\0');
  DWORD size = static_cast<DWORD>(bytes.size());
  error = RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                           &size);
  if (error == ERROR_MORE_DATA) {
    bytes.assign(size, '\0');
    error = RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                             &size);
  }
  if (error != ERROR_SUCCESS) return error;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
  bytes.resize(size);
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  text = std::move(bytes);
  return ERROR_SUCCESS;
}

// The names of the subkeys of `path`, in the registry's order.
inline LONG subkey_names(HKEY root, const std::string& path, std::vector<std::string>& names) {
  names.clear();
  Key key;
  LONG error = RegOpenKeyExA(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, key.out());
  if (error != ERROR_SUCCESS) return error;
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD size = sizeof name;
    error = RegEnumKeyExA(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return error;
    names.emplace_back(name, size);
  }
}

// Deletes `path` with all its subkeys. A key that does not exist is not an error. RegDeleteKeyA
// removes only keys without subkeys, so the tree goes from its leaves up.
inline LONG delete_tree(HKEY root, const std::string& path) {
  std::vector<std::string> children;
  LONG error = subkey_names(root, path, children);
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  for (const std::string& child : children) {
    error = delete_tree(root, path + "\\" + child);
    if (error != ERROR_SUCCESS) return error;
  }
  error = RegDeleteKeyA(root, path.c_str());
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

}  // namespace probix::registry_keys

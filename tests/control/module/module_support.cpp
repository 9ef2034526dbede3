/*
 * Helpers that let module tests inspect and constrain the registry. They can read keys and text
 * values under HKEY_CLASSES_ROOT, spell a GUID the way registry paths use it, and flatten a key
 * tree into a map that a test can compare before and after an operation. refuse_writes_below works
 * on the registry's SQLite file directly, adding triggers that make any later write below a path
 * fail.
 */
#include "module_support.h"

#include <sqlite3.h>

#include <optional>

#include "probix/seam/text.h"
#include "test_support.h"

namespace probix::testing {

namespace {

// Records the key with an empty entry so keys without values still appear. Each value is stored
// under "path|name" as raw bytes with its type dropped, and subkeys are visited after the handle
// closes. A key that cannot be opened adds nothing.
void collect(const std::string& path, std::map<std::string, std::string>& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  out[path] = "";
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD name_size = sizeof name;
    BYTE data[4096];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    // A value whose name or data does not fit these buffers ends the enumeration at that value.
    if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    out[path + "|" + std::string(name, name_size)] =
        std::string(reinterpret_cast<char*>(data), data_size);
  }
  // Child names are gathered first and walked after RegCloseKey, so at most one key handle is open
  // at a time.
  std::vector<std::string> children;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    children.emplace_back(name, size);
  }
  RegCloseKey(key);
  for (const std::string& child : children) collect(path + "\\" + child, out);
}

}  // namespace

// The registry keeps HKEY_CLASSES_ROOT (root 0) as rows of `keys` with their folded path, and
// values as rows of `vals`; triggers make SQLite refuse the changes a protected key would refuse.
void refuse_writes_below(const std::filesystem::path& registry, const std::string& prefix) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(registry.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // The trailing % makes the prefix itself and every path starting with it match; SQLite's LIKE
  // ignores ASCII case, in line with the folded paths.
  const std::string below = "LIKE '" + prefix + "%'";
  // Three triggers cover new keys, deleted keys and new values in keys below the prefix, each only
  // for root 0.
  const std::string sql =
      "CREATE TRIGGER refuse_new_keys BEFORE INSERT ON keys WHEN NEW.root = 0 AND NEW.path " +
      below + " BEGIN SELECT RAISE(ABORT, 'refused'); END;" +
      "CREATE TRIGGER refuse_key_deletion BEFORE DELETE ON keys WHEN OLD.root = 0 AND OLD.path " +
      below + " BEGIN SELECT RAISE(ABORT, 'refused'); END;" +
      "CREATE TRIGGER refuse_values BEFORE INSERT ON vals WHEN EXISTS (SELECT 1 FROM keys WHERE " +
      "id = NEW.key AND root = 0 AND path " + below +
      ") BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  char* error = nullptr;
  // SQLite's error text is printed on failure and must be freed with sqlite3_free.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::map<std::string, std::string> snapshot(const std::string& path) {
  std::map<std::string, std::string> out;
  collect(path, out);
  return out;
}

std::optional<std::string> read_text(const std::string& path, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char data[4096];
  DWORD size = sizeof data;
  DWORD type = 0;
  // An empty name reads the key's default value.
  LONG error = RegQueryValueExA(key, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The size counts the stored terminator, which is stripped so the result compares equal to a
  // plain string. A missing or non-REG_SZ value gives nullopt.
  std::string text(data, size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool key_exists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

std::string guid_text(const GUID& guid) {
  // 39 characters hold a braced GUID plus its NUL; only the 38 before the NUL are converted.
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return utf16_to_ansi(std::u16string_view(text, 38));
}

}  // namespace probix::testing

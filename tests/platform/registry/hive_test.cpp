// The registry operations on the persistent hive: create, set, query, enumerate, delete, and the
// error codes callers rely on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include <sqlite3.h>

#include "probix/registry.h"
#include "registry_support.h"

using namespace probix::testing;

namespace {

TEST(Hive, CreateSetAndQueryUnderEachRoot) {
  ScopedRegistry registry;
  const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  for (HKEY root : roots) {
    Key key;
    DWORD disposition = 0;
    // Creating the same path twice under one root gives a new key first and an existing key
    // second, each time under all three roots.
    ASSERT_EQ(create_key(root, "Software\\Probix\\Test", key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    Key again;
    ASSERT_EQ(create_key(root, "Software\\Probix\\Test", again, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    // The test expects `query_text` to give an empty text for a value not set yet.
    EXPECT_EQ(query_text(again, "Root"), "");
    // Each root stores its own handle number as text, so the second loop can tell whether roots
    // share their values.
    ASSERT_EQ(set_text(key, "Root", std::to_string(reinterpret_cast<ULONG_PTR>(root))),
              ERROR_SUCCESS);
    ASSERT_EQ(set_dword(key, "Number", 0x01020304), ERROR_SUCCESS);
    // A null name sets the default value, here with zero bytes of binary data.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  }
  for (HKEY root : roots) {
    Key key;
    ASSERT_EQ(open_key(root, "Software\\Probix\\Test", key, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(query_text(key, "Root"), std::to_string(reinterpret_cast<ULONG_PTR>(root)));
    DWORD type = 0, number = 0, size = sizeof number;
    ASSERT_EQ(
        RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(number, 0x01020304u);
    EXPECT_EQ(size, 4u);
    // Setting `size` to 99 shows that the query overwrites it with the stored length, which is 0.
    // The empty name `""` reaches the same default value that the null name set.
    size = 99;
    ASSERT_EQ(RegQueryValueExA(key, "", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 0u);
  }
}

TEST(Hive, EachRootKeepsItsOwnValues) {
  ScopedRegistry registry;
  const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  for (HKEY root : roots) {
    // Values are set directly on the root handles, with no subkey in between.
    ASSERT_EQ(set_text(root, "Which", std::to_string(reinterpret_cast<ULONG_PTR>(root))),
              ERROR_SUCCESS);
  }
  ASSERT_EQ(set_text(HKEY_CURRENT_USER, "OnlyHere", "user"), ERROR_SUCCESS);
  for (HKEY root : roots) {
    EXPECT_EQ(query_text(root, "Which"), std::to_string(reinterpret_cast<ULONG_PTR>(root)));
    // Value names enumerate in the order they were set. Only `HKEY_CURRENT_USER` gained
    // "OnlyHere".
    EXPECT_EQ(value_names(root), root == HKEY_CURRENT_USER
                                     ? (std::vector<std::string>{"Which", "OnlyHere"})
                                     : std::vector<std::string>{"Which"});
  }
  ASSERT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "Which"), ERROR_SUCCESS);
  // A second delete of the same value finds nothing.
  EXPECT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "Which"), ERROR_FILE_NOT_FOUND);
  // Deleting the value under `HKEY_LOCAL_MACHINE` left the `HKEY_CLASSES_ROOT` value of the same
  // name in place.
  EXPECT_EQ(query_text(HKEY_CLASSES_ROOT, "Which"),
            std::to_string(reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT)));
}

// A file of an earlier version kept every root's values on key 0: they stay HKEY_CLASSES_ROOT's.
TEST(Hive, ValuesAnEarlierVersionKeptOnTheRootsAreTheClassesRootsValues) {
  ScopedRegistry registry;
  // This first write creates the database file and its `vals` table, which the raw insert below
  // needs.
  ASSERT_EQ(set_text(HKEY_CURRENT_USER, "Made", "now"), ERROR_SUCCESS);  // makes the file
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &db), SQLITE_OK);
  // The row is added at key 0 with `fold` holding the upper-cased name, and type 1, which is
  // `REG_SZ`. Its data has no terminating NUL.
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT INTO vals(key, name, fold, type, data) "
                         "VALUES(0, 'Old', 'OLD', 1, CAST('earlier' AS BLOB))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(query_text(HKEY_CLASSES_ROOT, "Old"), "earlier");
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    // A null data pointer asks only for the size, so the missing value is reported without reading
    // any data.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(root, "Old", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(query_text(HKEY_CURRENT_USER, "Made"), "now");
}

TEST(Hive, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
  ScopedRegistry registry;
  Key key;
  ASSERT_EQ(create_key(HKEY_CLASSES_ROOT, "CLSID\\{6E2B7A41-abcd}\\InprocServer32", key),
            ERROR_SUCCESS);
  ASSERT_EQ(set_text(key, "ThreadingModel", "Apartment"), ERROR_SUCCESS);
  // Because names ignore case, this overwrites the value set just above instead of adding a second
  // one.
  ASSERT_EQ(set_text(key, "THREADINGMODEL", "Both"), ERROR_SUCCESS);

  Key lower;
  ASSERT_EQ(open_key(HKEY_CLASSES_ROOT, "clsid\\{6e2b7a41-ABCD}\\inprocserver32", lower),
            ERROR_SUCCESS);
  EXPECT_EQ(query_text(lower, "threadingmodel"), "Both");
  // The later write changed the data but not the name's first spelling.
  EXPECT_EQ(value_names(lower), std::vector<std::string>{"ThreadingModel"});
  Key clsid;
  ASSERT_EQ(open_key(HKEY_CLASSES_ROOT, "CLSID", clsid), ERROR_SUCCESS);
  // The subkey keeps the spelling it was created with, even though the key was opened in lower
  // case.
  EXPECT_EQ(subkeys(clsid), std::vector<std::string>{"{6E2B7A41-abcd}"});
}

TEST(Hive, AValueNameWithABackslashIsOneValueNotAPath) {
  ScopedRegistry registry;
  Key key;
  ASSERT_EQ(create_key(HKEY_CURRENT_USER, "PerfStats", key), ERROR_SUCCESS);
  // The backslash is part of the value's name and creates no subkey, as the next checks show.
  ASSERT_EQ(set_dword(key, "KERNEL\\CPUUsage", 42), ERROR_SUCCESS);
  EXPECT_EQ(value_names(key), std::vector<std::string>{"KERNEL\\CPUUsage"});
  EXPECT_TRUE(subkeys(key).empty());
  DWORD value = 0, size = sizeof value;
  // A lower-cased lookup still finds a name that contains a backslash.
  EXPECT_EQ(RegQueryValueExA(key, "kernel\\cpuusage", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(RegDeleteValueA(key, "KERNEL\\CPUUsage"), ERROR_SUCCESS);
  EXPECT_TRUE(value_names(key).empty());
}

TEST(Hive, SubkeysEnumerateInNameOrderAndValuesInTheOrderSet) {
  ScopedRegistry registry;
  Key key;
  ASSERT_EQ(create_key(HKEY_LOCAL_MACHINE, "Order", key), ERROR_SUCCESS);
  // Each name is used both as a subkey and as a value of "Order", so the two orders can be
  // compared.
  for (const char* name : {"b", "_x", "Ab", "c", "A"}) {
    Key sub;
    ASSERT_EQ(create_key(key, name, sub), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(key, name, 1), ERROR_SUCCESS);
  }
  // Windows compares names in upper case, so "_" (0x5F) sorts after the letters.
  const std::vector<std::string> expected = {"A", "Ab", "b", "c", "_x"};
  EXPECT_EQ(subkeys(key), expected);
  // Enumerating a second time gives the same order.
  EXPECT_EQ(subkeys(key), expected);
  ASSERT_EQ(set_dword(key, "b", 2), ERROR_SUCCESS);  // an update keeps the value's place
  EXPECT_EQ(value_names(key), (std::vector<std::string>{"b", "_x", "Ab", "c", "A"}));
}

TEST(Hive, QueryGivesMoreDataWithoutTouchingTheBufferAndWorksWithoutAType) {
  ScopedRegistry registry;
  Key key;
  ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Query", key), ERROR_SUCCESS);
  ASSERT_EQ(set_text(key, "Text", "twelve bytes"), ERROR_SUCCESS);  // 13 with its NUL
  struct Case {
    const char* label;
    bool with_data;
    DWORD capacity;
    bool with_type;
    LONG rc;
    DWORD size_after;
  };
  const Case cases[] = {
      {"exact buffer", true, 13, true, ERROR_SUCCESS, 13},
      {"no type asked", true, 13, false, ERROR_SUCCESS, 13},
      {"larger buffer", true, 64, false, ERROR_SUCCESS, 13},
      {"one byte short", true, 12, true, ERROR_MORE_DATA, 13},
      {"empty buffer", true, 0, false, ERROR_MORE_DATA, 13},
      {"size only", false, 0, true, ERROR_SUCCESS, 13},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // Filling the buffer with 0x5A means any write by the query would show.
    std::memset(buffer, 0x5A, sizeof buffer);
    DWORD size = c.capacity, type = 0;
    LONG rc = RegQueryValueExA(key, "Text", nullptr, c.with_type ? &type : nullptr,
                               c.with_data ? reinterpret_cast<BYTE*>(buffer) : nullptr, &size);
    EXPECT_EQ(rc, c.rc) << c.label;
    EXPECT_EQ(size, c.size_after) << c.label;
    if (c.with_type) {
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << c.label;
    }
    if (rc == ERROR_SUCCESS && c.with_data) {
      EXPECT_STREQ(buffer, "twelve bytes") << c.label;
    } else {
      EXPECT_EQ(buffer[0], 0x5A) << c.label;
      // The stored text ends in a NUL, so a buffer with no NUL in it proves that nothing was
      // written.
      EXPECT_EQ(std::memchr(buffer, 0x00, sizeof buffer), nullptr) << c.label;
    }
  }
}

TEST(Hive, ErrorCodes) {
  ScopedRegistry registry;
  Key base, reader, doomed, stale;
  // Three levels are created so that "Errors" has a subkey, which makes the later whole-key delete
  // refused.
  ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Errors\\Child\\Grandchild", base), ERROR_SUCCESS);
  ASSERT_EQ(set_text(base, "Value", "x"), ERROR_SUCCESS);
  // This handle has only `KEY_READ` and is used for the access-denied cases.
  ASSERT_EQ(open_key(HKEY_CURRENT_USER, "Errors", reader, KEY_READ), ERROR_SUCCESS);
  ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Doomed", doomed), ERROR_SUCCESS);
  // `doomed` stays open after its key is deleted. Its calls below report `ERROR_KEY_DELETED`.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Doomed"), ERROR_SUCCESS);
  Key reborn;  // a new key at the deleted one's path, which its handle must not reach
  ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Doomed\\Again", reborn), ERROR_SUCCESS);
  ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Closed", stale), ERROR_SUCCESS);
  // Releasing the handle keeps `Key` from closing it again. `closed` then names a handle that is
  // already closed.
  HKEY closed = stale.release();
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);

  Key out;
  char name[256];
  DWORD size = 0;
  BYTE data[8];
  // This name is 256 characters long, one more than the 255 allowed.
  const std::string too_long(256, 'k');
  struct Case {
    const char* label;
    std::function<LONG()> call;
    LONG rc;
  };
  const Case cases[] = {
      {"open a missing key", [&] { return open_key(HKEY_CURRENT_USER, "Errors\\None", out); },
       ERROR_FILE_NOT_FOUND},
      {"open with a leading backslash",
       [&] { return open_key(HKEY_CURRENT_USER, "\\Errors", out); }, ERROR_BAD_PATHNAME},
      {"open with an empty component",
       [&] { return open_key(HKEY_CURRENT_USER, "Errors\\\\Child", out); }, ERROR_BAD_PATHNAME},
      {"open a name longer than 255",
       [&] { return open_key(HKEY_CURRENT_USER, too_long.c_str(), out); }, ERROR_INVALID_PARAMETER},
      {"open without a result",
       [&] { return RegOpenKeyExA(HKEY_CURRENT_USER, "Errors", 0, KEY_READ, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"open under a closed handle", [&] { return open_key(closed, "", out); },
       ERROR_INVALID_HANDLE},
      {"open under a root the platform lacks", [&] { return open_key(HKEY_USERS, "", out); },
       ERROR_INVALID_HANDLE},
      {"close a closed handle", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
      {"query a missing value",
       [&] {
         // The lambdas share `size`, and earlier calls change it, so each one resets `size` just
         // before its own call.
         size = sizeof data;
         return RegQueryValueExA(base, "None", nullptr, nullptr, data, &size);
       },
       ERROR_FILE_NOT_FOUND},
      {"query with data but no size",
       [&] { return RegQueryValueExA(base, "Value", nullptr, nullptr, data, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"enumerate past the last key",
       [&] {
         size = sizeof name;
         // "Errors" has the single subkey "Child", so index 1 is past the end.
         return RegEnumKeyExA(reader, 1, name, &size, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS},
      {"enumerate into a short buffer",
       [&] {
         size = 5;  // "Child" needs 6 with its NUL
         return RegEnumKeyExA(reader, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_MORE_DATA},
      {"enumerate values past the last",
       [&] {
         size = sizeof name;
         // `base` holds the single value "Value", so index 1 is past the end.
         return RegEnumValueA(base, 1, name, &size, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS},
      {"set through a read-only handle", [&] { return set_text(reader, "V", "x"); },
       ERROR_ACCESS_DENIED},
      {"create through a read-only handle", [&] { return create_key(reader, "New", out); },
       ERROR_ACCESS_DENIED},
      {"delete a value through a read-only handle",
       [&] { return RegDeleteValueA(reader, "Value"); }, ERROR_ACCESS_DENIED},
      {"delete a missing value", [&] { return RegDeleteValueA(base, "None"); },
       ERROR_FILE_NOT_FOUND},
      {"delete a missing key", [&] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Errors\\None"); },
       ERROR_FILE_NOT_FOUND},
      {"delete a key with subkeys", [&] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Errors"); },
       ERROR_ACCESS_DENIED},
      {"delete with an empty name", [&] { return RegDeleteKeyA(HKEY_CURRENT_USER, ""); },
       ERROR_INVALID_PARAMETER},
      {"set under a deleted key", [&] { return set_text(doomed, "V", "x"); }, ERROR_KEY_DELETED},
      {"query under a deleted key",
       [&] {
         size = sizeof data;
         return RegQueryValueExA(doomed, "V", nullptr, nullptr, data, &size);
       },
       ERROR_KEY_DELETED},
      {"create under a deleted key", [&] { return create_key(doomed, "New", out); },
       ERROR_KEY_DELETED},
      {"open under a deleted key made again", [&] { return open_key(doomed, "Again", out); },
       ERROR_KEY_DELETED},
      {"delete under a deleted key made again", [&] { return RegDeleteKeyA(doomed, "Again"); },
       ERROR_KEY_DELETED},
      {"enumerate a deleted key",
       [&] {
         size = sizeof name;
         return RegEnumKeyExA(doomed, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_KEY_DELETED},
  };
  // The cases run in the order listed, against the one tree built above.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.rc) << c.label;
  Key grandchild;
  EXPECT_EQ(open_key(HKEY_CURRENT_USER, "Errors\\Child\\Grandchild", grandchild), ERROR_SUCCESS)
      << "a refused delete leaves the tree whole";
  Key again;
  EXPECT_EQ(open_key(HKEY_CURRENT_USER, "Doomed\\Again", again), ERROR_SUCCESS)
      << "a deleted key's handle deletes nothing of the key made again at its path";
}

// What unregistration does: remove a subtree key by key, deepest first.
void delete_tree(HKEY root, const std::string& path) {
  Key key;
  ASSERT_EQ(open_key(root, path.c_str(), key), ERROR_SUCCESS) << path;
  // Children are removed first, because a key that still has subkeys cannot be deleted.
  for (const std::string& child : subkeys(key)) delete_tree(root, path + "\\" + child);
  key.reset();
  ASSERT_EQ(RegDeleteKeyA(root, path.c_str()), ERROR_SUCCESS) << path;
}

TEST(Hive, ASubtreeDeletedDeepestFirstLeavesItsSiblings) {
  ScopedRegistry registry;
  for (const char* path : {"CLSID\\{A}\\InprocServer32", "CLSID\\{A}\\ProgID",
                           "CLSID\\{A}\\Control", "CLSID\\{B}\\InprocServer32"}) {
    Key key;
    ASSERT_EQ(create_key(HKEY_CLASSES_ROOT, path, key), ERROR_SUCCESS);
    // Each key's default value is its own path, so the check at the end shows that the sibling's
    // data survived.
    ASSERT_EQ(set_text(key, nullptr, path), ERROR_SUCCESS);
  }
  delete_tree(HKEY_CLASSES_ROOT, "CLSID\\{A}");
  Key clsid;
  ASSERT_EQ(open_key(HKEY_CLASSES_ROOT, "CLSID", clsid), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(clsid), std::vector<std::string>{"{B}"});
  Key sibling;
  ASSERT_EQ(open_key(HKEY_CLASSES_ROOT, "CLSID\\{B}\\InprocServer32", sibling), ERROR_SUCCESS);
  EXPECT_EQ(query_text(sibling, ""), "CLSID\\{B}\\InprocServer32");
}

TEST(Hive, TheFileIsPrivateAndFollowsProbixRegistry) {
  Key in_first;
  std::filesystem::path first_path;
  {
    ScopedRegistry first;
    first_path = first.path();
    ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Kept", in_first), ERROR_SUCCESS);
    ASSERT_EQ(set_text(in_first, "Where", "first"), ERROR_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(first.path().c_str(), &st), 0);
    // The file may be read and written only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Bytes 18 and 19 of an SQLite header are 2 for a file in WAL mode.
    std::ifstream in(first.path(), std::ios::binary);
    char header[20];
    ASSERT_TRUE(in.read(header, sizeof header));
    EXPECT_EQ(header[18], 2);
    EXPECT_EQ(header[19], 2);
    // The location reported is the file this scope is using.
    EXPECT_EQ(probix::registry_location(), first.path().string());
  }
  {
    ScopedRegistry second;
    Key key;
    // The second scope works on a different file, so the key written in the first is absent here.
    EXPECT_EQ(open_key(HKEY_CURRENT_USER, "Kept", key), ERROR_FILE_NOT_FOUND);
    // `in_first` came from the first file and is refused for both reads and writes.
    EXPECT_EQ(query_text(in_first, "Where"), "") << "a handle of another file is refused";
    EXPECT_EQ(set_text(in_first, "Where", "second"), ERROR_INVALID_HANDLE);
  }
  // Given the first file's name, the key and value written in the first scope are found again.
  ScopedRegistry again(first_path.filename().string());
  Key key;
  ASSERT_EQ(open_key(HKEY_CURRENT_USER, "Kept", key), ERROR_SUCCESS);
  EXPECT_EQ(query_text(key, "Where"), "first");
}

TEST(Hive, DefaultLocationFollowsTheXdgDataHome) {
  // The caller's environment is saved here and put back at the end of the test.
  const std::string saved_registry = std::getenv("PROBIX_REGISTRY");
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved_data_home =
      data_home ? std::optional<std::string>(data_home) : std::nullopt;
  const std::filesystem::path xdg = temp_dir() / "xdg";
  const std::filesystem::path fake_home = temp_dir() / "home";
  struct Case {
    const char* xdg_data_home;
    std::filesystem::path expected;
  };
  // An absolute `XDG_DATA_HOME` is used as given. A relative or unset one falls back to
  // `HOME`/.local/share.
  const Case cases[] = {
      {xdg.c_str(), xdg / "probix/registry.db"},
      {"relative/ignored", fake_home / ".local/share/probix/registry.db"},
      {nullptr, fake_home / ".local/share/probix/registry.db"},
  };
  // With `PROBIX_REGISTRY` unset, the default location is the one in use.
  unsetenv("PROBIX_REGISTRY");
  setenv("HOME", fake_home.c_str(), 1);
  for (const Case& c : cases) {
    if (c.xdg_data_home) {
      setenv("XDG_DATA_HOME", c.xdg_data_home, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(probix::registry_location(), c.expected.string());
    Key key;
    // Creating a key makes the registry file, which must appear at the expected path.
    EXPECT_EQ(create_key(HKEY_CURRENT_USER, "Here", key), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(c.expected)) << c.expected;
  }
  // An `XDG_DATA_HOME` that was unset before the test is unset again, not set to an empty text.
  if (saved_data_home) {
    setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  setenv("HOME", saved_home.c_str(), 1);
  setenv("PROBIX_REGISTRY", saved_registry.c_str(), 1);
}

}  // namespace

// The checks that keep a user's registry from being one that another account can put in place:
// its folder, a symbolic link, and a file swapped in between the checks and the open. A root
// process that read such a file would load the modules it names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "probix/registry.h"
#include "registry/hive_file.h"
#include "registry_support.h"

using namespace probix::testing;

namespace {

constexpr uid_t kOtherUser = 65534;

// Writes `module` as the registered module of a class into the registry at `path`.
void register_module(const std::filesystem::path& path, const std::string& module) {
  ScopedRegistry registry(path.lexically_relative(temp_dir()).string());
  Key key;
  ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{1}\\InprocServer32", key),
            ERROR_SUCCESS);
  ASSERT_EQ(set_text(key, "", module), ERROR_SUCCESS);
}

// The module the registry at `path` names, as a fresh open of it reads it: "" when none is read.
// `error` gets the code of the key's open.
std::string module_named(const std::filesystem::path& path, LONG* error = nullptr) {
  {
    ScopedRegistry elsewhere;  // so that the next open is a fresh one
    Key none;
    open_key(HKEY_CURRENT_USER, "Software", none, KEY_READ);
  }
  ScopedRegistry registry(path.lexically_relative(temp_dir()).string());
  Key key;
  LONG rc =
      open_key(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{1}\\InprocServer32", key, KEY_READ);
  if (error) *error = rc;
  return rc == ERROR_SUCCESS ? query_text(key, "") : "";
}

// The folder of a user's registry must be root's or the user's and writable by no one else, and
// the file itself no link: as ssh's StrictModes checks the files it trusts.
TEST(StoreCheck, AFileOthersCouldPutInPlaceIsIgnored) {
  struct Case {
    const char* label;
    mode_t folder_mode;
    bool other_owner;    // the folder is another user's: needs root
    bool link;           // the registry is a symbolic link to a good file
    bool folder_link;    // the folder is reached through a symbolic link
    const char* reason;  // null when the file is used
  };
  const Case cases[] = {
      {"folder of this account", 0755, false, false, false, nullptr},
      // As a home folder or a systemd state directory may be.
      {"folder reached through a link", 0755, false, false, true, nullptr},
      {"folder writable by its group", 0775, false, false, false,
       "is ignored: others than its owner may write its folder (mode 0775)"},
      {"folder writable by all, sticky", 01777, false, false, false,
       "is ignored: others than its owner may write its folder (mode 1777)"},
      {"folder of another user", 0755, true, false, false,
       "is ignored: its folder belongs to uid 65534"},
      {"symbolic link", 0755, false, true, false,
       "is ignored: it is a symbolic link, which is not followed"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.other_owner && geteuid() != 0) continue;
    const std::filesystem::path folder = temp_dir() / ("strict-" + std::to_string(++index));
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::filesystem::path store = folder / "registry.db";
    register_module(store, "/usr/lib/good.so");
    if (c.link) {
      std::filesystem::path target = folder / "target.db";
      std::filesystem::rename(store, target);
      std::filesystem::create_symlink(target, store);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    if (c.folder_link) {
      const std::filesystem::path link = folder.string() + "-link";
      std::filesystem::create_directory_symlink(folder, link);
      store = link / "registry.db";
    }
    if (c.other_owner) {
      ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    }

    ::testing::internal::CaptureStderr();
    const std::string module = module_named(store);
    const std::string told = ::testing::internal::GetCapturedStderr();
    if (!c.reason) {
      EXPECT_EQ(module, "/usr/lib/good.so");
      EXPECT_EQ(told, "");
    } else {
      EXPECT_EQ(module, "");
      EXPECT_NE(told.find("registry " + store.string() + ": " + c.reason), std::string::npos)
          << told;
    }
  }
  if (geteuid() != 0) GTEST_SKIP() << "a folder of another owner needs root to make";
}

std::filesystem::path g_theirs;

// Another account's file takes the place of the one checked, just before SQLite opens it.
void swap_in_theirs(const std::string& path) {
  std::filesystem::rename(g_theirs, path);
}

TEST(StoreCheck, AFileSwappedInBetweenTheChecksAndTheOpenIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root to make";
  const std::filesystem::path folder = temp_dir() / "swapped";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::filesystem::path mine = folder / "registry.db";
  g_theirs = folder / "theirs.db";
  register_module(mine, "/usr/lib/good.so");
  register_module(g_theirs, "/home/them/evil.so");
  ASSERT_EQ(::chown(g_theirs.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(module_named(mine), "/usr/lib/good.so");

  probix::registry::set_open_hook(swap_in_theirs);
  LONG error = ERROR_SUCCESS;
  const std::string module = module_named(mine, &error);
  probix::registry::set_open_hook(nullptr);
  EXPECT_EQ(module, "");
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);

  // Now in place, it is another user's file, ignored by the checks themselves.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(module_named(mine, &error), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("it belongs to uid 65534"),
            std::string::npos);
}

}  // namespace

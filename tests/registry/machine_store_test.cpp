// The machine's classes below the user's, and the registry files' own care: files this account
// may only read, what a killed creator left, and the modes of new folders.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "probix/registry.h"
#include "registry_support.h"

using namespace probix::testing;

namespace {

// Points PROBIX_MACHINE_REGISTRY at a file of its own for one scope, and writes in the user scope.
class ScopedMachineRegistry {
 public:
  explicit ScopedMachineRegistry(const std::string& name)
      : path_(temp_dir() / "machines" / name / "registry.db") {
    setenv("PROBIX_MACHINE_REGISTRY", path_.c_str(), 1);
  }
  ~ScopedMachineRegistry() {
    probix::set_registry_scope(probix::RegistryScope::kUser);
    setenv("PROBIX_MACHINE_REGISTRY", (temp_dir() / "machine" / "registry.db").c_str(), 1);
  }
  ScopedMachineRegistry(const ScopedMachineRegistry&) = delete;
  ScopedMachineRegistry& operator=(const ScopedMachineRegistry&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` as the default value of HKEY_CLASSES_ROOT\path in the current scope.
void write_class_text(const char* path, const std::string& text) {
  Key key;
  ASSERT_EQ(create_key(HKEY_CLASSES_ROOT, path, key), ERROR_SUCCESS) << path;
  ASSERT_EQ(set_text(key, nullptr, text), ERROR_SUCCESS) << path;
}

std::string class_text(const char* path) {
  Key key;
  if (open_key(HKEY_CLASSES_ROOT, path, key, KEY_READ) != ERROR_SUCCESS) return "(none)";
  return query_text(key, nullptr);
}

// The machine's classes {A} and {C}, the user's {B} and {C}.
void write_both_stores() {
  probix::set_registry_scope(probix::RegistryScope::kMachine);
  write_class_text("CLSID\\{A}\\InprocServer32", "machine A");
  write_class_text("CLSID\\{C}\\InprocServer32", "machine C");
  write_class_text("CLSID\\{C}\\MachineOnly", "machine C only");
  probix::set_registry_scope(probix::RegistryScope::kUser);
  write_class_text("CLSID\\{B}\\InprocServer32", "user B");
  write_class_text("CLSID\\{C}\\InprocServer32", "user C");
}

// Runs `body` in a child process as an ordinary user (nobody, when this process is root, since
// root may write any file) and gives its exit status.
int as_ordinary_user(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      _exit(90);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A folder the ordinary user of as_ordinary_user() owns.
std::filesystem::path user_folder(const std::string& name) {
  std::filesystem::path folder = temp_dir() / name;
  std::filesystem::create_directories(folder);
  ::chmod(temp_dir().c_str(), 0755);
  if (geteuid() == 0) {
    EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  return folder;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(MachineClasses, ReadsSeeTheUsersKeysFirstThenTheMachines) {
  ScopedRegistry user;
  ScopedMachineRegistry machine("merged");
  write_both_stores();

  EXPECT_EQ(class_text("CLSID\\{A}\\InprocServer32"), "machine A");
  EXPECT_EQ(class_text("CLSID\\{B}\\InprocServer32"), "user B");
  EXPECT_EQ(class_text("CLSID\\{C}\\InprocServer32"), "user C");
  EXPECT_EQ(class_text("CLSID\\{C}\\MachineOnly"), "machine C only");

  Key clsid;
  ASSERT_EQ(open_key(HKEY_CLASSES_ROOT, "CLSID", clsid, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(clsid), (std::vector<std::string>{"{A}", "{B}", "{C}"}));
  Key c;
  ASSERT_EQ(open_key(clsid, "{C}", c, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(c), (std::vector<std::string>{"InprocServer32", "MachineOnly"}));
  EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT), (std::vector<std::string>{"CLSID"}));

  // The machine scope sees the machine's file alone.
  probix::set_registry_scope(probix::RegistryScope::kMachine);
  EXPECT_EQ(class_text("CLSID\\{B}\\InprocServer32"), "(none)");
  EXPECT_EQ(class_text("CLSID\\{C}\\InprocServer32"), "machine C");
}

TEST(MachineClasses, TheUserWritesOnlyTheirOwnKeys) {
  ScopedRegistry user;
  ScopedMachineRegistry machine("writes");
  write_both_stores();

  Key a;
  ASSERT_EQ(open_key(HKEY_CLASSES_ROOT, "CLSID\\{A}", a), ERROR_SUCCESS);
  Key created;
  EXPECT_EQ(set_text(a, "Name", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(a, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(create_key(a, "Sub", created), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{A}\\InprocServer32"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(class_text("CLSID\\{A}\\InprocServer32"), "machine A");

  // A user's key of the same path goes, and the machine's shows again.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{C}\\InprocServer32"), ERROR_SUCCESS);
  EXPECT_EQ(class_text("CLSID\\{C}\\InprocServer32"), "machine C");
  // Creating from the root makes a key of the user's own over the machine's.
  write_class_text("CLSID\\{A}\\InprocServer32", "user A");
  EXPECT_EQ(class_text("CLSID\\{A}\\InprocServer32"), "user A");
  probix::set_registry_scope(probix::RegistryScope::kMachine);
  EXPECT_EQ(class_text("CLSID\\{A}\\InprocServer32"), "machine A");
}

TEST(MachineClasses, TheMachinesFileIsReadableByAllAndKeepsNoWriteAheadLog) {
  ScopedRegistry user;
  ScopedMachineRegistry machine("created");
  mode_t old_mask = umask(077);
  probix::set_registry_scope(probix::RegistryScope::kMachine);
  write_class_text("CLSID\\{A}", "machine A");
  umask(old_mask);
  EXPECT_EQ(mode_of(machine.path()), 0644u);
  EXPECT_EQ(mode_of(machine.path().parent_path()), 0755u);
  EXPECT_FALSE(std::filesystem::exists(machine.path().string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(user.path())) << "the user's file is not the machine's";

  // Every user reads it, creating nothing beside it.
  probix::set_registry_scope(probix::RegistryScope::kUser);
  const std::filesystem::path home = user_folder("machine-reader");
  EXPECT_EQ(as_ordinary_user([&] {
              setenv("PROBIX_REGISTRY", (home / "registry.db").c_str(), 1);
              return class_text("CLSID\\{A}") == "machine A" ? 0 : 1;
            }),
            0);
  for (const auto& entry : std::filesystem::directory_iterator(machine.path().parent_path())) {
    EXPECT_EQ(entry.path(), machine.path()) << "left beside the machine's file";
  }
}

TEST(MachineClasses, AMachineFileThatIsMissingOrUnusableHidesNothingOfTheUsers) {
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"missing", [](const std::filesystem::path&) {}},
      {"damaged",
       [](const std::filesystem::path& p) { std::ofstream(p) << std::string(8192, 'x'); }},
      {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    ScopedRegistry user;
    ScopedMachineRegistry machine(std::string("unusable-") + c.label);
    std::filesystem::create_directories(machine.path().parent_path());
    c.make(machine.path());
    write_class_text("CLSID\\{B}\\InprocServer32", "user B");
    EXPECT_EQ(class_text("CLSID\\{B}\\InprocServer32"), "user B") << c.label;
    EXPECT_EQ(class_text("CLSID\\{A}"), "(none)") << c.label;
    Key clsid;
    ASSERT_EQ(open_key(HKEY_CLASSES_ROOT, "CLSID", clsid, KEY_READ), ERROR_SUCCESS) << c.label;
    EXPECT_EQ(subkeys(clsid), std::vector<std::string>{"{B}"}) << c.label;
    EXPECT_EQ(probix::registry_error(), "") << c.label;
    if (std::string(c.label) == "missing") {
      EXPECT_FALSE(std::filesystem::exists(machine.path())) << "reading created the file";
      continue;
    }
    // Writing it is refused, with its reason.
    probix::set_registry_scope(probix::RegistryScope::kMachine);
    Key key;
    EXPECT_NE(create_key(HKEY_CLASSES_ROOT, "CLSID\\{A}", key), ERROR_SUCCESS) << c.label;
    EXPECT_NE(probix::registry_error().find(machine.path().string()), std::string::npos) << c.label;
    probix::set_registry_scope(probix::RegistryScope::kUser);
  }
}

// A file this account may only read is read, in a read-only folder as well, with nothing made
// beside it; a write says why it fails; and once the file may be written again, writes work.
TEST(RegistryFile, AFileThatMayOnlyBeReadIsOpenedForReadingOnly) {
  for (bool folder_read_only : {true, false}) {
    SCOPED_TRACE(folder_read_only ? "read-only folder" : "writable folder");
    const std::filesystem::path folder =
        user_folder(folder_read_only ? "read-only-folder" : "writable-folder");
    const std::filesystem::path file = folder / "registry.db";
    ASSERT_EQ(as_ordinary_user([&] {
                setenv("PROBIX_REGISTRY", file.c_str(), 1);
                Key key;
                if (create_key(HKEY_CURRENT_USER, "Software\\Kept", key) != ERROR_SUCCESS) return 1;
                if (set_text(key, "Name", "kept") != ERROR_SUCCESS) return 2;
                // Moving on closes the file and folds its log back into it.
                setenv("PROBIX_REGISTRY", (folder / "other.db").c_str(), 1);
                Key other;
                return create_key(HKEY_CURRENT_USER, "Other", other) == ERROR_SUCCESS ? 0 : 3;
              }),
              0);
    ::chmod(file.c_str(), 0444);
    if (folder_read_only) ::chmod(folder.c_str(), 0555);

    EXPECT_EQ(as_ordinary_user([&] {
                setenv("PROBIX_REGISTRY", file.c_str(), 1);
                Key key;
                if (open_key(HKEY_CURRENT_USER, "Software\\Kept", key, KEY_READ) != ERROR_SUCCESS) {
                  return 1;
                }
                if (query_text(key, "Name") != "kept") return 2;
                Key other;
                if (create_key(HKEY_CURRENT_USER, "Software\\New", other) != ERROR_ACCESS_DENIED) {
                  return 3;
                }
                return probix::registry_error().find("read-only") != std::string::npos ? 0 : 4;
              }),
              0);
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(std::filesystem::exists(file.string() + companion)) << companion;
    }

    ::chmod(folder.c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(as_ordinary_user([&] {
                setenv("PROBIX_REGISTRY", file.c_str(), 1);
                Key key;
                return create_key(HKEY_CURRENT_USER, "Software\\New", key) == ERROR_SUCCESS ? 0 : 1;
              }),
              0);
  }
}

// A creator killed before it linked its file into place leaves its staging file and journals;
// the next process to open the registry removes them, and leaves those of a creator that runs.
TEST(RegistryFile, WhatAKilledCreatorLeftIsRemoved) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::filesystem::path folder = temp_dir() / "killed-creator";
  std::filesystem::create_directories(folder);
  const std::string base = (folder / "registry.db").string();
  const std::string dead_files[] = {base + ".new-" + std::to_string(dead),
                                    base + ".new-" + std::to_string(dead) + "-journal",
                                    base + ".new-" + std::to_string(dead) + "-wal"};
  const std::string live_file = base + ".new-" + std::to_string(getppid());
  const std::string unrelated = base + ".new-backup";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "while creating the file" : "opening an existing file");
    for (const std::string& path : dead_files) std::ofstream(path) << "left";
    std::ofstream(live_file) << "running";
    std::ofstream(unrelated) << "not a creator's";
    setenv("PROBIX_REGISTRY", base.c_str(), 1);
    Key key;
    EXPECT_EQ(create_key(HKEY_CURRENT_USER, "Software", key), ERROR_SUCCESS);
    key.reset();
    setenv("PROBIX_REGISTRY", (temp_dir() / "registry.db").c_str(), 1);
    Key elsewhere;
    EXPECT_EQ(create_key(HKEY_CURRENT_USER, "Elsewhere", elsewhere), ERROR_SUCCESS);
    for (const std::string& path : dead_files) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(live_file));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
  }
}

TEST(RegistryFile, MissingFoldersAreCreatedForTheUserAlone) {
  const std::filesystem::path top = temp_dir() / "new-folders";
  const std::filesystem::path file = top / "a" / "b" / "registry.db";
  mode_t old_mask = umask(022);
  setenv("PROBIX_REGISTRY", file.c_str(), 1);
  Key key;
  EXPECT_EQ(create_key(HKEY_CURRENT_USER, "Software", key), ERROR_SUCCESS);
  umask(old_mask);
  for (const auto& folder : {top, top / "a", top / "a" / "b"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(file), 0600u);
  setenv("PROBIX_REGISTRY", (temp_dir() / "registry.db").c_str(), 1);
}

}  // namespace

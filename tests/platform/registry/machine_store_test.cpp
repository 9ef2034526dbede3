// The machine's classes below the user's, and the registry files' own care: files this account
// may only read, what a killed creator left, and the modes of new folders.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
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

// Runs `body` in a new process, as an ordinary user (nobody, when this process is root, since
// root may write any file) or as this process's user, and gives its exit status.
int in_child(const std::function<int()>& body, bool ordinary_user) {
  pid_t pid = fork();
  if (pid == 0) {
    if (ordinary_user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
         setresuid(65534, 65534, 65534) != 0)) {
      _exit(90);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int as_ordinary_user(const std::function<int()>& body) {
  return in_child(body, true);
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

// A missing machine's file holds no classes. One that cannot be read hides nothing the user has,
// and where it would answer its failure is reported with its name, never taken for a class that
// is not registered.
TEST(MachineClasses, AMachineFileThatIsMissingHoldsNothingAndOneThatCannotBeReadIsReported) {
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path&)> make;
    LONG rc;  // of a class only the machine could have
  };
  const Case cases[] = {
      {"missing", [](const std::filesystem::path&) {}, ERROR_FILE_NOT_FOUND},
      {"damaged",
       [](const std::filesystem::path& p) { std::ofstream(p) << std::string(8192, 'x'); },
       ERROR_REGISTRY_CORRUPT},
      {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       ERROR_CANTOPEN},
  };
  for (const Case& c : cases) {
    ScopedRegistry user;
    ScopedMachineRegistry machine(std::string("unusable-") + c.label);
    std::filesystem::create_directories(machine.path().parent_path());
    c.make(machine.path());
    write_class_text("CLSID\\{B}\\InprocServer32", "user B");
    EXPECT_EQ(class_text("CLSID\\{B}\\InprocServer32"), "user B") << c.label;
    Key key;
    EXPECT_EQ(open_key(HKEY_CLASSES_ROOT, "CLSID\\{A}", key, KEY_READ), c.rc) << c.label;
    Key clsid;
    ASSERT_EQ(open_key(HKEY_CLASSES_ROOT, "CLSID", clsid, KEY_READ), ERROR_SUCCESS) << c.label;
    char name[256];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(clsid, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              c.rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : c.rc)
        << c.label;
    if (c.rc == ERROR_FILE_NOT_FOUND) {
      EXPECT_EQ(subkeys(clsid), std::vector<std::string>{"{B}"});
      EXPECT_EQ(probix::registry_error(), "");
      EXPECT_FALSE(std::filesystem::exists(machine.path())) << "reading created the file";
      continue;
    }
    EXPECT_NE(probix::registry_error().find(machine.path().string()), std::string::npos)
        << c.label << ": " << probix::registry_error();
    // Writing it is refused, with its reason.
    probix::set_registry_scope(probix::RegistryScope::kMachine);
    EXPECT_NE(create_key(HKEY_CLASSES_ROOT, "CLSID\\{A}", key), ERROR_SUCCESS) << c.label;
    EXPECT_NE(probix::registry_error().find(machine.path().string()), std::string::npos) << c.label;
    probix::set_registry_scope(probix::RegistryScope::kUser);
  }
}

// The machine's class {A}, registered in the machine scope; the user scope after.
void write_machine_class() {
  probix::set_registry_scope(probix::RegistryScope::kMachine);
  write_class_text("CLSID\\{A}\\InprocServer32", "machine A");
  probix::set_registry_scope(probix::RegistryScope::kUser);
}

// A user's file that does not exist reads as an empty registry, for a user without a home as
// well: the machine's classes show, no read or delete creates it, and the first write that adds
// a key or a value does.
TEST(UserFile, AMissingFileReadsAsEmptyUntilAWriteAddsToIt) {
  ScopedRegistry user;
  ScopedMachineRegistry machine("no-user-file");
  write_machine_class();
  ::chmod(temp_dir().c_str(), 0755);
  EXPECT_EQ(as_ordinary_user([] {
              unsetenv("PROBIX_REGISTRY");
              unsetenv("XDG_DATA_HOME");
              setenv("HOME", "/nonexistent", 1);
              if (class_text("CLSID\\{A}\\InprocServer32") != "machine A") return 1;
              return probix::registry_error().empty() ? 0 : 2;
            }),
            0);

  Key root;
  ASSERT_EQ(open_key(HKEY_CURRENT_USER, nullptr, root), ERROR_SUCCESS);
  Key missing;
  char name[256];
  DWORD sizes[2] = {sizeof name, sizeof name};
  const LONG results[] = {
      open_key(HKEY_CURRENT_USER, "Software", missing),
      RegQueryValueExA(root, "Value", nullptr, nullptr, nullptr, nullptr),
      RegEnumKeyExA(root, 0, name, &sizes[0], nullptr, nullptr, nullptr, nullptr),
      RegEnumValueA(root, 0, name, &sizes[1], nullptr, nullptr, nullptr, nullptr),
      RegDeleteKeyA(HKEY_CURRENT_USER, "Software"),
      RegDeleteValueA(root, "Value"),
  };
  const LONG expected[] = {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_ITEMS,
                           ERROR_NO_MORE_ITEMS,  ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND};
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], expected[i]) << i;
  EXPECT_EQ(class_text("CLSID\\{A}\\InprocServer32"), "machine A");
  EXPECT_EQ(probix::registry_error(), "");
  EXPECT_FALSE(std::filesystem::exists(user.path())) << "a read created the file";

  // A root's handle opened before the file existed writes into it.
  EXPECT_EQ(set_text(root, "Value", "first"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(user.path()));
  EXPECT_EQ(query_text(root, "Value"), "first");
}

int g_writer_ready = -1;       // where the writer below tells that it has written
bool g_writer_spills = false;  // whether it writes more than SQLite's page cache holds

// A registration that writes half a class, tells the test, and waits to be killed. Past the page
// cache (2 MiB by default) SQLite writes pages into the file before the commit, having made its
// journal hot; below it the file is untouched and the journal's header still zero.
HRESULT STDAPICALLTYPE write_half_and_wait() {
  Key key;
  if (create_key(HKEY_CLASSES_ROOT, "CLSID\\{K}\\InprocServer32", key) != ERROR_SUCCESS ||
      set_text(key, nullptr, "half") != ERROR_SUCCESS) {
    return E_FAIL;
  }
  const std::string filler(64 * 1024, 'f');
  for (int i = 0; g_writer_spills && i < 64; ++i) {
    if (set_text(key, ("Filler" + std::to_string(i)).c_str(), filler) != ERROR_SUCCESS) {
      return E_FAIL;
    }
  }
  char byte = 1;
  if (write(g_writer_ready, &byte, 1) != 1) return E_FAIL;
  pause();
  return S_OK;
}

// The first byte of a journal: 0 while SQLite has not yet made it hot.
int journal_start(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.get();
}

// A writer killed mid-transaction leaves its journal beside the machine's file. Once it is hot (the
// file holds part of the transaction), a reader that may not write the file cannot roll it back
// and says so, naming the file, and one that may rolls it back on opening, though it only reads;
// before, every reader reads what the file holds. No one takes the class for unregistered.
TEST(MachineClasses, AWriterKilledMidTransactionHidesNoClass) {
  for (bool spills : {false, true}) {
    SCOPED_TRACE(spills ? "killed with a hot journal" : "killed before it touched the file");
    ScopedRegistry user;
    ScopedMachineRegistry machine(spills ? "killed-hot" : "killed-early");
    write_machine_class();
    ::chmod(temp_dir().c_str(), 0755);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(ready[0]);
      g_writer_ready = ready[1];
      g_writer_spills = spills;
      probix::set_registry_scope(probix::RegistryScope::kMachine);
      probix::run_registration(write_half_and_wait);
      _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    const std::string journal = machine.path().string() + "-journal";
    ASSERT_TRUE(std::filesystem::exists(journal)) << "the killed writer left no journal";
    ASSERT_EQ(journal_start(journal) > 0, spills);

    auto reads_the_class = [] {
      if (class_text("CLSID\\{A}\\InprocServer32") != "machine A") return 1;
      return class_text("CLSID\\{K}") == "(none)" ? 0 : 2;
    };
    if (spills && geteuid() == 0) {
      EXPECT_EQ(as_ordinary_user([&] {
                  Key key;
                  if (open_key(HKEY_CLASSES_ROOT, "CLSID\\{A}", key, KEY_READ) !=
                      ERROR_REGISTRY_IO_FAILED) {
                    return 1;
                  }
                  const std::string reason = probix::registry_error();
                  const std::string expected = machine.path().string() + ": was left mid-write";
                  return reason.find(expected) != std::string::npos ? 0 : 2;
                }),
                0);
    }
    EXPECT_EQ(in_child(reads_the_class, false), 0);
    if (spills) {
      EXPECT_FALSE(std::filesystem::exists(journal)) << "not rolled back";
    }
    EXPECT_EQ(as_ordinary_user(reads_the_class), 0);
  }
  if (geteuid() != 0) GTEST_SKIP() << "a reader that may not write the file needs root to run";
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

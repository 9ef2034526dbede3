// The registry file under stress: writers in several processes at once, a writer killed in the
// middle of its work, and files that are damaged or cannot be opened.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <sqlite3.h>

#include "probix/registry.h"
#include "registry_support.h"

using namespace probix::testing;

namespace {

// Writes key `index` under `parent`: a key and a value that names it, two transactions.
LONG write_numbered_key(const std::string& parent, int index) {
  Key key;
  // Naming the key K<index> lets complete_keys compare each key's name with the number stored
  // inside it.
  std::string path = parent + "\\K" + std::to_string(index);
  LONG rc = create_key(HKEY_CURRENT_USER, path.c_str(), key);
  // The value is set only after the key exists. A writer killed between the two leaves a key
  // without Index, and complete_keys does not count that key.
  if (rc == ERROR_SUCCESS) rc = set_dword(key, "Index", static_cast<DWORD>(index));
  return rc;
}

// The indexes of the keys under `parent` whose value is complete and names its key.
std::vector<int> complete_keys(const std::string& parent) {
  std::vector<int> found;
  Key key;
  if (open_key(HKEY_CURRENT_USER, parent.c_str(), key, KEY_READ) != ERROR_SUCCESS) return found;
  for (const std::string& name : subkeys(key)) {
    Key child;
    // size starts at four bytes, the room of the DWORD that the value is read into.
    DWORD index = 0, size = sizeof index;
    if (open_key(key, name.c_str(), child, KEY_READ) == ERROR_SUCCESS &&
        RegQueryValueExA(child, "Index", nullptr, nullptr, reinterpret_cast<BYTE*>(&index),
                         &size) == ERROR_SUCCESS &&
        name == "K" + std::to_string(index)) {
      found.push_back(static_cast<int>(index));
    }
  }
  // Subkeys arrive in the registry's enumeration order, and sorting lets callers compare the
  // result with the list 0..n-1.
  std::sort(found.begin(), found.end());
  return found;
}

std::string integrity(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // The verdict stays "cannot open" when the file does not open. A sound database answers "ok" as
  // the first row of integrity_check.
  std::string verdict = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // This sits outside the if because sqlite3_open_v2 may hand back a handle even when it fails,
  // and sqlite3_close on a null handle does nothing.
  sqlite3_close(db);
  return verdict;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(Reliability, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kKeys = 1000;
  ScopedRegistry registry;  // neither writer finds the file: both race to create it, too
  int go[2];
  // The pipe acts as a start gate: each writer blocks on a one-byte read until the parent writes.
  ASSERT_EQ(pipe(go), 0);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      close(go[1]);
      char byte;
      // A writer whose gate read fails exits with 100, outside the 0..99 range of failure counts,
      // so it cannot pass for a clean run.
      if (read(go[0], &byte, 1) != 1) _exit(100);
      int failures = 0;
      for (int i = 0; i < kKeys; ++i) {
        // Each writer fills its own parent key, so both lists must come out whole: 0..999 under
        // Writer0 and 0..999 under Writer1.
        if (write_numbered_key("Race\\Writer" + std::to_string(w), i) != ERROR_SUCCESS) {
          ++failures;
        }
      }
      // An exit status keeps only its low 8 bits, so the count is capped; otherwise 256 failures
      // would read as 0.
      _exit(failures > 99 ? 99 : failures);
    }
  }
  // The parent keeps only the write end, so the two bytes written below go one to each writer.
  close(go[0]);
  ASSERT_EQ(write(go[1], "gg", 2), 2);  // both start together
  close(go[1]);
  for (pid_t writer : writers) {
    int status = 0;
    // Results come back through exit codes because assertions made in a forked child do not reach
    // the parent's test results.
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes in writer " << writer;
  }
  std::vector<int> all(kKeys);
  for (int i = 0; i < kKeys; ++i) all[i] = i;
  EXPECT_EQ(complete_keys("Race\\Writer0"), all);
  EXPECT_EQ(complete_keys("Race\\Writer1"), all);
  EXPECT_EQ(integrity(registry.path()), "ok");
}

TEST(Reliability, AWriterKilledMidWriteLeavesEveryCompletedWrite) {
  for (int round = 0; round < 3; ++round) {
    ScopedRegistry registry;
    ASSERT_EQ(write_numbered_key("Killed", 0), ERROR_SUCCESS);  // the file exists before
    int done[2];
    // The writer reports each index on this pipe only after both of its transactions have
    // succeeded.
    ASSERT_EQ(pipe(done), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(done[0]);
      for (int i = 1;; ++i) {
        // Exits 1 and 2 mean the writer stopped by itself, which the WIFSIGNALED check below turns
        // into a failure.
        if (write_numbered_key("Killed", i) != ERROR_SUCCESS) _exit(1);
        if (write(done[1], &i, sizeof i) != sizeof i) _exit(2);
      }
    }
    close(done[1]);
    // Kill at a different point each round, while the writer is busy writing.
    const int kill_after = 150 + 70 * round;
    int last = 0;
    // Reads reports until the writer has passed kill_after (150, 220 or 290). If the pipe closes
    // first, the loop ends and the signal check fails.
    while (last < kill_after && read(done[0], &last, sizeof last) == sizeof last) {
    }
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    int reported = 0;
    while (read(done[0], &reported, sizeof reported) == sizeof reported) last = reported;
    close(done[0]);

    // A fresh process opens the file as the killed writer left it.
    ASSERT_EQ(integrity(registry.path()), "ok") << "round " << round;
    // The check runs in a forked child so the file is opened by a process that never had it open.
    // The verdict comes back as exit code 0 or 1.
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      std::vector<int> found = complete_keys("Killed");
      // Keys 0..last must all be there. Key last + 1 may also be complete, written before the kill
      // but never reported, so at most last + 2 keys are allowed. For example, last 150 allows 151
      // or 152 keys.
      bool all_there = static_cast<int>(found.size()) >= last + 1;
      for (int i = 0; all_there && i <= last; ++i) all_there = found[i] == i;
      _exit(all_there && found.size() <= static_cast<size_t>(last) + 2 ? 0 : 1);
    }
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "round " << round << ": writes 0.." << last << " did not all survive";
  }
}

// A registry with enough keys to span many pages, closed so that all of it is in the main file.
void write_registry_and_close(const std::filesystem::path& path) {
  setenv("PROBIX_REGISTRY", path.c_str(), 1);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(write_numbered_key("Filler", i), ERROR_SUCCESS);
  ScopedRegistry elsewhere;  // moving on closes the file and folds its journal back
  // Creating a key in the other file makes the switch happen. Only after that must no -wal file
  // remain beside path.
  Key key;
  ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Elsewhere", key), ERROR_SUCCESS);
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(Reliability, AnUnusableFileGivesErrorsAndAReasonNeverAnEmptyRegistry) {
  const std::filesystem::path dir = temp_dir() / "unusable";
  // a-directory.db is a directory and a-file is a plain file, so "a-file/registry.db" leads
  // through a file.
  std::filesystem::create_directories(dir / "a-directory.db");
  std::ofstream(dir / "a-file") << "x";
  struct Case {
    const char* label;
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    LONG rc;
    const char* reason;
  };
  const Case cases[] = {
      {"text in place of a database", "garbage.db",
       [](const std::filesystem::path& p) { std::ofstream(p) << std::string(8192, 'x'); },
       ERROR_REGISTRY_CORRUPT, "damaged"},
      {"an empty file", "empty.db", [](const std::filesystem::path& p) { std::ofstream{p}; },
       ERROR_REGISTRY_CORRUPT, "not a probix registry"},
      {"another program's database", "other.db",
       [](const std::filesystem::path& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       ERROR_REGISTRY_CORRUPT, "not a probix registry"},
      {"a registry with damaged pages", "damaged.db",
       [](const std::filesystem::path& p) {
         write_registry_and_close(p);
         std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites 12288 bytes with 0x7f, starting at byte 12288, and leaves the start of the
         // file as it was written.
         file.seekp(4096 * 3);
         file << std::string(4096 * 3, '\x7f');
       },
       ERROR_REGISTRY_CORRUPT, "damaged"},
      {"a directory", "a-directory.db", [](const std::filesystem::path&) {}, ERROR_CANTOPEN,
       "not a file"},
      {"a path through a file", "a-file/registry.db", [](const std::filesystem::path&) {},
       ERROR_CANTOPEN, "cannot be reached"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = dir / c.name;
    c.make(path);
    // Taken before any registry call, so the last check can show that none of the calls wrote to
    // the file.
    const std::string before = file_bytes(path);
    setenv("PROBIX_REGISTRY", path.c_str(), 1);
    Key key;
    char name[256];
    DWORD size = sizeof name;
    BYTE data[4];
    // A braced list is evaluated left to right, so the calls run in this order. Every one of them,
    // read or write and under any root, must fail with the case's code.
    const LONG results[] = {
        open_key(HKEY_CURRENT_USER, "Filler", key),
        create_key(HKEY_CLASSES_ROOT, "CLSID\\{New}", key),
        set_text(HKEY_LOCAL_MACHINE, "Value", "x"),
        RegQueryValueExA(HKEY_CURRENT_USER, "Value", nullptr, nullptr, data, &size),
        RegEnumKeyExA(HKEY_CURRENT_USER, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
        RegEnumValueA(HKEY_CURRENT_USER, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
        RegDeleteKeyA(HKEY_CURRENT_USER, "Filler"),
        RegDeleteValueA(HKEY_CURRENT_USER, "Value"),
    };
    for (LONG rc : results) EXPECT_EQ(rc, c.rc) << c.label;
    // The reason must name both the file and the cause, for example "damaged" for the text file
    // and "not a file" for the directory.
    const std::string reason = probix::registry_error();
    EXPECT_NE(reason.find(path.string()), std::string::npos) << c.label << ": " << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.label << ": " << reason;
    EXPECT_TRUE(file_bytes(path) == before) << c.label << ": the file must stay as it was";
  }
  // Points later tests back at the usual file in the temporary folder.
  setenv("PROBIX_REGISTRY", (temp_dir() / "registry.db").c_str(), 1);
}

}  // namespace

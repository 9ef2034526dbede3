// What the sources of the hives' file share (hive_file.cpp and the hive_*.cpp beside it): the
// rules of each store's file, its format, and the process-wide counters. Internal to
// platform/registry/.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "registry/hive_file.h"

namespace probix::registry {

// How each store's file is made and kept. The user's file is private and in WAL mode, so that
// readers never wait. The machine's is read by every user, who may create nothing beside it: it
// keeps a rollback journal, which readers need no writable companion file for.
struct StoreRules {
  const char* variables[3];  // the environment variables that choose the file
  mode_t file_mode;
  mode_t folder_mode;
  const char* journal_mode;
  const char* synchronous;
};

inline constexpr StoreRules kUserRules = {
    {"PROBIX_REGISTRY", "XDG_DATA_HOME", "HOME"}, 0600, 0700, "WAL", "NORMAL"};
inline constexpr StoreRules kMachineRules = {
    {"PROBIX_MACHINE_REGISTRY", nullptr, nullptr}, 0644, 0755, "DELETE", "FULL"};

inline constexpr int kApplicationId = 0x50524258;  // "PRBX" in the file header
inline constexpr int kFormatVersion = 1;
inline constexpr int kBusyTimeoutMs = 10000;

// Keys carry their folded path so that an open of any depth is one indexed look-up.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root INTEGER NOT NULL,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  path TEXT NOT NULL,
  UNIQUE(root, path));
CREATE INDEX keys_by_parent ON keys(root, parent, fold);
CREATE TABLE vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
)sql";

inline std::atomic<std::uint64_t> g_statements{0};
inline std::atomic<std::uint64_t> g_forks{0};
inline std::atomic<std::uint64_t> g_failures{0};  // orders the failures of the two hives
inline std::atomic<int> g_scope{static_cast<int>(Store::kUser)};
inline std::atomic<bool> g_registering{false};  // a registration's transaction is open

// The folder of `path`; "." for a bare name (hive_location.cpp).
std::string folder_of(const std::string& path);
// `path` with its folder's links resolved (hive_location.cpp).
std::string without_folder_links(const std::string& path);
// Removes the staging files of creators that were killed (hive_creation.cpp).
void remove_dead_creators(const std::string& path);
// Settles both hives' logs at exit, registered once (hive_log.cpp).
void settle_logs_at_exit();

}  // namespace probix::registry

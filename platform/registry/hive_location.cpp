// Where each store's file is: chosen by environment variables, looked at again whenever they
// change, and which store the classes are written to (the registry scope).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "probix/registry.h"
#include "registry/hive_shared.h"

namespace probix::registry {

namespace {

constexpr const char* kMachineDefault = "/var/lib/probix/registry.db";

bool same_text(const std::string& kept, bool kept_set, const char* now) {
  if (!now) return !kept_set;
  return kept_set && kept == now;
}

}  // namespace

std::string folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// SQLITE_OPEN_NOFOLLOW refuses a link anywhere in the path (a home folder or a systemd state
// directory may well be one), so the folder is given as the links lead now: only the file itself
// must not be a link. Empty, with errno, when the folder cannot be resolved.
std::string without_folder_links(const std::string& path) {
  char* folder = ::realpath(folder_of(path).c_str(), nullptr);
  if (!folder) return {};
  std::string resolved =
      std::string(folder) + "/" + std::filesystem::path(path).filename().string();
  std::free(folder);
  return resolved;
}

std::string Hive::location_now() const {
  const char* chosen = std::getenv(rules_.variables[0]);
  if (chosen && *chosen) return chosen;
  if (store_ == Store::kMachine) return kMachineDefault;
  // XDG Base Directory: a relative XDG_DATA_HOME is ignored.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data_home && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* entry = getpwuid(geteuid());
      home = entry && entry->pw_dir ? entry->pw_dir : "/";
    }
    base = std::string(home) + "/.local/share";
  }
  return base + "/probix/registry.db";
}

// The machine's file is written only in the machine scope; the user's always may be.
bool Hive::wants_write() const {
  return store_ == Store::kUser ||
         g_scope.load(std::memory_order_relaxed) == static_cast<int>(Store::kMachine);
}

// True when the variables that choose the file differ from the ones it was chosen by.
bool Hive::location_changed() {
  const char* now[3];
  for (int i = 0; i < 3; ++i) {
    now[i] = rules_.variables[i] ? std::getenv(rules_.variables[i]) : nullptr;
  }
  if (located_ && same_text(env_[0], env_set_[0], now[0]) &&
      same_text(env_[1], env_set_[1], now[1]) && same_text(env_[2], env_set_[2], now[2])) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    env_set_[i] = now[i] != nullptr;
    env_[i] = now[i] ? now[i] : "";
  }
  located_ = true;
  return true;
}

Store classes_store() {
  return static_cast<Store>(g_scope.load(std::memory_order_relaxed));
}

bool classes_merged() {
  return classes_store() == Store::kUser && !g_registering.load(std::memory_order_relaxed);
}

}  // namespace probix::registry

namespace probix {

std::string registry_location() {
  registry::Hive& h = registry::hive(registry::Store::kUser);
  std::lock_guard lock(h.mutex);
  return h.location_now();
}

std::string machine_registry_location() {
  registry::Hive& h = registry::hive(registry::Store::kMachine);
  std::lock_guard lock(h.mutex);
  return h.location_now();
}

void set_registry_scope(RegistryScope scope) {
  registry::g_scope.store(
      static_cast<int>(scope == RegistryScope::kMachine ? registry::Store::kMachine
                                                        : registry::Store::kUser),
      std::memory_order_relaxed);
}

RegistryScope registry_scope() {
  return registry::classes_store() == registry::Store::kMachine ? RegistryScope::kMachine
                                                                : RegistryScope::kUser;
}

}  // namespace probix

// Module resources: the tables modules register under their instance handles, in which
// LoadBitmapA and LoadStringA (system/resource_loading.cpp) find their records.
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "probix/seam/resources.h"
#include "seam/resource_tables.h"

namespace {

// Win32 error numbers of failed resource look-ups.
constexpr DWORD kErrorResourceDataNotFound = 1812;
constexpr DWORD kErrorResourceTypeNotFound = 1813;
constexpr DWORD kErrorResourceNameNotFound = 1814;

constexpr WORD kLanguageUsEnglish = 1033;

struct Registry {
  std::mutex mutex;
  std::map<HINSTANCE, std::pair<const probix::ResourceRecord*, size_t>> tables;
  std::map<HINSTANCE, HINSTANCE> aliases;  // dlopen handle -> instance handle
};

Registry& registry() {
  static Registry* instance = new Registry;  // used by modules' static destructors at exit
  return *instance;
}

}  // namespace

namespace probix {

const ResourceRecord* find_resource(HINSTANCE module, WORD type, WORD id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto table = r.tables.find(module);
  if (table == r.tables.end()) {
    auto alias = r.aliases.find(module);
    if (alias != r.aliases.end()) table = r.tables.find(alias->second);
  }
  if (table == r.tables.end()) {
    SetLastError(kErrorResourceDataNotFound);  // the module carries no resources
    return nullptr;
  }
  const ResourceRecord* found = nullptr;
  bool type_seen = false;
  for (size_t i = 0; i < table->second.second; ++i) {
    const ResourceRecord& record = table->second.first[i];
    if (record.type != type) continue;
    type_seen = true;
    if (record.id != id) continue;
    if (!found || record.language == kLanguageUsEnglish) found = &record;
  }
  if (!found) SetLastError(type_seen ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
  return found;
}

void register_resources(HINSTANCE module, const ResourceRecord* records, size_t count) {
  if (!module) return;
  // A module loaded with dlopen may be named by its dlopen handle as well as by its load address.
  HINSTANCE alias = nullptr;
  Dl_info info{};
  if (dladdr(module, &info) && info.dli_fbase == module && info.dli_fname && *info.dli_fname) {
    if (void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
      alias = static_cast<HINSTANCE>(handle);
      dlclose(handle);
    }
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.tables[module] = {records, count};
  if (alias && alias != module) r.aliases[alias] = module;
}

void unregister_resources(HINSTANCE module) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.tables.erase(module);
  std::erase_if(r.aliases, [module](const auto& entry) { return entry.second == module; });
}

HINSTANCE module_instance(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info)) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

}  // namespace probix

// Modules: LoadLibraryA, FreeLibrary, GetProcAddress and GetModuleFileNameA over the dynamic
// loader. A module's HMODULE is its load address, as it is on the platform these names come from,
// so that a module can name itself (dladdr of its own code) with the same handle its loader got.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "system/modules.h"
#include "windows.h"

namespace {

struct LoadedModule {
  HMODULE base;
  void* handle;
  int loads;
};

std::mutex g_mutex;
std::vector<LoadedModule> g_modules;
thread_local std::string t_load_error;

HMODULE base_of(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  Dl_info info;
  if (!dladdr(map->l_ld, &info)) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

// The loader's handle of a module given by its load address; null for an address that no module
// loaded by LoadLibraryA starts at.
void* handle_of(HMODULE module) {
  for (const LoadedModule& entry : g_modules) {
    if (entry.base == module) return entry.handle;
  }
  return nullptr;
}

}  // namespace

namespace probix {
std::string last_load_error() {
  return t_load_error;
}
}  // namespace probix

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  t_load_error.clear();
  void* handle = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    t_load_error = reason ? reason : "";
    struct stat st;
    bool exists = std::strchr(lpLibFileName, '/') && stat(lpLibFileName, &st) == 0;
    SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE base = base_of(handle);
  if (!base) {
    dlclose(handle);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  std::lock_guard lock(g_mutex);
  for (LoadedModule& entry : g_modules) {
    if (entry.base == base) {
      ++entry.loads;
      return base;
    }
  }
  g_modules.push_back({base, handle, 1});
  return base;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  std::lock_guard lock(g_mutex);
  for (auto it = g_modules.begin(); it != g_modules.end(); ++it) {
    if (it->base != hLibModule) continue;
    void* handle = it->handle;
    if (--it->loads == 0) g_modules.erase(it);
    dlclose(handle);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (void* handle = handle_of(hModule)) symbol = dlsym(handle, lpProcName);
  }
  if (!symbol && hModule) {
    // A module this process has but did not load through LoadLibraryA (the program itself, or a
    // library it links).
    Dl_info info;
    if (dladdr(hModule, &info) && info.dli_fbase == hModule) {
      void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
      if (handle) {
        symbol = dlsym(handle, lpProcName);
        dlclose(handle);
      }
    }
  }
  if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(symbol);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  char resolved[PATH_MAX];
  Dl_info info;
  if (!hModule) {
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) path.assign(resolved, static_cast<size_t>(n));
  } else if (dladdr(hModule, &info) && info.dli_fbase == hModule && info.dli_fname &&
             *info.dli_fname) {
    path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  } else if (dladdr(hModule, &info) && info.dli_fbase == hModule) {
    // The main program has no name of its own in the loader's list.
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) path.assign(resolved, static_cast<size_t>(n));
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A name that does not fit is cut to nSize - 1 characters, and nSize is returned.
  if (path.size() >= nSize) {
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

}  // extern "C"

// regsvr [--machine] [-u] MODULE: registers (or with -u unregisters) an in-process server by
// calling its DllRegisterServer (DllUnregisterServer), in the user's registry or with --machine in
// the machine's classes that every user sees, as one transaction of that registry. Exit 0 on
// success; otherwise the HRESULT and a one-line reason on standard error, exit 1, and the registry
// as it was.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "machine/machine.h"
#include "objbase.h"
#include "probix/hresult_text.h"
#include "probix/registry.h"
#include "system/modules.h"

namespace {

// --help's text, also the source of the manual page (docs/packaging.md).
constexpr const char* kUsage =
    "Usage: regsvr [--machine] [-u] MODULE\n"
    "Register the in-process server MODULE by calling its DllRegisterServer, or with -u\n"
    "unregister it by calling its DllUnregisterServer.\n"
    "\n"
    "  -u, --unregister  unregister instead of register\n"
    "      --machine     in the machine's classes, which every user sees, instead of the\n"
    "                    user's registry (needs the right to write that file, which root has)\n"
    "      --help        show this text and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the module's entry point succeeded\n"
    "  1  the module cannot be loaded or its entry point failed: the HRESULT and a\n"
    "     one-line reason on standard error\n"
    "  2  a command line or a machine file that cannot be used\n"
    "\n"
    "Environment:\n"
    "  PROBIX_REGISTRY          the user's registry; default\n"
    "                           $XDG_DATA_HOME/probix/registry.db\n"
    "  PROBIX_MACHINE_REGISTRY  the machine's classes; default /var/lib/probix/registry.db\n"
    "  PROBIX_MACHINE           a simulated machine's file, used instead of this machine\n";

// The code Windows gives for a module that cannot be loaded: missing (or missing a library it
// needs), or not a module of this machine.
HRESULT load_failure(const std::string& path, const std::string& reason) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 ||
      reason.find("cannot open shared object") != std::string::npos) {
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  const char* given = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("regsvr %s\n", PROBIX_VERSION);
      return 0;
    } else if (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "--unregister") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "--machine") == 0) {
      probix::set_registry_scope(probix::RegistryScope::kMachine);
    } else if (argv[i][0] == '-' || given) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      given = argv[i];
    }
  }
  if (!given) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A machine file that cannot be used is told once, before anything is asked of it.
  try {
    probix::load_machine_from_environment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regsvr: %s\n", e.what());
    return 2;
  }

  // The module registers the path it was loaded from; load it by its full path.
  char resolved[PATH_MAX];
  std::string path = realpath(given, resolved) ? resolved : given;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    std::string reason = probix::last_load_error();
    std::fprintf(stderr, "regsvr: cannot load %s: %s%s%s\n", path.c_str(),
                 probix::hresult_text(load_failure(path, reason)).c_str(),
                 reason.empty() ? "" : "; ", reason.c_str());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto function =
      reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
  if (!function) {
    std::fprintf(stderr, "regsvr: %s does not export %s: %s\n", path.c_str(), entry,
                 probix::hresult_text(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)).c_str());
    FreeLibrary(module);
    return 1;
  }
  // All or nothing: a registration that fails part-way leaves the store as it was.
  HRESULT hr = probix::run_registration(function);
  FreeLibrary(module);
  if (FAILED(hr)) {
    std::string registry = probix::registry_error();
    std::fprintf(stderr, "regsvr: %s in %s failed: %s%s%s\n", entry, path.c_str(),
                 probix::hresult_text(hr).c_str(), registry.empty() ? "" : "; ", registry.c_str());
    return 1;
  }
  std::printf("regsvr: %s in %s succeeded\n", entry, path.c_str());
  return 0;
}

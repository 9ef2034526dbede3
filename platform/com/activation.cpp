// Activation: the class registry under HKEY_CLASSES_ROOT, in-process servers loaded once per
// process, and their unloading when they agree.
//
// A class is found as HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (the module's path) and a
// ProgID as HKEY_CLASSES_ROOT\<ProgID>\CLSID; a class served once by a loaded module is served by
// it again without a registry look-up while the module stays loaded. A module is loaded on its
// first use and stays until CoFreeUnusedLibraries (or the last CoUninitialize of the process) finds
// that its DllCanUnloadNow answers S_OK. Objects live in the apartment of the thread that created
// them, so a thread must call CoInitialize before it asks for one.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "probix/registry_keys.h"
#include "probix/activation.h"
#include "probix/hresult_text.h"
#include "probix/registry.h"
#include "probix/seam/text.h"
#include "system/modules.h"

namespace {

namespace keys = probix::registry_keys;

struct ServerModule {
  std::string path;
  HMODULE module = nullptr;
  LPFNGETCLASSOBJECT get_class_object = nullptr;
  LPFNCANUNLOADNOW can_unload_now = nullptr;  // null: the module stays loaded
  std::vector<CLSID> classes;                 // classes it has served, found without the registry
};

std::recursive_mutex g_mutex;
std::vector<ServerModule> g_servers;
std::atomic<int> g_apartments{0};
thread_local int t_initialized = 0;
thread_local std::string t_error;

HRESULT fail(HRESULT hr, std::string reason) {
  t_error = std::move(reason);
  return hr;
}

// `text` between single quotes. Appended rather than written "'" + text: GCC 12 at -O3 warns
// falsely (-Wrestrict) about the copy inside operator+ of a one-character literal.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

// A registry read that failed for another reason than a missing key or value.
HRESULT registry_failure(LONG error) {
  std::string reason = probix::registry_error();
  if (reason.empty()) reason = "registry read failed with error " + std::to_string(error);
  return fail(REGDB_E_READREGDB, reason);
}

template <typename Function>
Function export_of(HMODULE module, LPCSTR name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The server module at `path`, loaded now if it is not loaded yet. Called under g_mutex.
HRESULT load_server(const std::string& path, ServerModule*& server) {
  for (ServerModule& loaded : g_servers) {
    if (loaded.path == path) {
      server = &loaded;
      return S_OK;
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(CO_E_DLLNOTFOUND, "module " + path + " not found");
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    std::string reason = probix::last_load_error();
    return fail(CO_E_ERRORINDLL, "module " + path + " cannot be loaded" +
                                     (reason.empty() ? std::string() : ": " + reason));
  }
  auto get_class_object = export_of<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
  if (!get_class_object) {
    FreeLibrary(module);
    return fail(CO_E_ERRORINDLL, "module " + path + " does not export DllGetClassObject");
  }
  auto can_unload_now = export_of<LPFNCANUNLOADNOW>(module, "DllCanUnloadNow");
  g_servers.push_back({path, module, get_class_object, can_unload_now, {}});
  server = &g_servers.back();
  return S_OK;
}

void free_unused_servers() {
  std::lock_guard lock(g_mutex);
  for (size_t i = 0; i < g_servers.size();) {
    ServerModule& server = g_servers[i];
    if (server.can_unload_now && server.can_unload_now() == S_OK) {
      HMODULE module = server.module;
      g_servers.erase(g_servers.begin() + static_cast<std::ptrdiff_t>(i));
      FreeLibrary(module);
    } else {
      ++i;
    }
  }
}

}  // namespace

namespace probix {

std::string last_activation_error() {
  return t_error;
}

std::size_t loaded_server_count() {
  std::lock_guard lock(g_mutex);
  return g_servers.size();
}

}  // namespace probix

extern "C" {

HRESULT WINAPI CoInitialize(LPVOID) {
  if (t_initialized++ > 0) return S_FALSE;
  ++g_apartments;
  return S_OK;
}

void WINAPI CoUninitialize() {
  if (t_initialized == 0 || --t_initialized > 0) return;
  if (--g_apartments == 0) free_unused_servers();
}

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  t_error.clear();
  // A class id in its text form stands for itself.
  if (lpszProgID[0] == u'{') {
    HRESULT hr = CLSIDFromString(lpszProgID, lpclsid);
    if (FAILED(hr)) {
      return fail(hr, quoted(probix::utf16_to_ansi(lpszProgID)) + " is not a class id");
    }
    return hr;
  }
  const std::string prog_id = probix::utf16_to_ansi(lpszProgID);
  if (prog_id.empty() || prog_id.find('\\') != std::string::npos) {
    return fail(CO_E_CLASSSTRING, quoted(prog_id) + " is not a ProgID");
  }
  // A ProgID is a key name, which the registry limits to 255 characters.
  if (prog_id.size() > 255) {
    return fail(CO_E_CLASSSTRING, "ProgID '" + prog_id + "' is " + std::to_string(prog_id.size()) +
                                      " characters long; a ProgID has at most 255");
  }
  std::string text;
  LONG error = keys::read_text(HKEY_CLASSES_ROOT, prog_id + "\\CLSID", nullptr, text);
  if (error == ERROR_FILE_NOT_FOUND) {
    return fail(CO_E_CLASSSTRING, "ProgID " + prog_id + " is not registered");
  }
  if (error != ERROR_SUCCESS) return registry_failure(error);
  if (FAILED(CLSIDFromString(probix::ansi_to_utf16(text).c_str(), lpclsid))) {
    return fail(CO_E_CLASSSTRING,
                "ProgID " + prog_id + " names a malformed class id " + quoted(text));
  }
  return S_OK;
}

HRESULT WINAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  t_error.clear();
  const std::string class_key = "CLSID\\" + keys::guid_text(clsid);
  std::string text;
  LONG error = keys::read_text(HKEY_CLASSES_ROOT, class_key + "\\ProgID", nullptr, text);
  if (error == ERROR_FILE_NOT_FOUND) {
    return fail(REGDB_E_CLASSNOTREG, "class " + keys::guid_text(clsid) + " has no ProgID");
  }
  if (error != ERROR_SUCCESS) return registry_failure(error);
  std::u16string wide = probix::ansi_to_utf16(text);
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = 0;
  *lplpszProgID = out;
  return S_OK;
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid,
                                LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  t_error.clear();
  if (t_initialized == 0) {
    return fail(CO_E_NOTINITIALIZED, "CoInitialize has not been called on this thread");
  }
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) {
    return fail(REGDB_E_CLASSNOTREG,
                "class " + keys::guid_text(rclsid) + " has no server of the kind asked for");
  }
  {
    // A class whose module is loaded is served by it without reading the registry again, as
    // long as the module stays loaded.
    std::lock_guard lock(g_mutex);
    for (ServerModule& server : g_servers) {
      for (const CLSID& served : server.classes) {
        if (served == rclsid) return server.get_class_object(rclsid, riid, ppv);
      }
    }
  }
  const std::string clsid = keys::guid_text(rclsid);
  std::string path;
  LONG error =
      keys::read_text(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", nullptr, path);
  if (error == ERROR_FILE_NOT_FOUND || (error == ERROR_SUCCESS && path.empty())) {
    return fail(REGDB_E_CLASSNOTREG, "class " + clsid + " is not registered");
  }
  if (error != ERROR_SUCCESS) return registry_failure(error);

  std::lock_guard lock(g_mutex);
  ServerModule* server = nullptr;
  HRESULT hr = load_server(path, server);
  if (FAILED(hr)) return hr;
  hr = server->get_class_object(rclsid, riid, ppv);
  if (SUCCEEDED(hr)) server->classes.push_back(rclsid);
  if (FAILED(hr)) {
    return fail(hr, "module " + path + " gives no class object for " + clsid + " (" +
                        probix::hresult_code(hr) + ")");
  }
  return hr;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<LPVOID*>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) {
    return fail(hr, "the class factory of " + keys::guid_text(rclsid) + " gives no object (" +
                        probix::hresult_code(hr) + ")");
  }
  return hr;
}

void WINAPI CoFreeUnusedLibraries() {
  free_unused_servers();
}

}  // extern "C"

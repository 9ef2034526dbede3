// Self-registration: the class registry entries of an OLE control class and the registration of
// the module's type library.
#include <cstdio>
#include <string>
#include <vector>

#include "afxole.h"
#include "probix/registry_keys.h"

namespace {

namespace keys = probix::registry_keys;

// Sets the value `name` (null: the default value) of HKEY_CLASSES_ROOT\path, creating the key.
bool set_text(const std::string& path, const char* name, const std::string& text) {
  return keys::write_text(HKEY_CLASSES_ROOT, path, name, text) == ERROR_SUCCESS;
}

bool create_key(const std::string& path) {
  return keys::create_key(HKEY_CLASSES_ROOT, path) == ERROR_SUCCESS;
}

// Deletes HKEY_CLASSES_ROOT\path and everything below it; a key that is not there counts as
// deleted.
bool delete_tree(const std::string& path) {
  return keys::delete_tree(HKEY_CLASSES_ROOT, path) == ERROR_SUCCESS;
}

// Returns an empty string when GetModuleFileNameA fails (0) or fills the whole buffer (length 4096
// or more), since then the name may be cut short; every caller treats an empty result as failure.
std::string module_path(HINSTANCE hInstance) {
  char path[4096];
  DWORD length = GetModuleFileNameA(hInstance, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  return std::string(path, length);
}

}  // namespace

// Writes the ProgID keys first, then the CLSID keys, and stops at the first write that fails,
// returning FALSE. Keys written before that failure stay in place, and AfxOleUnregisterClass
// removes both trees.
BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID,
                                UINT idTypeName, UINT idBitmap, int nRegFlags, DWORD dwMiscStatus,
                                REFGUID tlid, WORD wVerMajor, WORD wVerMinor) {
  // The type name is a string resource of the module, found where its resources are.
  char type_name[256];
  HINSTANCE resources = AfxFindResourceHandle(MAKEINTRESOURCE(idTypeName), RT_STRING);
  // LoadStringA returns the number of characters copied, so 0 means the string resource is
  // missing; longer names are cut to 255 characters.
  if (LoadStringA(resources, idTypeName, type_name, sizeof type_name) <= 0) return FALSE;
  const std::string path = module_path(hInstance);
  if (path.empty() || !pszProgID) return FALSE;

  const std::string clsid_text = keys::guid_text(clsid);
  const std::string prog_id = pszProgID;
  const std::string class_key = "CLSID\\" + clsid_text;
  char version[16];
  // The version is written in decimal: major 1 and minor 0 give "1.0". The longest case,
  // "65535.65535", is 11 characters and fits the 16-byte buffer.
  std::snprintf(version, sizeof version, "%u.%u", wVerMajor, wVerMinor);

  // The && chain stops at the first failed write. ToolboxBitmap32 holds the module path, a comma
  // and the decimal bitmap id, as in "…\ctl.ocx, 1". MiscStatus gets "0" as its default value, and
  // its subkey "1" gets dwMiscStatus in decimal.
  bool ok =
      set_text(prog_id, nullptr, type_name) && set_text(prog_id + "\\CLSID", nullptr, clsid_text) &&
      set_text(class_key, nullptr, type_name) &&
      set_text(class_key + "\\InprocServer32", nullptr, path) &&
      set_text(class_key + "\\ProgID", nullptr, prog_id) &&
      set_text(class_key + "\\ToolboxBitmap32", nullptr, path + ", " + std::to_string(idBitmap)) &&
      set_text(class_key + "\\MiscStatus", nullptr, "0") &&
      set_text(class_key + "\\MiscStatus\\1", nullptr, std::to_string(dwMiscStatus)) &&
      create_key(class_key + "\\Control") &&
      set_text(class_key + "\\TypeLib", nullptr, keys::guid_text(tlid)) &&
      set_text(class_key + "\\Version", nullptr, version);
  // The optional entries are added only after every base entry succeeded.
  if (ok && (nRegFlags & afxRegInsertable)) {
    ok = create_key(prog_id + "\\Insertable") && create_key(class_key + "\\Insertable");
  }
  if (ok && (nRegFlags & afxRegApartmentThreading)) {
    // This adds a named value beside the default value that already holds the server path.
    ok = set_text(class_key + "\\InprocServer32", "ThreadingModel", "Apartment");
  }
  return ok ? TRUE : FALSE;
}

// The ProgID tree is removed only when the CLSID tree was removed and the name is non-empty.
// Because a missing key counts as deleted, unregistering twice still returns TRUE.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID) {
  bool ok = delete_tree("CLSID\\" + keys::guid_text(clsid));
  if (ok && pszProgID && *pszProgID) ok = delete_tree(pszProgID);
  return ok ? TRUE : FALSE;
}

// Without pszFileName, LoadTypeLib opens the module's own file. With it, the file name of the
// module path is replaced: "C:\ctl\a.ocx" and "a.tlb" give "C:\ctl\a.tlb". With no separator,
// find_last_of returns npos, npos + 1 wraps to 0, and the path becomes pszFileName alone.
BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName,
                           LPCSTR pszHelpDir) {
  std::string path = module_path(hInstance);
  if (path.empty()) return FALSE;
  if (pszFileName && *pszFileName) {
    // A library file beside the module.
    path = path.substr(0, path.find_last_of("/\\") + 1) + pszFileName;
  }
  probix::OleString wide_path = probix::ansi_to_utf16(path);
  ITypeLib* ptl = nullptr;
  if (FAILED(LoadTypeLib(wide_path.c_str(), &ptl))) return FALSE;
  BOOL registered = FALSE;
  TLIBATTR* attr = nullptr;
  if (SUCCEEDED(ptl->GetLibAttr(&attr))) {
    // A library whose GUID differs from tlid is loaded and released but not registered, and the
    // function returns FALSE.
    if (attr->guid == tlid) {
      probix::OleString help_dir = probix::ansi_to_utf16(pszHelpDir ? pszHelpDir : "");
      // A null pszHelpDir passes a null help directory; only a given one, even an empty one, is
      // passed as text.
      registered =
          SUCCEEDED(RegisterTypeLib(ptl, wide_path.data(), pszHelpDir ? help_dir.data() : nullptr));
    }
    // The attribute block belongs to the library, so it is released before the library's own
    // reference.
    ptl->ReleaseTLibAttr(attr);
  }
  ptl->Release();
  return registered;
}

// A library that was never registered (no key) counts as unregistered, and the function returns
// TRUE.
BOOL AfxOleUnregisterTypeLib(REFGUID tlid) {
  const std::string library_key = "TypeLib\\" + keys::guid_text(tlid);
  std::vector<std::string> versions;
  LONG error = keys::subkey_names(HKEY_CLASSES_ROOT, library_key, versions);
  if (error == ERROR_FILE_NOT_FOUND) return TRUE;
  if (error != ERROR_SUCCESS) return FALSE;
  for (const std::string& version : versions) {
    unsigned major = 0;
    unsigned minor = 0;
    // Version names are read as hexadecimal: "1.a" gives major 1, minor 10. A name that does not
    // give two numbers is skipped here, but its key is still removed by the final tree deletion.
    if (std::sscanf(version.c_str(), "%x.%x", &major, &minor) != 2) continue;
    // Each locale registered under the version, each with its platform subkeys.
    std::vector<std::string> locales;
    if (keys::subkey_names(HKEY_CLASSES_ROOT, library_key + "\\" + version, locales) !=
        ERROR_SUCCESS) {
      return FALSE;
    }
    std::vector<std::pair<unsigned, std::string>> files;
    for (const std::string& name : locales) {
      unsigned lcid = 0;
      char rest = 0;
      // Only names made wholly of hex digits count as locales: "409" gives 0x409, but "409x" gives
      // 2 fields and is skipped, as is a name starting with a non-hex letter, which gives 0.
      if (std::sscanf(name.c_str(), "%x%c", &lcid, &rest) == 1) files.emplace_back(lcid, name);
    }
    for (const auto& [lcid, name] : files) {
      static constexpr std::pair<SYSKIND, const char*> kSysKinds[] = {
          {SYS_WIN16, "win16"}, {SYS_WIN32, "win32"}, {SYS_MAC, "mac"}, {SYS_WIN64, "win64"}};
      for (const auto& [syskind, syskind_name] : kSysKinds) {
        const std::string file_key =
            library_key + "\\" + version + "\\" + name + "\\" + syskind_name;
        bool registered;
        {
          // The key is opened only to test whether this platform subkey exists; nothing is read
          // from it.
          keys::Key file;
          registered = RegOpenKeyExA(HKEY_CLASSES_ROOT, file_key.c_str(), 0, KEY_READ,
                                     file.out()) == ERROR_SUCCESS;
        }
        if (!registered) continue;
        // UnRegisterTypeLib is called once per version, locale and platform found. The first
        // failure returns FALSE and leaves the remaining entries and the library key in place.
        if (FAILED(UnRegisterTypeLib(tlid, static_cast<WORD>(major), static_cast<WORD>(minor), lcid,
                                     syskind))) {
          return FALSE;
        }
      }
    }
  }
  // This removes whatever UnRegisterTypeLib left under the library's key, including the skipped
  // subkeys.
  return delete_tree(library_key) ? TRUE : FALSE;
}

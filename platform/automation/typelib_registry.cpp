// Type library registration: HKEY_CLASSES_ROOT\TypeLib\{libid}\maj.min with the library's
// description, its file for each locale and platform ("409\win32"), FLAGS and HELPDIR, and
// HKEY_CLASSES_ROOT\Interface\{iid} for each dispatch interface it describes. Version numbers and
// locales are written in hexadecimal, as the registry layout of type libraries has them.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "probix/ascii.h"
#include "probix/registry_keys.h"
#include "probix/seam/text.h"

namespace {

namespace keys = probix::registry_keys;
using probix::parse_hex;

// The marshaller of dispatch interfaces, named by the Interface entries.
constexpr const char* kDispatchProxyStub = "{00020420-0000-0000-C000-000000000046}";

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

const char* syskind_name(SYSKIND syskind) {
  switch (syskind) {
    case SYS_WIN16:
      return "win16";
    case SYS_MAC:
      return "mac";
    case SYS_WIN64:
      return "win64";
    default:
      return "win32";
  }
}

std::string library_key(const GUID& libid) {
  return "TypeLib\\" + keys::guid_text(libid);
}

std::string version_key(const GUID& libid, WORD major, WORD minor) {
  return library_key(libid) + "\\" + hex(major) + "." + hex(minor);
}

// The registered version of `libid` with major version `major` and the highest minor version at
// least `minor`.
std::optional<std::string> find_version(const GUID& libid, WORD major, WORD minor) {
  std::vector<std::string> versions;
  if (keys::subkey_names(HKEY_CLASSES_ROOT, library_key(libid), versions) != ERROR_SUCCESS) {
    return {};
  }
  std::optional<unsigned> best;
  std::string best_name;
  for (const std::string& name : versions) {
    size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    auto found_major = parse_hex(std::string_view(name).substr(0, dot));
    auto found_minor = parse_hex(std::string_view(name).substr(dot + 1));
    if (!found_major || !found_minor || *found_major != major || *found_minor < minor) continue;
    if (!best || *found_minor > *best) {
      best = found_minor;
      best_name = name;
    }
  }
  if (!best) return {};
  return library_key(libid) + "\\" + best_name;
}

// The file registered under `version` for `lcid`: the locale itself, else the neutral locale,
// and no other, as the real runtime finds it (tests/control/module/typelib-locales.tsv): not the primary
// language, and not the runtime's reading of the sub-language number as a locale of its own. A
// library registered only under another locale is not found (its users fall back to that locale
// themselves).
bool find_path(const std::string& version, LCID lcid, std::string& path) {
  const std::string candidates[] = {hex(lcid), "0"};
  for (const std::string& locale : candidates) {
    if (keys::read_text(HKEY_CLASSES_ROOT, version + "\\" + locale + "\\win32", nullptr, path) ==
        ERROR_SUCCESS) {
      return true;
    }
  }
  return false;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string text_of(BSTR text) {
  return probix::utf8_from_bstr(text);
}

}  // namespace

extern "C" {

HRESULT WINAPI QueryPathOfRegTypeLib(REFGUID guid, WORD wMaj, WORD wMin, LCID lcid,
                                     BSTR* lpbstrPathName) {
  if (!lpbstrPathName) return E_INVALIDARG;
  *lpbstrPathName = nullptr;
  auto version = find_version(guid, wMaj, wMin);
  std::string path;
  if (!version || !find_path(*version, lcid, path)) return TYPE_E_LIBNOTREGISTERED;
  *lpbstrPathName = probix::bstr_from_utf8(path);
  return *lpbstrPathName ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                              ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  BSTR path = nullptr;
  HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path);
  if (FAILED(hr)) return hr;
  hr = LoadTypeLib(path, pptlib);
  SysFreeString(path);
  return hr;
}

HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (!ptlib || !szFullPath) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = ptlib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  const TLIBATTR lib = *attr;
  ptlib->ReleaseTLibAttr(attr);

  BSTR name = nullptr;
  BSTR doc = nullptr;
  hr = ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  std::string description = text_of(doc ? doc : name);
  SysFreeString(name);
  SysFreeString(doc);

  const std::string path = probix::utf16_to_ansi(std::u16string_view(szFullPath));
  const std::string help_dir =
      szHelpDir ? probix::utf16_to_ansi(std::u16string_view(szHelpDir)) : folder_of(path);
  const std::string version = version_key(lib.guid, lib.wMajorVerNum, lib.wMinorVerNum);
  const std::string version_text = hex(lib.wMajorVerNum) + "." + hex(lib.wMinorVerNum);

  const HKEY root = HKEY_CLASSES_ROOT;
  bool ok =
      keys::write_text(root, version, nullptr, description) == ERROR_SUCCESS &&
      keys::write_text(root, version + "\\" + hex(lib.lcid) + "\\" + syskind_name(lib.syskind),
                       nullptr, path) == ERROR_SUCCESS &&
      keys::write_text(root, version + "\\FLAGS", nullptr, std::to_string(lib.wLibFlags)) ==
          ERROR_SUCCESS &&
      keys::write_text(root, version + "\\HELPDIR", nullptr, help_dir) == ERROR_SUCCESS;

  for (UINT i = 0; ok && i < ptlib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    if (FAILED(ptlib->GetTypeInfoType(i, &kind)) || kind != TKIND_DISPATCH) continue;
    ITypeInfo* info = nullptr;
    if (FAILED(ptlib->GetTypeInfo(i, &info))) continue;
    TYPEATTR* type = nullptr;
    BSTR type_name = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&type)) &&
        SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &type_name, nullptr, nullptr, nullptr))) {
      const std::string key = "Interface\\" + keys::guid_text(type->guid);
      ok = keys::write_text(root, key, nullptr, text_of(type_name)) == ERROR_SUCCESS &&
           keys::write_text(root, key + "\\ProxyStubClsid", nullptr, kDispatchProxyStub) ==
               ERROR_SUCCESS &&
           keys::write_text(root, key + "\\ProxyStubClsid32", nullptr, kDispatchProxyStub) ==
               ERROR_SUCCESS &&
           keys::write_text(root, key + "\\TypeLib", nullptr, keys::guid_text(lib.guid)) ==
               ERROR_SUCCESS &&
           keys::write_text(root, key + "\\TypeLib", "Version", version_text) == ERROR_SUCCESS;
    }
    SysFreeString(type_name);
    if (type) info->ReleaseTypeAttr(type);
    info->Release();
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                 SYSKIND syskind) {
  const HKEY root = HKEY_CLASSES_ROOT;
  const std::string version = version_key(libID, wVerMajor, wVerMinor);
  const std::string locale = version + "\\" + hex(lcid);
  const std::string file_key = locale + "\\" + syskind_name(syskind);
  std::string path;
  if (keys::read_text(root, file_key, nullptr, path) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }

  // The Interface entries of the library's dispatch interfaces that still name this library: from
  // the library itself, or where its file is gone, from the registry's own record of them.
  std::vector<std::string> interfaces;
  ITypeLib* lib = nullptr;
  if (SUCCEEDED(LoadTypeLib(probix::ansi_to_utf16(path).c_str(), &lib))) {
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
      TYPEKIND kind;
      ITypeInfo* info = nullptr;
      if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_DISPATCH ||
          FAILED(lib->GetTypeInfo(i, &info))) {
        continue;
      }
      TYPEATTR* type = nullptr;
      if (SUCCEEDED(info->GetTypeAttr(&type))) {
        interfaces.push_back(keys::guid_text(type->guid));
        info->ReleaseTypeAttr(type);
      }
      info->Release();
    }
    lib->Release();
  } else {
    const std::string version_text = hex(wVerMajor) + "." + hex(wVerMinor);
    std::vector<std::string> all;
    keys::subkey_names(root, "Interface", all);
    for (const std::string& iid : all) {
      std::string owner_version;
      if (keys::read_text(root, "Interface\\" + iid + "\\TypeLib", "Version", owner_version) ==
              ERROR_SUCCESS &&
          owner_version == version_text) {
        interfaces.push_back(iid);
      }
    }
  }
  for (const std::string& iid : interfaces) {
    const std::string key = "Interface\\" + iid;
    std::string owner;
    if (keys::read_text(root, key + "\\TypeLib", nullptr, owner) == ERROR_SUCCESS &&
        owner == keys::guid_text(libID) && keys::delete_tree(root, key) != ERROR_SUCCESS) {
      return TYPE_E_REGISTRYACCESS;
    }
  }

  if (keys::delete_tree(root, file_key) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  std::vector<std::string> left;
  keys::subkey_names(root, locale, left);
  if (left.empty() && keys::delete_tree(root, locale) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  // The version goes when no locale is left under it; the library when no version is.
  keys::subkey_names(root, version, left);
  bool locales_left = false;
  for (const std::string& name : left) locales_left = locales_left || parse_hex(name).has_value();
  if (!locales_left && keys::delete_tree(root, version) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  keys::subkey_names(root, library_key(libID), left);
  if (left.empty() && keys::delete_tree(root, library_key(libID)) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

}  // extern "C"

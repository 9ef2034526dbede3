// probix._client: what the type information says. The member table of each dispatch interface
// (read once, shared by every object of it), the enumerations of each type library as constants,
// and load_library().
#include "client_internal.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace probix_python {

// ---- Member tables ------------------------------------------------------------------------------

std::map<std::string, std::unique_ptr<Members>> g_tables;  // by interface id
// Keyed by the library's braced GUID text. A key here means that library's enumerations have
// already been merged into g_constants, and the Ref keeps the library loaded.
std::map<std::string, Ref<ITypeLib>> g_libraries;          // by library id, once read
// enumerations() merges into this with PyDict_Update, so it must be a dict before any library is
// read. Names are merged across all libraries, and a library read later overwrites an equal name
// already present.
PyObject* g_constants = nullptr;  // name -> value of every enumeration read so far

namespace {

// members_of returns this shared table for any object that reports no type information or whose
// TYPEATTR cannot be read. Nothing in this file adds members to it.
Members g_untyped;  // objects without type information

std::string utf8(BSTR text) {
  return probix::client::utf8_of(text);
}

// StringFromGUID2 counts the terminating NUL: a braced GUID gives 39, so 38 characters are copied.
// A failure returns 0, which gives an empty string.
std::string guid_string(const GUID& guid) {
  OLECHAR text[40] = {};
  const int n = StringFromGUID2(guid, text, 40);
  std::string out;
  probix::client::assign_utf8(out, text, n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return out;
}

// With MEMBERID_NIL the name is the type's own. A failed lookup yields "", which add() in
// members_of then skips.
std::string documentation_name(ITypeInfo* info, MEMBERID memid) {
  BSTR name = nullptr;
  std::string out;
  if (SUCCEEDED(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr))) out = utf8(name);
  SysFreeString(name);
  return out;
}

}  // namespace

// Maps a member name to its position in table.list. The key is interned, so equal attribute names
// share one string object. If either allocation fails, the name is left out of by_name.
void add_name(Members& table, const std::string& name, std::size_t index) {
  PyObject* key = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  PyObject* value = PyLong_FromSize_t(index);
  if (key && value) {
    PyUnicode_InternInPlace(&key);
    PyDict_SetItem(table.by_name, key, value);
  }
  Py_XDECREF(key);
  Py_XDECREF(value);
}

namespace {

// Reads every enumeration of `library` into the constants, once per library. Returns a new dict of
// this library's constants (name -> value), or null with an exception set.
PyObject* enumerations(ITypeLib* library);

// Called only for its side effect of merging the containing library's enumerations into
// g_constants. The per-library dict is dropped, and any error is cleared, so a type whose library
// cannot be read still gets its member table.
void note_library(ITypeInfo* info) {
  Ref<ITypeLib> library;
  UINT index = 0;
  if (FAILED(info->GetContainingTypeLib(library.put(), &index))) return;
  PyObject* read = enumerations(library.get());
  if (!read) {
    PyErr_Clear();
    return;
  }
  Py_DECREF(read);
}

}  // namespace

Members* members_of(IDispatch* object) {
  Ref<ITypeInfo> info;
  UINT count = 0;
  // Zero type infos, a failed call, or a null info all make the object untyped.
  if (FAILED(object->GetTypeInfoCount(&count)) || count == 0 ||
      FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put())) || !info) {
    return &g_untyped;
  }
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return &g_untyped;
  // Objects of one interface share one table through this key. Tables are never removed, so the
  // pointers members_of returns stay valid.
  const std::string key = guid_string(attr->guid);
  auto found = g_tables.find(key);
  if (found != g_tables.end()) {
    info->ReleaseTypeAttr(attr);
    return found->second.get();
  }
  auto table = std::make_unique<Members>();
  table->by_name = PyDict_New();
  table->interface_name = documentation_name(info.get(), MEMBERID_NIL);
  // Name to index in table->list, used to merge members that share a name.
  std::map<std::string, std::size_t> seen;
  auto add = [&](const std::string& name, DISPID dispid, Kind kind) {
    if (name.empty()) return;
    auto at = seen.find(name);
    if (at != seen.end()) {
      Member& member = table->list[at->second];
      // A get and a put of one property; a get with parameters makes it indexed.
      if (kind == Kind::kIndexed) member.kind = Kind::kIndexed;
      // A repeated name keeps the DISPID of its first appearance. For example, a get of Item with
      // no parameters adds kProperty, and a later put of Item(index, value) raises it to kIndexed.
      return;
    }
    // The index is taken before push_back, so the value in by_name equals the member's position in
    // list.
    seen.emplace(name, table->list.size());
    add_name(*table, name, table->list.size());
    table->list.push_back({dispid, kind, name});
  };
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* var = nullptr;
    if (FAILED(info->GetVarDesc(i, &var))) continue;
    // Only dispatch properties count; restricted ones are hidden.
    if (!(var->wVarFlags & VARFLAG_FRESTRICTED) && var->varkind == VAR_DISPATCH) {
      add(documentation_name(info.get(), var->memid), var->memid, Kind::kProperty);
    }
    info->ReleaseVarDesc(var);
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) continue;
    if (!(func->wFuncFlags & FUNCFLAG_FRESTRICTED)) {
      Kind kind = Kind::kMethod;
      if (func->invkind == INVOKE_PROPERTYGET) {
        kind = func->cParams > 0 ? Kind::kIndexed : Kind::kProperty;
      } else if (func->invkind != INVOKE_FUNC) {
        // A put or putref carries the value as its last parameter. So put Caption(value), with
        // cParams 1, is a plain property, while put Item(index, value), with cParams 2, is
        // indexed.
        kind = func->cParams > 1 ? Kind::kIndexed : Kind::kProperty;  // a put (value last)
      }
      add(documentation_name(info.get(), func->memid), func->memid, kind);
    }
    info->ReleaseFuncDesc(func);
  }
  info->ReleaseTypeAttr(attr);
  // Sorted names for listing. If PyDict_Keys fails, names stays null.
  PyObject* names = PyDict_Keys(table->by_name);
  if (names) PyList_Sort(names);
  table->names = names;
  // This must run before info is moved into the table on the next line.
  note_library(info.get());
  table->info = std::move(info);
  Members* result = table.get();
  g_tables.emplace(key, std::move(table));
  return result;
}

// ---- Type libraries and constants ---------------------------------------------------------------

namespace {

// Returns this library's constants on every call, but merges them into g_constants only the first
// time the library's GUID is seen. Only constants of TKIND_ENUM types that carry a value are read.
PyObject* enumerations(ITypeLib* library) {
  PyObject* result = PyDict_New();
  if (!result) return nullptr;
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    TYPEKIND kind;
    if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM) continue;
    Ref<ITypeInfo> info;
    if (FAILED(library->GetTypeInfo(i, info.put()))) continue;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) continue;
    for (UINT k = 0; k < attr->cVars; ++k) {
      VARDESC* var = nullptr;
      if (FAILED(info->GetVarDesc(k, &var))) continue;
      if (var->varkind == VAR_CONST && var->lpvarValue) {
        const std::string name = documentation_name(info.get(), var->memid);
        PyObject* value = from_variant(*var->lpvarValue);
        if (value && !name.empty()) PyDict_SetItemString(result, name.c_str(), value);
        Py_XDECREF(value);
        // Clears any failure of the conversion or the insert, so one unconvertible constant skips
        // only itself.
        PyErr_Clear();
      }
      info->ReleaseVarDesc(var);
    }
    info->ReleaseTypeAttr(attr);
  }
  TLIBATTR* attr = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&attr))) {
    const std::string key = guid_string(attr->guid);
    library->ReleaseTLibAttr(attr);
    if (!g_libraries.count(key)) {
      g_libraries.emplace(key, Ref<ITypeLib>::share(library));
      if (PyDict_Update(g_constants, result) < 0) {
        Py_DECREF(result);
        return nullptr;
      }
    }
  }
  return result;
}

// A registered library of version major.minor (or a later minor): for the user's locale or the
// neutral one, as comtypes asks, else for whichever locale it is registered under (the control's is
// registered for 0x409 alone).
HRESULT load_registered(const GUID& libid, int major, int minor, Ref<ITypeLib>& library) {
  const WORD maj = static_cast<WORD>(major), min = static_cast<WORD>(minor);
  // Each attempt stops the search on any result other than "not registered", success or a
  // different failure alike.
  HRESULT hr = LoadRegTypeLib(libid, maj, min, LOCALE_USER_DEFAULT, library.put());
  if (hr != TYPE_E_LIBNOTREGISTERED) return hr;
  hr = LoadRegTypeLib(libid, maj, min, LOCALE_NEUTRAL, library.put());
  if (hr != TYPE_E_LIBNOTREGISTERED) return hr;
  HKEY versions = nullptr;
  // The registry key is HKCR\TypeLib\{guid}, with subkeys per version and, under each version, per
  // locale.
  const std::string key = "TypeLib\\" + guid_string(libid);
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &versions) != ERROR_SUCCESS) {
    return hr;
  }
  char version[64];
  // Version names are not compared here; they only lead to locale ids, and LoadRegTypeLib still
  // asks for maj.min.
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof version;
    if (RegEnumKeyExA(versions, i, version, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    HKEY locales = nullptr;
    if (RegOpenKeyExA(versions, version, 0, KEY_READ, &locales) != ERROR_SUCCESS) continue;
    char locale[64];
    for (DWORD k = 0;; ++k) {
      DWORD length = sizeof locale;
      if (RegEnumKeyExA(locales, k, locale, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      char* end = nullptr;
      // Locale subkeys are hex LCIDs. "409" gives 0x409. "FLAGS" stops after the hex "F", so *end
      // is set; "HELPDIR" parses nothing, so end == locale.
      const unsigned long lcid = std::strtoul(locale, &end, 16);
      if (end == locale || *end) continue;  // FLAGS, HELPDIR
      // The first locale that loads wins, and both keys are closed before returning.
      if (SUCCEEDED(LoadRegTypeLib(libid, maj, min, static_cast<LCID>(lcid), library.put()))) {
        RegCloseKey(locales);
        RegCloseKey(versions);
        return S_OK;
      }
    }
    RegCloseKey(locales);
  }
  RegCloseKey(versions);
  // When nothing loads, the caller gets the "not registered" code from the neutral-locale attempt.
  return hr;
}

}  // namespace

// A type library by path, or by library id and version. Returns (name, libid, constants).
py::tuple load_library(const std::string& where, int major, int minor) {
  if (!usable()) throw py::error_already_set();
  Ref<ITypeLib> library;
  HRESULT hr;
  // A leading brace means a library id to look up in the registry. Anything else is a file path
  // for LoadTypeLib.
  if (!where.empty() && where[0] == '{') {
    GUID libid{};
    hr = CLSIDFromString(probix::client::ole_text(where).c_str(), &libid);
    if (SUCCEEDED(hr)) hr = load_registered(libid, major, minor, library);
  } else {
    hr = LoadTypeLib(probix::client::ole_text(where).c_str(), library.put());
  }
  if (FAILED(hr)) {
    // raise_com_error sets the Python exception, and the throw carries it out through pybind11.
    raise_com_error(hr, "cannot load the type library " + where + ": " + code_text(hr));
    throw py::error_already_set();
  }
  PyObject* constants = enumerations(library.get());
  if (!constants) throw py::error_already_set();
  BSTR name = nullptr;
  std::string library_name;
  // Index -1 asks for the library's own name, not one of its types.
  if (SUCCEEDED(library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr))) {
    library_name = utf8(name);
  }
  SysFreeString(name);
  std::string libid;
  TLIBATTR* attr = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&attr))) {
    libid = guid_string(attr->guid);
    library->ReleaseTLibAttr(attr);
  }
  // The steal takes over the new reference that enumerations returned.
  return py::make_tuple(library_name, libid, py::reinterpret_steal<py::dict>(constants));
}

}  // namespace probix_python

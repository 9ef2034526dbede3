// Where the runtime's LoadRegTypeLib finds a library registered under chosen locales: for each
// line of the table named on the command line (tests/control/module/typelib-locales.tsv), registers the
// module's own library (version 1.0, its LIBID) under the line's locales, each with a copy of the
// module of its own, asks for the line's LCID and prints the line with the locale whose file
// answered, or "none". Run with the module unregistered: the library's key is removed at the end.
// Usage: typelib_locales MODULE TABLE
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "program_args.h"

namespace {

using probix::wine::wide;

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

std::wstring guid_text(const GUID& guid) {
  wchar_t text[64];
  StringFromGUID2(guid, text, 64);
  return text;
}

// The file registered for `locale`: a copy of the module, so that the runtime can load it.
std::wstring copy_for(const std::wstring& module, const std::string& locale) {
  std::wstring folder = module.substr(0, module.find_last_of(L'\\') + 1);
  std::wstring path = folder + L"locale-" + wide(locale) + L".dll";
  CopyFileW(module.c_str(), path.c_str(), TRUE);  // made once, kept for later lines
  return path;
}

bool set_default(const std::wstring& key, const std::wstring& value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result =
      RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return result == ERROR_SUCCESS;
}

// The locale a path was registered for, from the copy's name.
std::string locale_of(const std::wstring& path) {
  const size_t start = path.rfind(L"locale-");
  const size_t end = path.rfind(L".dll");
  if (start == std::wstring::npos || end == std::wstring::npos) return "?" + narrow(path.c_str());
  return narrow(path.substr(start + 7, end - start - 7).c_str());
}

// The answer for one line: registers, asks QueryPathOfRegTypeLib (which locale) and
// LoadRegTypeLib (whether the library loads), and tells when the two disagree.
std::string answer(const GUID& libid, const std::wstring& module, const std::string& registered,
                   const std::string& asked) {
  const std::wstring library = L"TypeLib\\" + guid_text(libid);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, library.c_str());
  std::stringstream locales(registered);
  std::string locale;
  while (std::getline(locales, locale, ',')) {
    if (!set_default(library + L"\\1.0\\" + wide(locale) + L"\\win64", copy_for(module, locale))) {
      return "cannot register " + locale;
    }
  }
  const LCID lcid = std::stoul(asked, nullptr, 16);
  BSTR path = nullptr;
  HRESULT found = QueryPathOfRegTypeLib(libid, 1, 0, lcid, &path);
  std::string result = found == S_OK ? locale_of(path) : "none";
  SysFreeString(path);
  ITypeLib* lib = nullptr;
  const HRESULT loaded = LoadRegTypeLib(libid, 1, 0, lcid, &lib);
  if (lib) lib->Release();
  if ((loaded == S_OK) != (found == S_OK)) {
    char text[64];
    std::snprintf(text, sizeof text, " (LoadRegTypeLib 0x%08lX)",
                  static_cast<unsigned long>(loaded));
    result += text;
  }
  RegDeleteTreeW(HKEY_CLASSES_ROOT, library.c_str());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  auto table = probix::wine::open_table(argc, argv, 3, "typelib_locales MODULE TABLE");
  if (!table) return 2;
  CoInitialize(nullptr);
  const std::wstring module = wide(argv[1]);
  ITypeLib* own = nullptr;
  TLIBATTR* attr = nullptr;
  if (FAILED(LoadTypeLibEx(module.c_str(), REGKIND_NONE, &own)) || FAILED(own->GetLibAttr(&attr))) {
    std::cerr << argv[1] << ": no type library\n";
    return 1;
  }
  const GUID libid = attr->guid;
  own->ReleaseTLibAttr(attr);
  own->Release();
  std::string line;
  while (probix::wine::next_case(*table, line)) {
    std::stringstream fields(line);
    std::string registered, asked;
    std::getline(fields, registered, '\t');
    std::getline(fields, asked, '\t');
    std::cout << registered << '\t' << asked << "\t=>\t" << answer(libid, module, registered, asked)
              << '\n';
  }
  CoUninitialize();
  return 0;
}

// The type library the module carries, as a client reads it, and finding it by registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "built_module.h"
#include "module_support.h"
#include "probix/registry_keys.h"
#include "probix/seam/text.h"
#include "qxprobix_ctrl.h"
#include "scoped_registry.h"
#include "test_support.h"

namespace probix::testing {
namespace {

// Takes ownership of the BSTR. The text is converted to UTF-8 and the BSTR is freed, so a caller
// must not use or free it again.
std::string text_of(BSTR text) {
  std::string out = utf8_from_bstr(text);
  SysFreeString(text);
  return out;
}

// Holds the type library loaded straight from the module file by its path, with no registration
// involved. A failed load is recorded but leaves lib null, so tests check lib before using it.
// info() returns a reference the caller must Release; it returns null, with a recorded failure,
// when the library has no type of that GUID.
struct Library {
  ITypeLib* lib = nullptr;
  Library() { EXPECT_EQ(LoadTypeLib(ansi_to_utf16(module_path()).c_str(), &lib), S_OK); }
  ~Library() {
    if (lib) lib->Release();
  }
  ITypeInfo* info(const GUID& guid) {
    ITypeInfo* found = nullptr;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(guid, &found), S_OK);
    return found;
  }
};

// Renders a TYPEDESC as the expected tables spell it. The automation base types get their IDL
// names, and a user-defined type gets the name of the type it refers to, as Unit gives enumUnit. A
// reference that cannot be resolved gives "?", and any other VARTYPE gives "vt" and its number, so
// a mismatch shows what was found.
std::string type_text(ITypeInfo* info, const TYPEDESC& desc) {
  switch (desc.vt) {
    case VT_BSTR:
      return "BSTR";
    case VT_I4:
      return "long";
    case VT_I2:
      return "short";
    case VT_BOOL:
      return "boolean";
    case VT_VOID:
      return "void";
    case VT_USERDEFINED: {
      ITypeInfo* ref = nullptr;
      if (FAILED(info->GetRefTypeInfo(desc.hreftype, &ref))) return "?";
      BSTR name = nullptr;
      ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
      ref->Release();
      return text_of(name);
    }
    default:
      return "vt " + std::to_string(desc.vt);
  }
}

// With MEMBERID_NIL this gives the name of the type itself rather than of one of its members.
std::string name_of(ITypeInfo* info, MEMBERID memid) {
  BSTR name = nullptr;
  EXPECT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
  return text_of(name);
}

TEST(TypeLibrary, DescribesTheLibrary) {
  Library library;
  ASSERT_NE(library.lib, nullptr);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(library.lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, qxprobix::kLibraryId);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  // The library's locale, 0x409, is the same one the registration writes as the "409" key.
  EXPECT_EQ(attr->lcid, 0x409u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->wLibFlags, LIBFLAG_FCONTROL);
  library.lib->ReleaseTLibAttr(attr);

  BSTR name = nullptr;
  BSTR doc = nullptr;
  BSTR help_file = nullptr;
  // context starts at 99 so the check below sees that GetDocumentation really wrote zero into it.
  DWORD context = 99;
  // Index -1 asks for the documentation of the library itself rather than of one of its types.
  ASSERT_EQ(library.lib->GetDocumentation(-1, &name, &doc, &context, &help_file), S_OK);
  EXPECT_EQ(text_of(name), "QXPROBIXLib");
  EXPECT_EQ(text_of(doc), "Torvel Probix OLE Control");
  EXPECT_EQ(text_of(help_file), "QXProbix.hlp");
  EXPECT_EQ(context, 0u);

  struct Type {
    TYPEKIND kind;
    const char* name;
    GUID guid;
  };
  // Listed in the index order GetTypeInfo uses.
  const Type types[] = {{TKIND_ENUM, "enumUnit", GUID{}},
                        {TKIND_DISPATCH, "_DQXProbix", qxprobix::kDispatchId},
                        {TKIND_DISPATCH, "_DQXProbixEvents", qxprobix::kEventsId},
                        {TKIND_COCLASS, "Probix", qxprobix::kClassId}};
  // The count must be exactly four, so an extra or missing type fails here before the loop indexes
  // anything.
  ASSERT_EQ(library.lib->GetTypeInfoCount(), std::size(types));
  for (UINT i = 0; i < std::size(types); ++i) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(library.lib->GetTypeInfo(i, &info), S_OK);
    TYPEATTR* type = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->typekind, types[i].kind) << types[i].name;
    EXPECT_EQ(type->guid, types[i].guid) << types[i].name;
    info->ReleaseTypeAttr(type);
    BSTR doc_string = nullptr;
    // `name` can be reused because text_of freed the BSTR it held earlier; GetDocumentation writes
    // a new one.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc_string, nullptr, nullptr), S_OK);
    EXPECT_EQ(text_of(name), types[i].name);
    EXPECT_FALSE(text_of(doc_string).empty()) << types[i].name << " carries a help string";
    info->Release();
  }
}

TEST(TypeLibrary, EnumUnitHasItsThreeConstants) {
  Library library;
  ITypeInfo* info = nullptr;
  // Index 0 is enumUnit, as the index order checked in the test above shows.
  ASSERT_EQ(library.lib->GetTypeInfo(0, &info), S_OK);
  const std::pair<const char*, LONG> expected[] = {{"uByte", 0}, {"uKBs", 1}, {"uMBs", 2}};
  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  // Exactly three variables, so an extra constant fails here rather than being ignored by the
  // loop.
  ASSERT_EQ(type->cVars, std::size(expected));
  info->ReleaseTypeAttr(type);
  for (UINT i = 0; i < std::size(expected); ++i) {
    VARDESC* var = nullptr;
    ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
    EXPECT_EQ(var->varkind, VAR_CONST);
    // The value of a VAR_CONST is a VARIANT reached through lpvarValue, and its lVal is compared.
    EXPECT_EQ(var->lpvarValue->lVal, expected[i].second);
    EXPECT_EQ(name_of(info, var->memid), expected[i].first);
    info->ReleaseVarDesc(var);
  }
  info->Release();
}

// All 59 members in declaration order: the properties (Unit, typed enumUnit, after
// DiskFreeSpace), then the indexed members, the four actions and AboutBox.
TEST(TypeLibrary, ListsEveryMemberInDeclarationOrderWithItsType) {
  struct Member {
    DISPID dispid;
    const char* name;
    const char* type;
    const char* access;  // "rw", "ro", "get(Index)" for the indexed members, "call"
  };
  const Member expected[] = {
      {2, "ComputerName", "BSTR", "rw"},
      {3, "UserName", "BSTR", "ro"},
      {4, "OSMajorVersion", "long", "ro"},
      {5, "OSMinorVersion", "long", "ro"},
      {6, "BuildNumber", "long", "ro"},
      {7, "PhysicalMemory", "long", "ro"},
      {8, "FreePhysicalMemory", "long", "ro"},
      {9, "PageSize", "long", "ro"},
      {10, "VirtualMemory", "long", "ro"},
      {11, "FreeVirtualMemory", "long", "ro"},
      {12, "MemoryLoad", "long", "ro"},
      {13, "ProcessorUsage", "long", "ro"},
      {14, "Threads", "long", "ro"},
      {15, "VirtualMachines", "long", "ro"},
      {16, "DiskCacheSize", "long", "ro"},
      {17, "LockedMemory", "long", "ro"},
      {18, "SwapUsed", "long", "ro"},
      {19, "SwapSize", "long", "ro"},
      {20, "SwapMemory", "long", "ro"},
      {21, "ACOnLine", "boolean", "ro"},
      {22, "BatteryStatus", "BSTR", "ro"},
      {23, "BatteryPercent", "long", "ro"},
      {24, "BatteryLifeTime", "long", "ro"},
      {25, "Disk", "BSTR", "rw"},
      {26, "DiskSpace", "long", "ro"},
      {27, "DiskFreeSpace", "long", "ro"},
      {1, "Unit", "enumUnit", "rw"},
      {28, "Platform", "BSTR", "ro"},
      {29, "DiskType", "BSTR", "ro"},
      {30, "VolumeName", "BSTR", "ro"},
      {31, "DiskMaxFilename", "long", "ro"},
      {32, "DiskFileSystem", "BSTR", "ro"},
      {33, "DiskFilenameCase", "BSTR", "ro"},
      {34, "DiskUnicodeFilename", "boolean", "ro"},
      {35, "VolumeCompressed", "boolean", "ro"},
      {36, "DiskFileCompression", "boolean", "ro"},
      {37, "VolumeSerialNumber", "long", "ro"},
      {38, "ProcessorType", "BSTR", "ro"},
      {43, "Keyboard", "BSTR", "get(Index)"},
      {44, "CDROM", "BSTR", "get(Index)"},
      {45, "DiskDrive", "BSTR", "get(Index)"},
      {46, "Display", "BSTR", "get(Index)"},
      {47, "FDC", "BSTR", "get(Index)"},
      {48, "HDC", "BSTR", "get(Index)"},
      {49, "Modem", "BSTR", "get(Index)"},
      {50, "Monitor", "BSTR", "get(Index)"},
      {51, "Mouse", "BSTR", "get(Index)"},
      {52, "SystemDevice", "BSTR", "get(Index)"},
      {53, "NetworkAdapter", "BSTR", "get(Index)"},
      {54, "Port", "BSTR", "get(Index)"},
      {55, "Multimedia", "BSTR", "get(Index)"},
      {56, "Protocol", "BSTR", "get(Index)"},
      {57, "NetClient", "BSTR", "get(Index)"},
      {58, "PrinterName", "BSTR", "get(Index)"},
      {39, "SuspendSystem", "boolean", "call"},
      {40, "ShutdownSystem", "boolean", "call"},
      {41, "RestartComputer", "boolean", "call"},
      {42, "Logoff", "boolean", "call"},
      {DISPID_ABOUTBOX, "AboutBox", "void", "call"},
  };
  // The 38 properties (dispids 2 to 38 and Unit's 1), 16 indexed getters, four actions and
  // AboutBox make 59.
  static_assert(std::size(expected) == 59);

  Library library;
  ITypeInfo* info = library.info(qxprobix::kDispatchId);
  ASSERT_NE(info, nullptr);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  std::vector<Member> listed;
  // emplace_back on a deque never moves the strings already stored, so each c_str() kept in
  // `listed` stays valid as more names are added. A vector could reallocate and leave those
  // pointers dangling.
  std::deque<std::string> names;  // keeps the texts `listed` points to
  auto keep = [&](std::string text) { return names.emplace_back(std::move(text)).c_str(); };
  // The variables are read before the functions, so `listed` holds every property first and then
  // every function. This is the order of the expected table.
  for (UINT i = 0; i < type->cVars; ++i) {
    VARDESC* var = nullptr;
    ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
    EXPECT_EQ(var->varkind, VAR_DISPATCH);
    listed.push_back({var->memid, keep(name_of(info, var->memid)),
                      keep(type_text(info, var->elemdescVar.tdesc)),
                      (var->wVarFlags & VARFLAG_FREADONLY) ? "ro" : "rw"});
    info->ReleaseVarDesc(var);
  }
  for (UINT i = 0; i < type->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
    EXPECT_EQ(func->funckind, FUNC_DISPATCH);
    std::string access = "call";
    // An indexed property appears as a property-get function. GetNames returns the member's name
    // followed by its parameter names, so a count of 2 means exactly one parameter. That parameter
    // must be an input of type short.
    if (func->invkind == INVOKE_PROPERTYGET) {
      BSTR param_names[2] = {};
      UINT count = 0;
      ASSERT_EQ(info->GetNames(func->memid, param_names, 2, &count), S_OK);
      ASSERT_EQ(count, 2u);
      ASSERT_EQ(func->cParams, 1);
      EXPECT_EQ(func->lprgelemdescParam[0].tdesc.vt, VT_I2);
      EXPECT_EQ(func->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
      // param_names[0] is the member's own name and is freed here; text_of frees the parameter
      // name.
      SysFreeString(param_names[0]);
      access = "get(" + text_of(param_names[1]) + ")";
    } else {
      // Any other function must be a plain method that takes no parameters.
      EXPECT_EQ(func->invkind, INVOKE_FUNC);
      EXPECT_EQ(func->cParams, 0);
    }
    listed.push_back({func->memid, keep(name_of(info, func->memid)),
                      keep(type_text(info, func->elemdescFunc.tdesc)), keep(access)});
    info->ReleaseFuncDesc(func);
  }
  info->ReleaseTypeAttr(type);
  info->Release();

  ASSERT_EQ(listed.size(), std::size(expected));
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE("member " + std::to_string(i));
    EXPECT_EQ(listed[i].dispid, expected[i].dispid);
    EXPECT_STREQ(listed[i].name, expected[i].name);
    EXPECT_STREQ(listed[i].type, expected[i].type);
    EXPECT_STREQ(listed[i].access, expected[i].access);
  }
}

TEST(TypeLibrary, TheClassNamesItsDefaultAndSourceInterfaces) {
  Library library;
  ITypeInfo* info = library.info(qxprobix::kClassId);
  ASSERT_NE(info, nullptr);
  // Index 0 is the dispatch interface and index 1 the event interface. Both carry FDEFAULT, and
  // the event interface is also the source.
  const std::pair<INT, GUID> expected[] = {
      {IMPLTYPEFLAG_FDEFAULT, qxprobix::kDispatchId},
      {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, qxprobix::kEventsId}};
  for (UINT i = 0; i < std::size(expected); ++i) {
    INT flags = 0;
    ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, expected[i].first);
    HREFTYPE href = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(i, &href), S_OK);
    ITypeInfo* implemented = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(href, &implemented), S_OK);
    TYPEATTR* type = nullptr;
    ASSERT_EQ(implemented->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->guid, expected[i].second);
    implemented->ReleaseTypeAttr(type);
    implemented->Release();
  }
  HREFTYPE href = 0;
  // TYPE_E_ELEMENTNOTFOUND at index 2 shows the class implements exactly two interfaces.
  EXPECT_EQ(info->GetRefTypeOfImplType(2, &href), TYPE_E_ELEMENTNOTFOUND);
  info->Release();

  // The dispatch interfaces derive from stdole's IDispatch.
  ITypeInfo* dispatch = library.info(qxprobix::kDispatchId);
  // For a dispinterface, implemented type 0 is the interface it derives from.
  ASSERT_EQ(dispatch->GetRefTypeOfImplType(0, &href), S_OK);
  ITypeInfo* base = nullptr;
  ASSERT_EQ(dispatch->GetRefTypeInfo(href, &base), S_OK);
  EXPECT_EQ(name_of(base, MEMBERID_NIL), "IDispatch");
  base->Release();
  dispatch->Release();
}

// A library is found by its major version and any minor version at least the one asked for.
TEST(TypeLibrary, LoadRegTypeLibMatchesTheMajorVersionAndAnyNewerMinor) {
  ScopedRegistry registry;
  LoadedModule module;
  ASSERT_EQ(module.DllRegisterServer(), S_OK);
  struct Case {
    WORD major;
    WORD minor;
    LCID lcid;
    HRESULT expected;
  };
  // Registration writes version 1.0 under locale 0x409 only. Asking for 1.1 fails because the
  // registered minor is lower. Majors 0 and 2 fail because the major must match exactly.
  const Case cases[] = {
      {1, 0, 0x409, S_OK},
      {1, 0, 0, TYPE_E_LIBNOTREGISTERED},  // registered under 0x409 alone
      {1, 1, 0x409, TYPE_E_LIBNOTREGISTERED},
      {0, 0, 0x409, TYPE_E_LIBNOTREGISTERED},
      {2, 0, 0x409, TYPE_E_LIBNOTREGISTERED},
  };
  for (const Case& c : cases) {
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadRegTypeLib(qxprobix::kLibraryId, c.major, c.minor, c.lcid, &lib), c.expected)
        << c.major << "." << c.minor << " for " << c.lcid;
    if (lib) lib->Release();
  }
}

struct LocaleRow {
  std::string registered;  // hexadecimal locales, comma-separated
  std::string asked;       // hexadecimal LCID
  std::string found;       // the locale whose file answers, or "none"
};

// The lines of a table under tests/control/module: typelib-locales.tsv (where the real runtime finds a
// library, as measured) or typelib-locale-differences.tsv (where our platform answers otherwise).
std::vector<LocaleRow> locale_rows(const std::string& name) {
  // The table is read from below the directory the macro PROBIX_TEST_DATA names.
  const std::string path = std::string(PROBIX_TEST_DATA) + "/control/module/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<LocaleRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are skipped.
    if (line.empty() || line[0] == '#') continue;
    // The fields are tab-separated: registered, asked, the arrow "=>" and found. A missing field
    // stays empty, and a line whose third field is not "=>" is reported but still kept.
    std::istringstream fields(line);
    LocaleRow row;
    std::string arrow;
    std::getline(fields, row.registered, '\t');
    std::getline(fields, row.asked, '\t');
    std::getline(fields, arrow, '\t');
    std::getline(fields, row.found, '\t');
    EXPECT_EQ(arrow, "=>") << line;
    rows.push_back(row);
  }
  return rows;
}

// A registered library is found where the real runtime finds it: the table was measured with
// the runtime under Wine (windows/tests/typelib_locales.cpp), each line a library of its own;
// where our platform answers otherwise on purpose, the differences table says so.
TEST(TypeLibrary, LoadRegTypeLibFindsEachLocaleWhereTheRuntimeDoes) {
  ScopedRegistry registry;
  namespace keys = probix::registry_keys;
  std::vector<LocaleRow> rows = locale_rows("typelib-locales.tsv");
  // At least 40 rows guards against a table that could not be opened or was cut short, since an
  // unopened file yields no rows.
  ASSERT_GE(rows.size(), 40u);
  // Each difference must match a measured row by its registered and asked fields and must give a
  // different answer. The measured answer is then replaced, so the loop below expects this
  // platform's result.
  for (const LocaleRow& difference : locale_rows("typelib-locale-differences.tsv")) {
    auto same_case = [&](const LocaleRow& row) {
      return row.registered == difference.registered && row.asked == difference.asked;
    };
    auto measured = std::find_if(rows.begin(), rows.end(), same_case);
    ASSERT_NE(measured, rows.end()) << difference.registered << " " << difference.asked;
    EXPECT_NE(measured->found, difference.found) << "listed, yet the runtime agrees";
    measured->found = difference.found;
  }
  unsigned number = 0;
  for (const LocaleRow& row : rows) {
    // Each row gets a library id of its own, so entries written for earlier rows cannot answer
    // later lookups in the same registry. For example, the third row uses 0x5A1E0003 as its first
    // field.
    const GUID libid = {0x5A1E0000u + ++number, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::istringstream locales(row.registered);
    std::string locale;
    // A registered field such as "409,0" writes one win32 key per locale. Each key's default value
    // is "/" followed by that locale, so the path returned tells which locale's entry answered.
    while (std::getline(locales, locale, ',')) {
      ASSERT_EQ(
          keys::write_text(HKEY_CLASSES_ROOT,
                           "TypeLib\\" + keys::guid_text(libid) + "\\1.0\\" + locale + "\\win32",
                           nullptr, "/" + locale),
          ERROR_SUCCESS);
    }
    const std::string where = "registered " + row.registered + ", asked " + row.asked;
    BSTR path = nullptr;
    // The asked field is hexadecimal, so "409" becomes LCID 0x409.
    const LCID lcid = std::stoul(row.asked, nullptr, 16);
    const HRESULT hr = QueryPathOfRegTypeLib(libid, 1, 0, lcid, &path);
    // substr(1) drops the leading "/", leaving the locale text to compare with found. A failed
    // query compares as "none".
    EXPECT_EQ(hr == S_OK ? text_of(path).substr(1) : "none", row.found) << where;
    // When no locale answers, both the path query and LoadRegTypeLib must fail with
    // TYPE_E_LIBNOTREGISTERED, and lib must stay null.
    if (row.found == "none") {
      ITypeLib* lib = nullptr;
      EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED) << where;
      EXPECT_EQ(LoadRegTypeLib(libid, 1, 0, lcid, &lib), TYPE_E_LIBNOTREGISTERED) << where;
      EXPECT_EQ(lib, nullptr);
    }
  }
}

// GetTypeInfo of the control finds its dispatch interface only through the registration, in any
// locale a caller passes: the library's own, the neutral one, the user's and the system's default
// and another language.
TEST(TypeLibrary, TheControlGivesItsTypeInfoOnceRegistered) {
  ScopedRegistry registry;
  LoadedModule module;
  IDispatch* control = module.create_control(qxprobix::kClassId);
  ASSERT_NE(control, nullptr);
  UINT count = 0;
  // The control reports one type info even before registration, but cannot hand it out until
  // registration has happened.
  EXPECT_EQ(control->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(control->GetTypeInfo(0, 0x409, &info), TYPE_E_LIBNOTREGISTERED);

  ASSERT_EQ(module.DllRegisterServer(), S_OK);
  // 0x409 is the library's own locale, 0 the neutral one, 0x400 and 0x800 the user and system
  // defaults, and 0x407 another language.
  for (LCID lcid : {0x0, 0x400, 0x800, 0x407, 0x409}) {
    ASSERT_EQ(control->GetTypeInfo(0, lcid, &info), S_OK) << lcid;
    TYPEATTR* type = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->guid, qxprobix::kDispatchId) << lcid;
    EXPECT_EQ(type->typekind, TKIND_DISPATCH);
    info->ReleaseTypeAttr(type);
    info->Release();
  }
  // Only index 0 exists.
  EXPECT_EQ(control->GetTypeInfo(1, 0x409, &info), DISP_E_BADINDEX);

  // Hosts find the class, and through it the event interface, by IProvideClassInfo.
  IProvideClassInfo* class_info = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&class_info)),
            S_OK);
  ASSERT_EQ(class_info->GetClassInfo(&info), S_OK);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->guid, qxprobix::kClassId);
  EXPECT_EQ(type->typekind, TKIND_COCLASS);
  info->ReleaseTypeAttr(type);
  info->Release();
  class_info->Release();
  control->Release();
}

}  // namespace
}  // namespace probix::testing

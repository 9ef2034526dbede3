// What LoadTypeLib does with a file, on arbitrary bytes held in memory: a type-library image or an
// ELF module carrying one. Whatever loads is walked as a client walks it: every type, member, name
// and documentation string.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "automation/typelib_image.h"
#include "oleauto.h"
#include "probix/typelib_interfaces.h"

namespace {

// Visits everything one type info describes: each function's names, each variable's documentation
// and each implemented type. Everything it obtains is handed back.
void walk(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) continue;
    // Room for eight names, all starting null; only the count GetNames reports is freed.
    BSTR names[8] = {};
    UINT count = 0;
    if (SUCCEEDED(info->GetNames(func->memid, names, 8, &count))) {
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
    }
    info->ReleaseFuncDesc(func);
  }
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* var = nullptr;
    if (FAILED(info->GetVarDesc(i, &var))) continue;
    BSTR name = nullptr, doc = nullptr;
    // Asks for the name and documentation string only; the help context and help file are not
    // requested.
    if (SUCCEEDED(info->GetDocumentation(var->memid, &name, &doc, nullptr, nullptr))) {
      SysFreeString(name);
      SysFreeString(doc);
    }
    info->ReleaseVarDesc(var);
  }
  // Each implemented type's reference is resolved to its type info, which is released at once.
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE ref = 0;
    ITypeInfo* other = nullptr;
    if (SUCCEEDED(info->GetRefTypeOfImplType(i, &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, &other))) {
      other->Release();
    }
  }
  // The attributes are released before the last lookup, which does not use them. GetIDsOfNames
  // then looks up the fixed name "Value", and its result is ignored.
  info->ReleaseTypeAttr(attr);
  OLECHAR name[] = u"Value";
  LPOLESTR names[] = {name};
  MEMBERID id = 0;
  info->GetIDsOfNames(names, 1, &id);
}

}  // namespace

// Bytes become an image, the image becomes library data, and that data becomes an ITypeLib. A
// failure at any stage ends the input without a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string image;
  std::string_view file(reinterpret_cast<const char*>(data), size);
  if (FAILED(probix::typelib::read_image_from_bytes(file, image))) return 0;
  auto library = std::make_shared<probix::typelib::LibraryData>();
  if (FAILED(probix::typelib::parse_image(image, *library))) return 0;
  // make_type_lib takes over the parsed library data. A null result means nothing is walked.
  if (ITypeLib* lib = probix::typelib::make_type_lib(std::move(library))) {
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&attr))) lib->ReleaseTLibAttr(attr);
    for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
      ITypeInfo* info = nullptr;
      if (SUCCEEDED(lib->GetTypeInfo(i, &info))) {
        walk(info);
        info->Release();
      }
    }
    BSTR name = nullptr;
    // Index -1 asks for the documentation of the library itself rather than of one of its types.
    if (SUCCEEDED(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr))) {
      SysFreeString(name);
    }
    lib->Release();
  }
  return 0;
}

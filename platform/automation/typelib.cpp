// ITypeLib and ITypeInfo over a parsed type library, and LoadTypeLib.
#include <cstdlib>
#include <cstring>
#include <new>

#include "automation/typelib_image.h"
#include "probix/ascii.h"
#include "probix/com_object.h"
#include "probix/seam/text.h"
#include "probix/typelib_format.h"

extern "C" {
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID LIBID_STDOLE = {0x00020430, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace probix::typelib {

namespace {

// Names in a type library compare ignoring letter case.
bool same_name(const OLECHAR* a, const std::u16string& b) {
  return a && equal_ignoring_ascii_case(std::u16string_view(a), std::u16string_view(b));
}

BSTR make_bstr(const std::u16string& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

class TypeLib;

class TypeInfo final : public ComObject<TypeInfo, ITypeInfo, IID_ITypeInfo> {
 public:
  TypeInfo(TypeLib* lib, std::shared_ptr<const LibraryData> data, UINT index);
  ~TypeInfo();

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_INVALIDARG;
    auto* attr = static_cast<TYPEATTR*>(std::calloc(1, sizeof(TYPEATTR)));
    if (!attr) return E_OUTOFMEMORY;
    attr->guid = type().guid;
    attr->lcid = data_->attr.lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = type().kind;
    attr->cFuncs = static_cast<WORD>(type().funcs.size());
    attr->cVars = static_cast<WORD>(type().vars.size());
    attr->cImplTypes = static_cast<WORD>(type().impls.size());
    // A dispatch interface's table is that of IDispatch: seven entries.
    attr->cbSizeVft = static_cast<WORD>(type().kind == TKIND_DISPATCH ? 7 * sizeof(void*) : 0);
    attr->cbSizeInstance = type().kind == TKIND_ENUM ? 4 : sizeof(void*);
    attr->cbAlignment = static_cast<WORD>(type().kind == TKIND_ENUM ? 4 : sizeof(void*));
    attr->wTypeFlags = type().flags;
    attr->wMajorVerNum = data_->attr.wMajorVerNum;
    attr->wMinorVerNum = data_->attr.wMinorVerNum;
    *out = attr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= type().funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    const FuncData& func = type().funcs[index];
    // One block: the FUNCDESC followed by its parameters' ELEMDESCs.
    std::size_t size = sizeof(FUNCDESC) + func.params.size() * sizeof(ELEMDESC);
    auto* block = static_cast<unsigned char*>(std::calloc(1, size));
    if (!block) return E_OUTOFMEMORY;
    auto* desc = reinterpret_cast<FUNCDESC*>(block);
    auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
    desc->memid = func.memid;
    desc->funckind = func.funckind;
    desc->invkind = func.invkind;
    desc->callconv = CC_STDCALL;
    desc->cParams = static_cast<SHORT>(func.params.size());
    desc->oVft = static_cast<SHORT>(index * sizeof(void*));
    desc->wFuncFlags = func.flags;
    fill_typedesc(func.result, desc->elemdescFunc.tdesc);
    for (std::size_t i = 0; i < func.params.size(); ++i) {
      fill_typedesc(func.params[i].type, params[i].tdesc);
      params[i].paramdesc.wParamFlags = func.params[i].flags;
      if (func.params[i].flags & PARAMFLAG_FOPT) ++desc->cParamsOpt;
    }
    desc->lprgelemdescParam = func.params.empty() ? nullptr : params;
    *out = desc;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= type().vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    const VarData& var = type().vars[index];
    // One block: the VARDESC followed by a constant's value.
    auto* block = static_cast<unsigned char*>(std::calloc(1, sizeof(VARDESC) + sizeof(VARIANT)));
    if (!block) return E_OUTOFMEMORY;
    auto* desc = reinterpret_cast<VARDESC*>(block);
    desc->memid = var.memid;
    desc->varkind = var.kind;
    desc->wVarFlags = var.flags;
    fill_typedesc(var.type, desc->elemdescVar.tdesc);
    if (var.kind == VAR_CONST) {
      auto* value = reinterpret_cast<VARIANT*>(block + sizeof(VARDESC));
      value->vt = VT_I4;
      value->lVal = var.value;
      desc->lpvarValue = value;
    } else {
      desc->oInst = index;
    }
    *out = desc;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT max_names,
                                     UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    if (const FuncData* func = find_func(memid)) {
      if (max_names > 0) names[(*count)++] = make_bstr(func->name);
      for (const ParamData& param : func->params) {
        if (*count >= max_names) break;
        names[(*count)++] = make_bstr(param.name);
      }
      return S_OK;
    }
    if (const VarData* var = find_var(memid)) {
      if (max_names > 0) names[(*count)++] = make_bstr(var->name);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
    if (!out) return E_INVALIDARG;
    if (index >= type().impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = href_of(type().impls[index].ref);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* out) override {
    if (!out) return E_INVALIDARG;
    if (index >= type().impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = type().impls[index].flags;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    for (const FuncData& func : type().funcs) {
      if (!same_name(names[0], func.name)) continue;
      ids[0] = func.memid;
      HRESULT hr = S_OK;
      for (UINT i = 1; i < count; ++i) {
        bool found = false;
        for (std::size_t p = 0; p < func.params.size() && !found; ++p) {
          if (same_name(names[i], func.params[p].name)) {
            ids[i] = static_cast<MEMBERID>(p);
            found = true;
          }
        }
        if (!found) hr = DISP_E_UNKNOWNNAME;
      }
      return hr;
    }
    for (const VarData& var : type().vars) {
      if (!same_name(names[0], var.name)) continue;
      ids[0] = var.memid;
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    return DISP_E_UNKNOWNNAME;
  }

  // For a dispatch interface, the call goes to the instance's IDispatch.
  HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_error) override {
    if (!instance) return E_INVALIDARG;
    if (type().kind != TKIND_DISPATCH) return E_NOTIMPL;
    return static_cast<IDispatch*>(instance)->Invoke(memid, IID_NULL, data_->attr.lcid, flags,
                                                     params, result, excep, arg_error);
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc,
                                             DWORD* help_context, BSTR* help_file) override {
    const std::u16string* member_name = nullptr;
    const std::u16string* member_doc = nullptr;
    DWORD context = 0;
    if (memid == MEMBERID_NIL) {
      member_name = &type().name;
      member_doc = &type().doc;
      context = type().help_context;
    } else if (const FuncData* func = find_func(memid)) {
      member_name = &func->name;
      member_doc = &func->doc;
    } else if (const VarData* var = find_var(memid)) {
      member_name = &var->name;
      member_doc = &var->doc;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = make_bstr(*member_name);
    if (doc) *doc = member_doc->empty() ? nullptr : make_bstr(*member_doc);
    if (help_context) *help_context = context;
    if (help_file) *help_file = data_->help_file.empty() ? nullptr : make_bstr(data_->help_file);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE href, ITypeInfo** out) override;

  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // A class is created through the class registry.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, PVOID* out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (type().kind != TKIND_COCLASS) return TYPE_E_INVALIDSTATE;
    return CoCreateInstance(type().guid, outer, CLSCTX_INPROC_SERVER, riid, out);
  }

  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* out) override {
    if (out) *out = nullptr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { std::free(attr); }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override { std::free(desc); }
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) override { std::free(desc); }

 private:
  const TypeData& type() const { return data_->types[index_]; }

  HREFTYPE href_of(const TypeRef& ref) const {
    if (ref.import == kOwnLibrary) return ref.index;
    for (std::size_t i = 0; i < data_->imported_refs.size(); ++i) {
      const TypeRef& known = data_->imported_refs[i];
      if (known.import == ref.import && known.guid == ref.guid) {
        return kImportedRef + static_cast<HREFTYPE>(i);
      }
    }
    return kImportedRef | 0xFFFFu;
  }

  void fill_typedesc(const TypeDescData& from, TYPEDESC& to) const {
    to.vt = from.vt;
    if (from.vt == VT_USERDEFINED) to.hreftype = href_of(from.ref);
  }

  const FuncData* find_func(MEMBERID memid) const {
    for (const FuncData& func : type().funcs) {
      if (func.memid == memid) return &func;
    }
    return nullptr;
  }
  const VarData* find_var(MEMBERID memid) const {
    if (memid == MEMBERID_NIL) return nullptr;
    for (const VarData& var : type().vars) {
      if (var.memid == memid) return &var;
    }
    return nullptr;
  }

  TypeLib* lib_;
  std::shared_ptr<const LibraryData> data_;
  UINT index_;
};

class TypeLib final : public ComObject<TypeLib, ITypeLib, IID_ITypeLib> {
 public:
  explicit TypeLib(std::shared_ptr<const LibraryData> data) : data_(std::move(data)) {}

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override {
    return static_cast<UINT>(data_->types.size());
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= data_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = new (std::nothrow) TypeInfo(this, data_, index);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* out) override {
    if (!out) return E_INVALIDARG;
    if (index >= data_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = data_->types[index].kind;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    for (UINT i = 0; i < data_->types.size(); ++i) {
      if (data_->types[i].guid == guid && guid != IID_NULL) return GetTypeInfo(i, out);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_INVALIDARG;
    auto* attr = static_cast<TLIBATTR*>(std::malloc(sizeof(TLIBATTR)));
    if (!attr) return E_OUTOFMEMORY;
    *attr = data_->attr;
    *out = attr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* help_context,
                                             BSTR* help_file) override {
    const std::u16string* item_name;
    const std::u16string* item_doc;
    DWORD context;
    if (index == -1) {
      item_name = &data_->name;
      item_doc = &data_->doc;
      context = data_->help_context;
    } else if (index >= 0 && static_cast<std::size_t>(index) < data_->types.size()) {
      item_name = &data_->types[index].name;
      item_doc = &data_->types[index].doc;
      context = data_->types[index].help_context;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = make_bstr(*item_name);
    if (doc) *doc = item_doc->empty() ? nullptr : make_bstr(*item_doc);
    if (help_context) *help_context = context;
    if (help_file) *help_file = data_->help_file.empty() ? nullptr : make_bstr(data_->help_file);
    return S_OK;
  }

  // On a match the buffer receives the name as the library spells it.
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (!name || !found) return E_INVALIDARG;
    *found = FALSE;
    auto check = [&](const std::u16string& candidate) {
      if (*found || !same_name(name, candidate)) return;
      std::memcpy(name, candidate.data(), candidate.size() * sizeof(OLECHAR));
      *found = TRUE;
    };
    for (const TypeData& type : data_->types) {
      check(type.name);
      for (const VarData& var : type.vars) check(var.name);
      for (const FuncData& func : type.funcs) check(func.name);
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids,
                                     USHORT* found) override {
    if (!name || !infos || !ids || !found) return E_INVALIDARG;
    USHORT wanted = *found;
    *found = 0;
    for (UINT i = 0; i < data_->types.size() && *found < wanted; ++i) {
      const TypeData& type = data_->types[i];
      MEMBERID id = MEMBERID_NIL;
      bool match = same_name(name, type.name);
      for (std::size_t v = 0; v < type.vars.size() && !match; ++v) {
        if (same_name(name, type.vars[v].name)) {
          match = true;
          id = type.vars[v].memid;
        }
      }
      for (std::size_t f = 0; f < type.funcs.size() && !match; ++f) {
        if (same_name(name, type.funcs[f].name)) {
          match = true;
          id = type.funcs[f].memid;
        }
      }
      if (!match) continue;
      HRESULT hr = GetTypeInfo(i, &infos[*found]);
      if (FAILED(hr)) return hr;
      ids[*found] = id;
      ++*found;
    }
    return S_OK;
  }

  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { std::free(attr); }

  const LibraryData& data() const { return *data_; }

 private:
  std::shared_ptr<const LibraryData> data_;
};

TypeInfo::TypeInfo(TypeLib* lib, std::shared_ptr<const LibraryData> data, UINT index)
    : lib_(lib), data_(std::move(data)), index_(index) {
  lib_->AddRef();
}

TypeInfo::~TypeInfo() {
  lib_->Release();
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE href, ITypeInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (href < kImportedRef) return lib_->GetTypeInfo(href, out);
  std::size_t slot = href - kImportedRef;
  if (slot >= data_->imported_refs.size()) return TYPE_E_ELEMENTNOTFOUND;
  const TypeRef& ref = data_->imported_refs[slot];
  const ImportData& import = data_->imports[static_cast<std::size_t>(ref.import)];
  ITypeLib* imported = nullptr;
  HRESULT hr = LoadRegTypeLib(import.guid, import.major, import.minor, data_->attr.lcid, &imported);
  if (FAILED(hr) && import.guid == LIBID_STDOLE) {
    imported = builtin_stdole();
    hr = S_OK;
  }
  if (FAILED(hr)) return hr;
  hr = imported->GetTypeInfoOfGuid(ref.guid, out);
  imported->Release();
  return hr;
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (lib) {
    *lib = lib_;
    lib_->AddRef();
  }
  if (index) *index = index_;
  return S_OK;
}

std::shared_ptr<const LibraryData> make_stdole() {
  namespace fmt = probix::typelib_format;
  auto write = [](fmt::Writer& w) {
    w.header();
    w.guid(LIBID_STDOLE);
    w.u16(2);
    w.u16(0);
    w.u32(0);
    w.u16(SYS_WIN32);
    w.u16(0);
    w.u32(0);
    w.text("stdole");
    w.text("OLE Automation");
    w.text("");
    w.u16(0);
    w.u16(2);
    const GUID* ids[] = {&IID_IUnknown, &IID_IDispatch};
    const char* names[] = {"IUnknown", "IDispatch"};
    for (int i = 0; i < 2; ++i) {
      w.u8(TKIND_INTERFACE);
      w.u8(0);
      w.u16(0);
      w.guid(*ids[i]);
      w.u32(0);
      w.text(names[i]);
      w.text("");
      w.u16(i == 0 ? 0 : 1);
      if (i == 1) {
        w.own_typeref(0);
        w.i32(0);
      }
      w.u16(0);
      w.u16(0);
    }
  };
  fmt::Writer counter;
  write(counter);
  std::string image(counter.size(), '\0');
  fmt::Writer writer(reinterpret_cast<unsigned char*>(image.data()));
  write(writer);
  auto data = std::make_shared<LibraryData>();
  if (FAILED(parse_image(image, *data))) std::abort();
  return data;
}

}  // namespace

ITypeLib* make_type_lib(std::shared_ptr<const LibraryData> library) {
  return new (std::nothrow) TypeLib(std::move(library));
}

ITypeLib* builtin_stdole() {
  static const std::shared_ptr<const LibraryData> stdole = make_stdole();
  return make_type_lib(stdole);
}

}  // namespace probix::typelib

extern "C" {

HRESULT WINAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!szFile || !pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  std::string image;
  HRESULT hr = probix::typelib::read_image_from_file(
      probix::utf16_to_ansi(std::u16string_view(szFile)), image);
  if (FAILED(hr)) return hr;
  auto library = std::make_shared<probix::typelib::LibraryData>();
  hr = probix::typelib::parse_image(image, *library);
  if (FAILED(hr)) return hr;
  *pptlib = probix::typelib::make_type_lib(std::move(library));
  return *pptlib ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"

// A type library read from its image (probix/typelib_format.h), and the objects that serve it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "oleauto.h"

namespace probix::typelib {

inline constexpr int kOwnLibrary = -1;

struct TypeRef {
  int import = kOwnLibrary;  // index into LibraryData::imports, or kOwnLibrary
  WORD index = 0;            // the type's index in its own library
  GUID guid{};               // the imported type
};

struct TypeDescData {
  VARTYPE vt = VT_EMPTY;
  TypeRef ref;  // VT_USERDEFINED
};

struct ParamData {
  TypeDescData type;
  USHORT flags = 0;
  std::u16string name;
};

struct VarData {
  MEMBERID memid = MEMBERID_NIL;
  VARKIND kind = VAR_DISPATCH;
  WORD flags = 0;
  TypeDescData type;
  LONG value = 0;  // VAR_CONST
  std::u16string name;
  std::u16string doc;
};

struct FuncData {
  MEMBERID memid = MEMBERID_NIL;
  INVOKEKIND invkind = INVOKE_FUNC;
  FUNCKIND funckind = FUNC_DISPATCH;
  WORD flags = 0;
  TypeDescData result;
  std::u16string name;
  std::u16string doc;
  std::vector<ParamData> params;
};

struct ImplData {
  TypeRef ref;
  INT flags = 0;
};

struct TypeData {
  TYPEKIND kind = TKIND_ENUM;
  WORD flags = 0;
  GUID guid{};
  DWORD help_context = 0;
  std::u16string name;
  std::u16string doc;
  std::vector<ImplData> impls;
  std::vector<VarData> vars;
  std::vector<FuncData> funcs;
};

struct ImportData {
  GUID guid{};
  WORD major = 0;
  WORD minor = 0;
  std::u16string name;
};

struct LibraryData {
  TLIBATTR attr{};
  DWORD help_context = 0;
  std::u16string name;
  std::u16string doc;
  std::u16string help_file;
  std::vector<ImportData> imports;
  std::vector<TypeData> types;
  // Every imported type that a reference names; HREFTYPE kImportedRef + i stands for entry i.
  std::vector<TypeRef> imported_refs;
};

inline constexpr HREFTYPE kImportedRef = 0x80000000u;

// Parses an image; S_OK, TYPE_E_UNSUPFORMAT for another format version, or TYPE_E_INVDATAREAD for
// an image that is cut short or inconsistent.
HRESULT parse_image(std::string_view image, LibraryData& library);

// Reads the image out of a file: a module with the type-library section, or a type library file.
// TYPE_E_CANTLOADLIBRARY when the file cannot be read or carries no type library.
HRESULT read_image_from_file(const std::string& path, std::string& image);
// The same from the bytes of a whole file.
HRESULT read_image_from_bytes(std::string_view file, std::string& image);

// A new ITypeLib over `library` (one reference, the caller's).
ITypeLib* make_type_lib(std::shared_ptr<const LibraryData> library);

// The standard OLE Automation library, built in: IUnknown and IDispatch, for libraries that
// import them.
ITypeLib* builtin_stdole();

}  // namespace probix::typelib

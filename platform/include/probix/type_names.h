// Automation types by name: as an interface definition declares them for widl, and as
// `oleauto list` shows a type library's members. Header-only: the Windows module's interface
// definition is written with it by a host program.
#pragma once

#include "oleauto.h"

namespace probix {

enum class TypeSpelling : unsigned char {
  kIdl,      // VT_BOOL as VARIANT_BOOL
  kListing,  // VT_BOOL as boolean
};

// The name of a type that is named by its VARTYPE alone; null for any other, such as
// VT_USERDEFINED, which the type it refers to names.
constexpr const char* variant_type_name(VARTYPE vt, TypeSpelling spelling) {
  switch (vt) {
    case VT_I2:
      return "short";
    case VT_I4:
      return "long";
    case VT_BSTR:
      return "BSTR";
    case VT_BOOL:
      return spelling == TypeSpelling::kIdl ? "VARIANT_BOOL" : "boolean";
    case VT_VOID:
      return "void";
    case VT_VARIANT:
      return "VARIANT";
    case VT_DISPATCH:
      return "IDispatch*";
    default:
      return nullptr;
  }
}

}  // namespace probix

/*
 * Turns failed calls and VARIANT results into the text and JSON that oleauto prints; json_of falls
 * back on plain for types it does not map.
 */
#include "oleauto_values.h"

#include "probix/hresult_text.h"
#include "probix/seam/text.h"

namespace probix::oleauto {

using probix::client::Variant;

std::string invoke_error(const probix::client::Error& error) {
  std::string text = hresult_text(error.code());
  if (!error.description.empty()) text += ": " + error.description;
  return text;
}

std::string plain(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR:
      return probix::utf8_from_bstr(value.bstrVal);
    case VT_I2:
      return std::to_string(value.iVal);
    case VT_I4:
      return std::to_string(value.lVal);
    case VT_BOOL:
      // Any nonzero boolVal prints -1, so stray nonzero values read as true.
      return value.boolVal ? "-1" : "0";
    case VT_EMPTY:
      return "";
    default: {
      Variant text;
      // Other types print through a coerced BSTR copy; a type that cannot convert prints as empty
      // text, which dump takes as the end of an indexed property.
      if (SUCCEEDED(VariantChangeType(&text.v, &value, 0, VT_BSTR))) {
        return probix::utf8_from_bstr(text.v.bstrVal);
      }
      return "";
    }
  }
}

Json json_of(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR:
      return probix::utf8_from_bstr(value.bstrVal);
    case VT_I2:
      return value.iVal;
    case VT_I4:
      return value.lVal;
    case VT_BOOL:
      return value.boolVal != 0;
    case VT_EMPTY:
      return nullptr;
    default:
      return plain(value);
  }
}

}  // namespace probix::oleauto

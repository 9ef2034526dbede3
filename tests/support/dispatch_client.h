// Calling a control the way an automation client does: through IDispatch::Invoke by DISPID.
#pragma once

#include <optional>
#include <string>

#include "oleauto.h"

namespace probix::testing {

// An owned VARIANT.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(Variant&& other) noexcept : v(other.v) { VariantInit(&other.v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  static Variant text(const std::string& utf8);
  static Variant i2(SHORT value);
  static Variant i4(LONG value);
};

struct CallResult {
  HRESULT hr = E_FAIL;
  VARIANT value{};  // owned; cleared by the destructor
  EXCEPINFO excep{};
  UINT arg_error = 0;
  CallResult() { VariantInit(&value); }
  ~CallResult();
  CallResult(CallResult&& other) noexcept;
  CallResult(const CallResult&) = delete;

  std::string text() const;  // the VT_BSTR result as UTF-8
  LONG i4() const { return value.lVal; }
  bool boolean() const { return value.boolVal != 0; }
  std::string description() const;  // EXCEPINFO's description
};

// Property get (DISPATCH_PROPERTYGET | DISPATCH_METHOD, as clients send it), optionally indexed.
CallResult get(IDispatch* object, DISPID dispid, std::optional<SHORT> index = std::nullopt);
// Property put: the value as the named argument DISPID_PROPERTYPUT.
CallResult put(IDispatch* object, DISPID dispid, const VARIANT& value,
               std::optional<SHORT> index = std::nullopt);
CallResult call(IDispatch* object, DISPID dispid);
// Invoke with raw arguments (given in reverse order, as DISPPARAMS holds them).
CallResult invoke(IDispatch* object, DISPID dispid, WORD flags, VARIANT* args, UINT count,
                  DISPID* named = nullptr, UINT named_count = 0);

// The DISPID of a member by name, or DISPID_UNKNOWN.
DISPID dispid_of(IDispatch* object, const std::string& name);

}  // namespace probix::testing

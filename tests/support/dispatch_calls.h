// Calling a control the way an automation client does, for tests: the shared automation client
// (client/probix/dispatch_client.h) with each call's whole outcome as one value, so that a test
// reads `get(ctrl, id).i4()` or `put(ctrl, id, value).hr`.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "oleauto.h"
#include "probix/dispatch_client.h"

namespace probix::testing {

using Variant = client::Variant;

struct CallResult {
  HRESULT hr = E_FAIL;
  VARIANT value;        // owned; VT_EMPTY after a failure
  client::Error error;  // written when the call fails: the object's scode, description, argument
  CallResult() { VariantInit(&value); }
  ~CallResult() { VariantClear(&value); }
  CallResult(CallResult&& other) noexcept
      : hr(other.hr), value(other.value), error(std::move(other.error)) {
    VariantInit(&other.value);
  }
  CallResult(const CallResult&) = delete;
  CallResult& operator=(const CallResult&) = delete;

  std::string text() const { return client::utf8_of(value.bstrVal); }  // a VT_BSTR result
  LONG i4() const { return value.lVal; }
  bool boolean() const { return value.boolVal != 0; }
  const std::string& description() const { return error.description; }
};

// Property get (DISPATCH_PROPERTYGET | DISPATCH_METHOD, as clients send it), optionally indexed.
inline CallResult get(IDispatch* object, DISPID dispid, std::optional<SHORT> index = std::nullopt) {
  CallResult r;
  const Variant i = Variant::i2(index.value_or(0));
  r.hr = client::get(object, dispid, r.value, &r.error, index ? &i.v : nullptr);
  return r;
}

// Property put: the value as the named argument DISPID_PROPERTYPUT.
inline CallResult put(IDispatch* object, DISPID dispid, const VARIANT& value,
                      std::optional<SHORT> index = std::nullopt) {
  CallResult r;
  const Variant i = Variant::i2(index.value_or(0));
  r.hr = client::put(object, dispid, value, &r.error, index ? &i.v : nullptr);
  return r;
}

inline CallResult call(IDispatch* object, DISPID dispid) {
  CallResult r;
  r.hr = client::call(object, dispid, &r.value, &r.error);
  return r;
}

// Invoke with raw arguments (given in reverse order, as DISPPARAMS holds them).
inline CallResult invoke(IDispatch* object, DISPID dispid, WORD flags, VARIANT* args, UINT count,
                         DISPID* named = nullptr, UINT named_count = 0) {
  CallResult r;
  DISPPARAMS params{args, named, count, named_count};
  r.hr = client::invoke(object, dispid, flags, params, &r.value, &r.error);
  return r;
}

// The DISPID of a member by name, or DISPID_UNKNOWN.
inline DISPID dispid_of(IDispatch* object, const std::string& name) {
  DISPID id = DISPID_UNKNOWN;
  client::id_of(object, name, id);
  return id;
}

}  // namespace probix::testing

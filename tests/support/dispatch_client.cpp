#include "dispatch_client.h"

#include <cstring>
#include <vector>

#include "probix/seam/text.h"

namespace probix::testing {

Variant Variant::text(const std::string& utf8) {
  Variant r;
  r.v.vt = VT_BSTR;
  r.v.bstrVal = bstr_from_utf8(utf8);
  return r;
}

Variant Variant::i2(SHORT value) {
  Variant r;
  r.v.vt = VT_I2;
  r.v.iVal = value;
  return r;
}

Variant Variant::i4(LONG value) {
  Variant r;
  r.v.vt = VT_I4;
  r.v.lVal = value;
  return r;
}

CallResult::~CallResult() {
  VariantClear(&value);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
}

CallResult::CallResult(CallResult&& other) noexcept
    : hr(other.hr), value(other.value), excep(other.excep), arg_error(other.arg_error) {
  VariantInit(&other.value);
  std::memset(&other.excep, 0, sizeof other.excep);
}

std::string CallResult::text() const {
  return utf8_from_bstr(value.bstrVal);
}

std::string CallResult::description() const {
  return utf8_from_bstr(excep.bstrDescription);
}

CallResult invoke(IDispatch* object, DISPID dispid, WORD flags, VARIANT* args, UINT count,
                  DISPID* named, UINT named_count) {
  CallResult r;
  DISPPARAMS params{args, named, count, named_count};
  r.hr = object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &r.value, &r.excep,
                        &r.arg_error);
  return r;
}

CallResult get(IDispatch* object, DISPID dispid, std::optional<SHORT> index) {
  Variant arg = Variant::i2(index.value_or(0));
  return invoke(object, dispid, DISPATCH_PROPERTYGET | DISPATCH_METHOD, index ? &arg.v : nullptr,
                index ? 1 : 0);
}

CallResult put(IDispatch* object, DISPID dispid, const VARIANT& value, std::optional<SHORT> index) {
  std::vector<VARIANT> args;
  args.push_back(value);  // the new value comes first
  if (index) {
    VARIANT i;
    VariantInit(&i);
    i.vt = VT_I2;
    i.iVal = *index;
    args.push_back(i);
  }
  DISPID named = DISPID_PROPERTYPUT;
  return invoke(object, dispid, DISPATCH_PROPERTYPUT, args.data(), static_cast<UINT>(args.size()),
                &named, 1);
}

CallResult call(IDispatch* object, DISPID dispid) {
  return invoke(object, dispid, DISPATCH_METHOD, nullptr, 0);
}

DISPID dispid_of(IDispatch* object, const std::string& name) {
  std::u16string wide = utf8_to_utf16(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

}  // namespace probix::testing

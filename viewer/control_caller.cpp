/*
 * Holds a reference to a control and makes typed property gets and text puts through
 * client::get_as and client::put. Each call fills error_; on failure, fail copies it, with the
 * member and whether it was a put, into failure_. last_failure returns that record until the next
 * failure overwrites it. After release the reference is empty and every call fails with
 * E_UNEXPECTED.
 */
#include "control_caller.h"

#include "probix/hresult_text.h"

namespace probix::viewer {

std::string describe(const CallFailure& failure) {
  std::string text = "Probix1.";
  text += failure.member.name;
  text += failure.put ? ": setting the property failed with HRESULT "
                      : ": reading the property failed with HRESULT ";
  text += hresult_code(failure.hr);
  if (!failure.description.empty()) {
    text += " (";
    text += failure.description;
    text += ")";
  }
  return text;
}

ControlCaller::ControlCaller(IDispatch* control)
    : control_(client::Ref<IDispatch>::share(control)) {}

ControlCaller::~ControlCaller() {
  release();
}

void ControlCaller::release() {
  control_.reset();
}

HRESULT ControlCaller::fail(const Member& member, bool put) {
  failure_.member = member;
  failure_.put = put;
  // An automation exception carries the control's own error code and words.
  failure_.hr = error_.code();
  failure_.description = error_.description;
  // Returning the recorded code lets each caller end with return fail(...).
  return failure_.hr;
}

HRESULT ControlCaller::fail(const Member& member, bool put, HRESULT hr) {
  // Clears the exception left by an earlier call, so this failure carries no stale description.
  error_.hr = hr;
  error_.scode = 0;
  error_.description.clear();
  return fail(member, put);
}

HRESULT ControlCaller::get(const Member& member, VARTYPE type, VARIANT& result) {
  // After release() the reference is empty, so the get fails before any Invoke.
  if (!control_) return fail(member, false, E_UNEXPECTED);
  if (FAILED(client::get_as(control_.get(), member.dispid, type, result, &error_))) {
    return fail(member, false);
  }
  return S_OK;
}

HRESULT ControlCaller::get_text(const Member& member, QString& out) {
  client::Variant result;
  HRESULT hr = get(member, VT_BSTR, result.v);
  if (FAILED(hr)) return hr;
  // The length comes from SysStringLen, so text with embedded nulls keeps its full length.
  out =
      QString::fromUtf16(result.v.bstrVal, static_cast<qsizetype>(SysStringLen(result.v.bstrVal)));
  return S_OK;
}

HRESULT ControlCaller::get_long(const Member& member, LONG& out) {
  client::Variant result;
  HRESULT hr = get(member, VT_I4, result.v);
  if (FAILED(hr)) return hr;
  out = result.v.lVal;
  return S_OK;
}

HRESULT ControlCaller::get_bool(const Member& member, bool& out) {
  client::Variant result;
  HRESULT hr = get(member, VT_BOOL, result.v);
  if (FAILED(hr)) return hr;
  out = result.v.boolVal != VARIANT_FALSE;
  return S_OK;
}

HRESULT ControlCaller::put_text(const Member& member, const QString& value) {
  if (!control_) return fail(member, true, E_UNEXPECTED);
  client::Variant arg;
  arg.v.vt = VT_BSTR;
  // value.size() counts UTF-16 units, the OLECHAR count that SysAllocStringLen expects.
  arg.v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(value.utf16()),
                                    static_cast<UINT>(value.size()));
  if (!arg.v.bstrVal) return fail(member, true, E_OUTOFMEMORY);
  if (FAILED(client::put(control_.get(), member.dispid, arg.v, &error_))) return fail(member, true);
  return S_OK;
}

}  // namespace probix::viewer

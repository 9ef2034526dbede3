#include "control_caller.h"

#include <cstdio>

#include "probix/seam/text.h"

namespace probix::viewer {

namespace {

void clear_excepinfo(EXCEPINFO& excep) {
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  excep = EXCEPINFO{};
}

}  // namespace

std::string describe(const CallFailure& failure) {
  char hr[16];
  std::snprintf(hr, sizeof hr, "0x%08X", static_cast<unsigned>(failure.hr));
  std::string text = "Probix1.";
  text += failure.member.name;
  text += failure.put ? ": setting the property failed with HRESULT "
                      : ": reading the property failed with HRESULT ";
  text += hr;
  if (!failure.description.empty()) {
    text += " (";
    text += failure.description;
    text += ")";
  }
  return text;
}

ControlCaller::ControlCaller(IDispatch* control) : control_(control) {
  if (control_) control_->AddRef();
}

ControlCaller::~ControlCaller() {
  release();
}

void ControlCaller::release() {
  if (control_) {
    IDispatch* control = control_;
    control_ = nullptr;
    control->Release();
  }
}

HRESULT ControlCaller::fail(const Member& member, bool put, HRESULT hr, EXCEPINFO& excep) {
  failure_.member = member;
  failure_.put = put;
  // An automation exception carries the control's own error code and words.
  if (hr == DISP_E_EXCEPTION) {
    if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
    if (excep.scode != 0) hr = excep.scode;
  }
  failure_.hr = hr;
  failure_.description = excep.bstrDescription ? utf8_from_bstr(excep.bstrDescription) : "";
  clear_excepinfo(excep);
  return hr;
}

HRESULT ControlCaller::get(const Member& member, VARTYPE type, VARIANT& result) {
  EXCEPINFO excep{};
  if (!control_) return fail(member, false, E_UNEXPECTED, excep);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  UINT arg_error = 0;
  HRESULT hr =
      control_->Invoke(member.dispid, IID_NULL, LOCALE_USER_DEFAULT,
                       DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &result, &excep, &arg_error);
  if (FAILED(hr)) {
    VariantClear(&result);
    return fail(member, false, hr, excep);
  }
  clear_excepinfo(excep);
  if (result.vt != type) {
    hr = VariantChangeType(&result, &result, 0, type);
    if (FAILED(hr)) {
      VariantClear(&result);
      return fail(member, false, hr, excep);
    }
  }
  return S_OK;
}

HRESULT ControlCaller::get_text(const Member& member, QString& out) {
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = get(member, VT_BSTR, result);
  if (FAILED(hr)) return hr;
  out = QString::fromUtf16(result.bstrVal, static_cast<qsizetype>(SysStringLen(result.bstrVal)));
  VariantClear(&result);
  return S_OK;
}

HRESULT ControlCaller::get_long(const Member& member, LONG& out) {
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = get(member, VT_I4, result);
  if (FAILED(hr)) return hr;
  out = result.lVal;
  return S_OK;
}

HRESULT ControlCaller::get_bool(const Member& member, bool& out) {
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = get(member, VT_BOOL, result);
  if (FAILED(hr)) return hr;
  out = result.boolVal != VARIANT_FALSE;
  return S_OK;
}

HRESULT ControlCaller::put_text(const Member& member, const QString& value) {
  EXCEPINFO excep{};
  if (!control_) return fail(member, true, E_UNEXPECTED, excep);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(value.utf16()),
                                  static_cast<UINT>(value.size()));
  if (!arg.bstrVal) return fail(member, true, E_OUTOFMEMORY, excep);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  UINT arg_error = 0;
  HRESULT hr = control_->Invoke(member.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                &params, nullptr, &excep, &arg_error);
  VariantClear(&arg);
  if (FAILED(hr)) return fail(member, true, hr, excep);
  clear_excepinfo(excep);
  return S_OK;
}

}  // namespace probix::viewer

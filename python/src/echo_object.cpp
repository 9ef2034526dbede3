// probix._client: the echo object, the binding's own conversions both ways on any type, and echo(),
// which makes one.
#include "client_internal.h"

#include <string_view>

#include "probix/com_object.h"

namespace probix_python {

namespace {

// An automation object without type information (as many are) whose Echo(value) answers the value
// it was given, Kind(value) its VARTYPE, and whose Value property keeps what is put into it: the
// conversion tests hand every type through the client to it and back.
class Echo final : public probix::ComObject<Echo, IDispatch, IID_IDispatch> {
 public:
  ~Echo() { VariantClear(&value_); }
  Echo() { VariantInit(&value_); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!names || !ids || count != 1) return E_INVALIDARG;
    static const char16_t* const kNames[] = {u"Echo", u"Kind", u"Value", u"Fail"};
    for (DISPID i = 0; i < 4; ++i) {
      if (std::u16string_view(reinterpret_cast<const char16_t*>(names[0])) == kNames[i]) {
        ids[0] = i + 1;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_error) override {
    if (!params) return E_POINTER;
    switch (id) {
      case 1:
      case 2:
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (!result) return S_OK;
        if (id == 1) return VariantCopy(result, &params->rgvarg[0]);
        result->vt = VT_I2;
        result->iVal = static_cast<SHORT>(params->rgvarg[0].vt);
        return S_OK;
      case 3:
        if (flags & DISPATCH_PROPERTYPUT) {
          if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
          return VariantCopy(&value_, &params->rgvarg[0]);
        }
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        return result ? VariantCopy(result, &value_) : S_OK;
      case 4:  // Fail(number): refuses a number other than 1, as a type mismatch of argument 0
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (params->rgvarg[0].vt != VT_I4 || params->rgvarg[0].lVal != 1) {
          if (arg_error) *arg_error = 0;
          return DISP_E_TYPEMISMATCH;
        }
        if (excep) {
          *excep = {};
          excep->scode = E_ACCESSDENIED;
          excep->pfnDeferredFillIn = &fill_in;
        }
        return DISP_E_EXCEPTION;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  static HRESULT STDAPICALLTYPE fill_in(EXCEPINFO* excep) {
    excep->bstrSource = SysAllocString(reinterpret_cast<const OLECHAR*>(u"probix.Echo"));
    excep->bstrDescription = SysAllocString(reinterpret_cast<const OLECHAR*>(u"refused as asked"));
    return S_OK;
  }
  VARIANT value_;
};

}  // namespace

py::object echo() {
  if (!usable()) throw py::error_already_set();
  PyObject* name = PyUnicode_FromString("probix.Echo");
  PyObject* wrapped = wrap(Ref<IDispatch>::adopt(new Echo), name);
  Py_XDECREF(name);
  if (!wrapped) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped);
}

}  // namespace probix_python

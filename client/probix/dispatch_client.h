// The automation client every container of the control uses (the viewer, oleauto, the exporter,
// the benchmarks and the tests): one way to create an object and to get, put and call its
// members through IDispatch. Header-only, written against the documented OLE automation names
// alone, so that it compiles both against our platform's headers and against mingw-w64's Windows
// headers (where windows.h and ole2.h come first).
//
// namespace probix::client
//   Ref<T>       an owning COM pointer: Release on destruction, AddRef on copy.
//                Ref<T>::adopt(p) takes over a reference, Ref<T>::share(p) adds one;
//                put()/put_void() hand its address to a call that fills it; query(iid, out).
//   Variant      an owned VARIANT (member `v`), cleared on destruction; Variant::i2/i4/boolean/
//                text make an argument (text's bstrVal is null when memory runs out).
//   Error        one failed call: `hr` as the call returned it; `scode`, `description` and
//                `source` (UTF-8) from EXCEPINFO when `hr` is DISP_E_EXCEPTION; `arg_error` as
//                Invoke set it; code() is the object's own code where it gave one, else `hr`.
//   create(prog_id, object[, failed])     CLSIDFromProgID, then CoCreateInstance of IDispatch
//                                          in process; `failed` tells which of the two failed.
//   id_of(object, name, dispid)            GetIDsOfNames of one name.
//   get(object, dispid or name, result[, error[, index]])
//                                          DISPATCH_METHOD | DISPATCH_PROPERTYGET, as automation
//                                          clients such as VBScript send a property get.
//   get_property(object, dispid, result[, error[, index]])
//                                          DISPATCH_PROPERTYGET alone: never runs a method.
//   get_as(object, dispid, type, result[, error[, index]])   a get coerced to `type`.
//   put(object, dispid, value[, error[, index]])   the value as the named argument
//                                          DISPID_PROPERTYPUT.
//   call(object, dispid[, result[, error]])        DISPATCH_METHOD without arguments.
//   invoke(object, dispid, flags, params, result, error)   the one place Invoke is called.
//
// Every call returns its HRESULT and never throws; `error`, when given, is written only when the
// call fails, so that a caller may keep one Error and its description's buffer between calls. A
// successful get allocates nothing beyond what the object puts into the result. After every
// Invoke the client runs EXCEPINFO's deferred fill-in, when the object set one, and frees its
// texts. `result` is cleared before the call (so it must hold a valid VARIANT, VT_EMPTY at the
// least) and is VT_EMPTY after a failure. Texts given as std::string_view are UTF-8; bytes that
// are not valid UTF-8, and unpaired surrogates, become U+FFFD, as the platform converts them.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <ole2.h>
#endif

#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "objbase.h"
#include "oleauto.h"
#include "probix/ole_text.h"

namespace probix::client {

// ---- Texts --------------------------------------------------------------------------------------

using OleText = std::basic_string<OLECHAR>;
using probix::assign_utf8;
using probix::bstr_of;
using probix::ole_text;
using probix::utf8_of;

// ---- Ownership
// ------------------------------------------------------------------------------------

template <typename T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref share(T* p) noexcept {
    if (p) p->AddRef();
    return adopt(p);
  }
  Ref(const Ref& other) noexcept : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { reset(); }

  // Lets go of the reference; the pointer reads null before Release runs, so that whatever
  // Release sets off no longer reaches the object through this holder.
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* detach() noexcept { return std::exchange(p_, nullptr); }
  T* get() const noexcept { return p_; }
  // A call through the holder: it holds a reference (get() is for a pointer that may be null).
  T* operator->() const noexcept {
    assert(p_ && "a call through an empty Ref");
    return p_;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // For a call that hands out a reference: the holder lets go of its own first.
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  template <typename U>
  HRESULT query(REFIID iid, Ref<U>& out) const noexcept {
    if (!p_) {
      out.reset();
      return E_POINTER;
    }
    return p_->QueryInterface(iid, out.put_void());
  }

 private:
  T* p_ = nullptr;
};

struct Variant {
  VARIANT v;

  Variant() noexcept { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(Variant&& other) noexcept : v(other.v) { VariantInit(&other.v); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&v);
      v = other.v;
      VariantInit(&other.v);
    }
    return *this;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  void clear() noexcept { VariantClear(&v); }

  static Variant i2(SHORT value) noexcept {
    Variant r;
    r.v.vt = VT_I2;
    r.v.iVal = value;
    return r;
  }
  static Variant i4(LONG value) noexcept {
    Variant r;
    r.v.vt = VT_I4;
    r.v.lVal = value;
    return r;
  }
  static Variant boolean(bool value) noexcept {
    Variant r;
    r.v.vt = VT_BOOL;
    r.v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
  }
  static Variant text(std::string_view utf8) {
    Variant r;
    r.v.vt = VT_BSTR;
    r.v.bstrVal = bstr_of(utf8);
    return r;
  }
};

// ---- Calls
// ----------------------------------------------------------------------------------------

struct Error {
  HRESULT hr = S_OK;        // what the call returned
  SCODE scode = 0;          // the object's own code, when hr is DISP_E_EXCEPTION
  std::string description;  // the object's own words (UTF-8), when hr is DISP_E_EXCEPTION
  UINT arg_error = 0;       // the argument Invoke named (DISP_E_TYPEMISMATCH, DISP_E_PARAMNOTFOUND)
  std::string source;       // who raised it (UTF-8, often its ProgID), when hr is DISP_E_EXCEPTION

  // The code to show a user: the object's own for an automation exception that carries one.
  HRESULT code() const noexcept { return hr == DISP_E_EXCEPTION && scode != 0 ? scode : hr; }
};

namespace detail {

inline HRESULT failed(Error* error, HRESULT hr) {
  if (error) {
    error->hr = hr;
    error->scode = 0;
    error->description.clear();
    error->source.clear();
    error->arg_error = 0;
  }
  return hr;
}

}  // namespace detail

// Invoke with `params` as given (arguments in reverse order, as DISPPARAMS holds them).
inline HRESULT invoke(IDispatch* object, DISPID dispid, WORD flags, DISPPARAMS& params,
                      VARIANT* result, Error* error = nullptr) {
  if (result) VariantClear(result);
  if (!object) return detail::failed(error, E_POINTER);
  EXCEPINFO excep{};
  UINT arg_error = 0;
  const HRESULT hr = object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                                    &excep, &arg_error);
  if (hr == DISP_E_EXCEPTION && excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
  if (FAILED(hr)) {
    if (result) VariantClear(result);
    detail::failed(error, hr);
    if (error) {
      error->arg_error = arg_error;
      if (hr == DISP_E_EXCEPTION) {
        error->scode = excep.scode;
        if (excep.bstrDescription) {
          assign_utf8(error->description, excep.bstrDescription,
                      SysStringLen(excep.bstrDescription));
        }
        if (excep.bstrSource) {
          assign_utf8(error->source, excep.bstrSource, SysStringLen(excep.bstrSource));
        }
      }
    }
  }
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return hr;
}

namespace detail {

inline HRESULT read(IDispatch* object, DISPID dispid, WORD flags, VARIANT& result, Error* error,
                    const VARIANT* index) {
  VARIANT arg;
  if (index) arg = *index;  // a shallow copy: Invoke only reads its arguments
  DISPPARAMS params{index ? &arg : nullptr, nullptr, index ? 1u : 0u, 0};
  return invoke(object, dispid, flags, params, &result, error);
}

}  // namespace detail

inline HRESULT get(IDispatch* object, DISPID dispid, VARIANT& result, Error* error = nullptr,
                   const VARIANT* index = nullptr) {
  return detail::read(object, dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, result, error, index);
}

// A get of a property alone (DISPATCH_PROPERTYGET): a method answers DISP_E_MEMBERNOTFOUND
// instead of running. For a client that reads a name its user typed and must never set off an
// action by reading (oleauto's get of ShutdownSystem); on a property it answers as get() does.
inline HRESULT get_property(IDispatch* object, DISPID dispid, VARIANT& result,
                            Error* error = nullptr, const VARIANT* index = nullptr) {
  return detail::read(object, dispid, DISPATCH_PROPERTYGET, result, error, index);
}

// A get whose result is coerced to `type` (VariantChangeType), as the forms runtime does.
inline HRESULT get_as(IDispatch* object, DISPID dispid, VARTYPE type, VARIANT& result,
                      Error* error = nullptr, const VARIANT* index = nullptr) {
  HRESULT hr = get(object, dispid, result, error, index);
  if (FAILED(hr) || result.vt == type) return hr;
  hr = VariantChangeType(&result, &result, 0, type);
  if (FAILED(hr)) {
    VariantClear(&result);
    return detail::failed(error, hr);
  }
  return hr;
}

inline HRESULT put(IDispatch* object, DISPID dispid, const VARIANT& value, Error* error = nullptr,
                   const VARIANT* index = nullptr) {
  VARIANT args[2];
  args[0] = value;  // the new value comes first, the index after it
  if (index) args[1] = *index;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, &named, index ? 2u : 1u, 1};
  return invoke(object, dispid, DISPATCH_PROPERTYPUT, params, nullptr, error);
}

inline HRESULT call(IDispatch* object, DISPID dispid, VARIANT* result = nullptr,
                    Error* error = nullptr) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return invoke(object, dispid, DISPATCH_METHOD, none, result, error);
}

inline HRESULT id_of(IDispatch* object, const OLECHAR* name, DISPID& dispid) {
  dispid = DISPID_UNKNOWN;
  if (!object || !name) return E_POINTER;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
}

inline HRESULT id_of(IDispatch* object, std::string_view name, DISPID& dispid) {
  return id_of(object, ole_text(name).c_str(), dispid);
}

inline HRESULT get(IDispatch* object, std::string_view name, VARIANT& result,
                   Error* error = nullptr, const VARIANT* index = nullptr) {
  DISPID dispid;
  const HRESULT hr = id_of(object, name, dispid);
  if (FAILED(hr)) {
    VariantClear(&result);
    return detail::failed(error, hr);
  }
  return get(object, dispid, result, error, index);
}

// Which step of create() failed.
enum class CreateStep : unsigned char { kNone, kClassId, kInstance };

inline HRESULT create(const OLECHAR* prog_id, Ref<IDispatch>& object,
                      CreateStep* failed = nullptr) {
  object.reset();
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(prog_id, &clsid);
  if (FAILED(hr)) {
    if (failed) *failed = CreateStep::kClassId;
    return hr;
  }
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void());
  if (failed) *failed = FAILED(hr) ? CreateStep::kInstance : CreateStep::kNone;
  return hr;
}

inline HRESULT create(std::string_view prog_id, Ref<IDispatch>& object,
                      CreateStep* failed = nullptr) {
  return create(ole_text(prog_id).c_str(), object, failed);
}

}  // namespace probix::client

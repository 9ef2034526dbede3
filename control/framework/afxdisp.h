// Framework core: run-time classes, command targets, dispatch-map entries and automation errors.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>

#include "afxstr.h"
#include "oleauto.h"
#include "probix/seam/text.h"

class CObject;

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  const CRuntimeClass* m_pBaseClass;
  CObject* (*m_pfnCreateObject)();

  // A new object of the class, or null when the class cannot be created or memory runs out.
  CObject* CreateObject() const;
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  static const CRuntimeClass classCObject;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNCREATE(class_name)                    \
 public:                                                 \
  static const CRuntimeClass class##class_name;          \
  const CRuntimeClass* GetRuntimeClass() const override; \
  static CObject* CreateObject();

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                 \
  CObject* class_name::CreateObject() {                                                  \
    return new class_name;                                                               \
  }                                                                                      \
  const CRuntimeClass class_name::class##class_name = {                                  \
      #class_name, static_cast<int>(sizeof(class_name)), RUNTIME_CLASS(base_class_name), \
      &class_name::CreateObject};                                                        \
  const CRuntimeClass* class_name::GetRuntimeClass() const {                             \
    return RUNTIME_CLASS(class_name);                                                    \
  }

class CCmdTarget : public CObject {
 public:
  static const CRuntimeClass classCCmdTarget;
  const CRuntimeClass* GetRuntimeClass() const override;
};

// An automation error raised by a handler: reported to the caller as DISP_E_EXCEPTION with the
// code and description in EXCEPINFO.
class COleDispatchException {
 public:
  COleDispatchException(SCODE code, std::string description)
      : m_scError(code), m_strDescription(std::move(description)) {}
  SCODE m_scError;
  std::string m_strDescription;
};

// Raised by a handler of a member whose facts this build does not have: DISP_E_MEMBERNOTFOUND.
struct MemberNotAvailable {};

class COleControl;

enum class DispatchKind : unsigned char { kProperty, kIndexedProperty, kMethod };

// One member of a dispatch map. The handlers are thunks that know the member's real signature;
// arguments arrive already converted to the declared types.
struct DispatchEntry {
  const char* name;
  DISPID dispid;
  DispatchKind kind;
  VARTYPE vt;        // property type, or a method's result type (VT_EMPTY: none)
  VARTYPE param_vt;  // the one parameter of an indexed member, else VT_EMPTY
  const char* param_name;
  // Get (or call); null for a member this build does not have. `param` is null without parameter.
  void (*get)(COleControl& self, const DispatchEntry& entry, const VARIANT* param, VARIANT* result);
  // Put; null makes the put COleControl::SetNotSupported.
  void (*put)(COleControl& self, const VARIANT& value);
};

struct DispatchMap {
  const DispatchEntry* entries;
  int count;
};

namespace afx {

template <typename T>
struct MemberFunction;
template <typename C, typename R, typename... A>
struct MemberFunction<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  static constexpr int kArity = sizeof...(A);
};

template <typename R>
void store_result(const DispatchEntry& entry, R value, VARIANT* result) {
  if constexpr (std::is_same_v<R, BSTR>) {
    result->vt = VT_BSTR;
    result->bstrVal = value;
  } else if constexpr (std::is_same_v<R, SHORT>) {
    result->vt = VT_I2;
    result->iVal = value;
  } else {
    // BOOL and LONG are one type on our platform and two (int, long) on Windows.
    static_assert(std::is_same_v<R, LONG> || std::is_same_v<R, BOOL>,
                  "handlers return BSTR, SHORT, LONG or BOOL");
    if (entry.vt == VT_BOOL) {
      result->vt = VT_BOOL;
      result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      result->vt = VT_I4;
      result->lVal = value;
    }
  }
}

// Get or call through a member function: R F() or R F(short).
template <auto Fn>
void get_thunk(COleControl& self, const DispatchEntry& entry, const VARIANT* param,
               VARIANT* result) {
  using F = MemberFunction<decltype(Fn)>;
  auto& object = static_cast<typename F::Class&>(self);
  assert(F::kArity == 0 || (param && param->vt == VT_I2));
  if constexpr (std::is_void_v<typename F::Result>) {
    if constexpr (F::kArity == 0) {
      (object.*Fn)();
    } else {
      (object.*Fn)(param->iVal);
    }
    result->vt = VT_EMPTY;
  } else if constexpr (F::kArity == 0) {
    store_result(entry, (object.*Fn)(), result);
  } else {
    store_result(entry, (object.*Fn)(param->iVal), result);
  }
}

// Put through a member function taking text (LPCTSTR) or a short.
template <auto Fn>
void put_thunk(COleControl& self, const VARIANT& value) {
  using F = MemberFunction<decltype(Fn)>;
  auto& object = static_cast<typename F::Class&>(self);
  if constexpr (std::is_invocable_v<decltype(Fn), typename F::Class&, LPCSTR>) {
    assert(value.vt == VT_BSTR);
    std::string text = probix::utf8_from_bstr(value.bstrVal);
    (object.*Fn)(text.c_str());
  } else {
    assert(value.vt == VT_I2);
    (object.*Fn)(value.iVal);
  }
}

template <typename T>
struct MemberField;
template <typename C, typename T>
struct MemberField<T C::*> {
  using Class = C;
};

// A property kept in a field, with a handler run after every put.
template <auto Field>
void field_get_thunk(COleControl& self, const DispatchEntry&, const VARIANT*, VARIANT* result) {
  auto& object = static_cast<typename MemberField<decltype(Field)>::Class&>(self);
  result->vt = VT_I2;
  result->iVal = object.*Field;
}

template <auto Field, auto Notify>
void field_put_thunk(COleControl& self, const VARIANT& value) {
  auto& object = static_cast<typename MemberField<decltype(Field)>::Class&>(self);
  assert(value.vt == VT_I2);
  object.*Field = value.iVal;
  (object.*Notify)();
}

}  // namespace afx

// The framework's COM edge: the one place where C++ exceptions become HRESULTs, and the one form
// of the interfaces an object implements as members of its own (its nested interfaces).
#pragma once

#include <type_traits>
#include <utility>

#include "afxdisp.h"

namespace afx {

// What Invoke tells the boundary so that an automation error reaches its caller: the object that
// raised it (its class names the error's source) and the caller's EXCEPINFO, which may be null.
struct InvokeContext {
  const CObject& raiser;
  EXCEPINFO* excep;
};

// The result a COM method reports for the exception being handled; call it only inside a catch
// block. Every boundary maps alike:
//   std::bad_alloc                 E_OUTOFMEMORY
//   MemberNotAvailable             DISP_E_MEMBERNOTFOUND
//   COleDispatchException          under Invoke: DISP_E_EXCEPTION, its code and description in
//                                  the caller's EXCEPINFO; elsewhere its code when that is a
//                                  failure, else E_UNEXPECTED
//   anything else                  E_UNEXPECTED
HRESULT current_exception_result(const InvokeContext* invoke = nullptr) noexcept;

// Runs `body` so that no exception leaves it: a body's HRESULT is returned as it is (a void body
// counts as S_OK), an exception becomes current_exception_result. COM methods, window procedures
// and the framework's own no-throw promises all pass through here. Free of cost while nothing is
// thrown, so Invoke's get path runs under it too.
template <typename Body>
HRESULT guarded(Body&& body, const InvokeContext* invoke = nullptr) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (...) {
    return current_exception_result(invoke);
  }
}

// guarded for a method of an object that belongs to one thread: a call from any other thread is
// refused with RPC_E_WRONG_THREAD before `body` runs.
template <typename Owner, typename Body>
requires requires(const Owner& owner) {
  owner.OnOwnerThread();
}
HRESULT guarded(const Owner& owner, Body&& body, const InvokeContext* invoke = nullptr) noexcept {
  if (!owner.OnOwnerThread()) return RPC_E_WRONG_THREAD;
  return guarded(std::forward<Body>(body), invoke);
}

// An interface that an object of class Outer implements through a member of its own: an
// IUnknown that is the outer object's. QueryInterface, AddRef and Release forward to `self`, so
// every interface of the object shares its identity and its one reference count. It adds no
// virtual function and no data before Interface's, so its vtable is Interface's: the object hands
// it to its container as the real interface. A nested interface that is an object of its own
// (a connection point) overrides QueryInterface and shares only the count.
template <typename Outer, typename Interface>
class NestedInterface : public Interface {
 public:
  explicit NestedInterface(Outer& outer) : self(outer) {}
  NestedInterface(const NestedInterface&) = delete;
  NestedInterface& operator=(const NestedInterface&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return self.QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() final { return self.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() final { return self.Release(); }

 protected:
  // Destroyed only with the outer object, never through the interface.
  ~NestedInterface() = default;

  Outer& self;
};

}  // namespace afx

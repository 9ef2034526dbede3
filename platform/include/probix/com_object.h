// IUnknown for the small objects that implement one interface on their own (enumerators, memory
// streams, type-library objects): a reference count that starts at one, the creator's;
// deletion at the last Release; QueryInterface answering IUnknown and the listed interface ids.
// Header-only: the control framework uses it on Windows too, where the platform library is not
// linked.
#pragma once

#include <atomic>

#include "objbase.h"

namespace probix {

template <typename Derived, typename Interface, const IID&... kInterfaceIds>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == kInterfaceIds) || ...)) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace probix

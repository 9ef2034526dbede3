// The framework's COM edge: the one form of the interfaces an object implements as members of
// its own (its nested interfaces).
#pragma once

#include "objbase.h"

namespace afx {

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

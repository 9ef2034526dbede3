// IUnknown's reference count, and IUnknown whole for the small objects that implement one
// interface on their own (enumerators, streams, type-library objects).
// Header-only: the control framework uses it on Windows too, where the platform library is not
// linked.
#pragma once

#include <atomic>
#include <cassert>

#include "objbase.h"

namespace probix {

// Who ends an object's life. A heap object starts with one reference, its creator's, and is
// deleted at the last Release; a static object (a class factory) starts with none and outlives
// every reference, so its count only tells whether it is still held.
enum class Lifetime { kHeap, kStatic };

// AddRef and Release for every interface in Interfaces: one override answers them all, so an
// object that implements several interfaces keeps one count.
template <typename Derived, Lifetime kLifetime, typename... Interfaces>
class RefCounted : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    assert(left != static_cast<ULONG>(-1) && "released more often than referenced");
    if constexpr (kLifetime == Lifetime::kHeap) {
      if (left == 0) Derived::destroy(static_cast<Derived*>(this));
    }
    return left;
  }

 protected:
  // Ends a heap object's life at its last Release. A class whose destructor only a friend may
  // call hides this with a destroy of its own.
  static void destroy(Derived* object) { delete object; }

  RefCounted() = default;
  ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  std::atomic<ULONG> refs_{kLifetime == Lifetime::kHeap ? 1u : 0u};
};

// A heap object of one interface: QueryInterface answers IUnknown and the listed interface ids.
// Derived may keep its destructor private and befriend ComObject.
template <typename Derived, typename Interface, const IID&... kInterfaceIds>
class ComObject : public RefCounted<Derived, Lifetime::kHeap, Interface> {
  friend RefCounted<Derived, Lifetime::kHeap, Interface>;
  static void destroy(Derived* object) { delete object; }

 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == kInterfaceIds) || ...)) {
      *ppv = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;
};

}  // namespace probix

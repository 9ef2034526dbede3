// A control object on a simulated machine, and a property-change sink that records what it hears.
#pragma once

#include <atomic>
#include <vector>

#include "olectl.h"

namespace probix::testing {

class RecordingSink : public IPropertyNotifySink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyNotifySink) {
      *ppv = static_cast<IPropertyNotifySink*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID dispid) override {
    changed.push_back(dispid);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }

  std::vector<DISPID> changed;
  std::atomic<ULONG> refs{1};
};

// Connects `sink` to the object's IPropertyNotifySink connection point; returns the cookie.
DWORD connect_sink(IUnknown* object, RecordingSink& sink);

}  // namespace probix::testing

// A property-change sink that records the DISPIDs it is told about, on the caller's stack. Shared
// by the Linux tests and the test programs under Wine, so it needs only the OLE headers.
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

// Connects `sink` to the object's IPropertyNotifySink connection point; returns the cookie (0 when
// the object has no such point).
inline DWORD connect_sink(IUnknown* object, RecordingSink& sink) {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(&container)))) {
    return 0;
  }
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  if (SUCCEEDED(container->FindConnectionPoint(IID_IPropertyNotifySink, &point))) {
    point->Advise(&sink, &cookie);
    point->Release();
  }
  container->Release();
  return cookie;
}

}  // namespace probix::testing

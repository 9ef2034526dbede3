// The container's side of an embedded object, for tests: saving and loading it through
// IPersistStreamInit, a property bag, sizing it through IOleObject, drawing it through
// IViewObject2, and a client site that records what the object asks of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "oleidl.h"

namespace probix::testing {

// Saves through IPersistStreamInit into a new memory stream; the bytes saved, or empty with *hr
// set to the failure.
std::vector<BYTE> save_stream(IUnknown* object, BOOL clear_dirty = TRUE, HRESULT* hr = nullptr);
HRESULT load_stream(IUnknown* object, const std::vector<BYTE>& bytes);
HRESULT init_new(IUnknown* object);
// IPersistStreamInit::IsDirty: true for S_OK.
bool is_dirty(IUnknown* object);

// IOleObject's extent in HIMETRIC, and set in pixels at 96 to the inch.
SIZEL extent(IUnknown* object);
HRESULT set_extent_pixels(IUnknown* object, LONG cx, LONG cy);

// IViewObject2::Draw of the content aspect into `bounds` of `hdc`.
HRESULT draw(IUnknown* object, HDC hdc, const RECT& bounds);

class RecordingSite : public IOleClientSite {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE SaveObject() override {
    ++saves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
    *ppmk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) override {
    *ppContainer = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override {
    ++layout_requests;
    return S_OK;
  }

  ULONG refs = 1;
  int saves = 0;
  int layout_requests = 0;
};

// Named properties in memory, as a container's form keeps them.
class MemoryPropertyBag : public IPropertyBag {
 public:
  ~MemoryPropertyBag();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                 IErrorLog* pErrorLog) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

  void set_i4(const std::string& name, LONG value);
  void set_text(const std::string& name, const std::string& value);
  bool has(const std::string& name) const;
  // The value as text (numbers in decimal); empty when absent.
  std::string text(const std::string& name) const;

  ULONG refs = 1;

 private:
  std::map<std::u16string, VARIANT> values_;
};

}  // namespace probix::testing

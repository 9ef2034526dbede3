#include "ole_container.h"

#include "probix/seam/stream.h"
#include "probix/seam/text.h"

namespace probix::testing {

namespace {

template <typename Interface>
Interface* query(IUnknown* object, REFIID iid) {
  void* out = nullptr;
  if (FAILED(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<Interface*>(out);
}

}  // namespace

std::vector<BYTE> save_stream(IUnknown* object, BOOL clear_dirty, HRESULT* hr) {
  std::vector<BYTE> bytes;
  auto* persist = query<IPersistStreamInit>(object, IID_IPersistStreamInit);
  IStream* stream = create_memory_stream();
  HRESULT result = persist ? persist->Save(stream, clear_dirty) : E_NOINTERFACE;
  if (SUCCEEDED(result)) bytes = stream_bytes(stream);
  if (hr) *hr = result;
  stream->Release();
  if (persist) persist->Release();
  return bytes;
}

HRESULT load_stream(IUnknown* object, const std::vector<BYTE>& bytes) {
  auto* persist = query<IPersistStreamInit>(object, IID_IPersistStreamInit);
  if (!persist) return E_NOINTERFACE;
  IStream* stream = create_memory_stream(bytes.data(), bytes.size());
  HRESULT hr = persist->Load(stream);
  stream->Release();
  persist->Release();
  return hr;
}

HRESULT init_new(IUnknown* object) {
  auto* persist = query<IPersistStreamInit>(object, IID_IPersistStreamInit);
  if (!persist) return E_NOINTERFACE;
  HRESULT hr = persist->InitNew();
  persist->Release();
  return hr;
}

bool is_dirty(IUnknown* object) {
  auto* persist = query<IPersistStreamInit>(object, IID_IPersistStreamInit);
  HRESULT hr = persist ? persist->IsDirty() : E_NOINTERFACE;
  if (persist) persist->Release();
  return hr == S_OK;
}

SIZEL extent(IUnknown* object) {
  SIZEL size{-1, -1};
  if (auto* ole = query<IOleObject>(object, IID_IOleObject)) {
    ole->GetExtent(DVASPECT_CONTENT, &size);
    ole->Release();
  }
  return size;
}

HRESULT set_extent_pixels(IUnknown* object, LONG cx, LONG cy) {
  auto* ole = query<IOleObject>(object, IID_IOleObject);
  if (!ole) return E_NOINTERFACE;
  // 2540 HIMETRIC to the inch, 96 pixels to the inch, rounded.
  SIZEL size{(cx * 2540 + 48) / 96, (cy * 2540 + 48) / 96};
  HRESULT hr = ole->SetExtent(DVASPECT_CONTENT, &size);
  ole->Release();
  return hr;
}

HRESULT draw(IUnknown* object, HDC hdc, const RECT& bounds) {
  auto* view = query<IViewObject2>(object, IID_IViewObject2);
  if (!view) return E_NOINTERFACE;
  RECTL rect{bounds.left, bounds.top, bounds.right, bounds.bottom};
  HRESULT hr =
      view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, hdc, &rect, nullptr, nullptr, 0);
  view->Release();
  return hr;
}

HRESULT RecordingSite::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
    *ppv = static_cast<IOleClientSite*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

MemoryPropertyBag::~MemoryPropertyBag() {
  for (auto& [name, value] : values_) VariantClear(&value);
}

HRESULT MemoryPropertyBag::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
    *ppv = static_cast<IPropertyBag*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT MemoryPropertyBag::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) {
  auto it = values_.find(pszPropName);
  if (it == values_.end()) return E_INVALIDARG;
  return VariantCopy(pVar, &it->second);
}

HRESULT MemoryPropertyBag::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
  VARIANT& slot = values_[pszPropName];
  VariantClear(&slot);
  return VariantCopy(&slot, pVar);
}

void MemoryPropertyBag::set_i4(const std::string& name, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  Write(ansi_to_utf16(name).c_str(), &v);
}

void MemoryPropertyBag::set_text(const std::string& name, const std::string& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = bstr_from_utf8(value);
  Write(ansi_to_utf16(name).c_str(), &v);
  VariantClear(&v);
}

bool MemoryPropertyBag::has(const std::string& name) const {
  return values_.count(ansi_to_utf16(name)) > 0;
}

std::string MemoryPropertyBag::text(const std::string& name) const {
  auto it = values_.find(ansi_to_utf16(name));
  if (it == values_.end()) return {};
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, &it->second, 0, VT_BSTR))) return {};
  std::string result = utf8_from_bstr(converted.bstrVal);
  VariantClear(&converted);
  return result;
}

}  // namespace probix::testing

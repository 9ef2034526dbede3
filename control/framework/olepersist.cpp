// COleControl's persistence: IPersistStreamInit, IPersistPropertyBag and IPersistStorage over
// DoPropExchange.
#include "afxctl.h"
#include "probix/seam/stream.h"
#include "propexchange.h"

// ---- The control's side -------------------------------------------------------------------------

void COleControl::DoPropExchange(CPropExchange*) {}

void COleControl::OnResetState() {
  afx::ResetPropExchange exchange;
  DoPropExchange(&exchange);
}

HRESULT COleControl::GetClassID(LPCLSID pclsid) {
  *pclsid = CLSID_NULL;
  return E_NOTIMPL;
}

HRESULT COleControl::LoadTransacted(CPropExchange& exchange) {
  assert(exchange.IsLoading());
  // What the control holds now, in the stream form, to put back if the load fails.
  IStream* saved = probix::create_memory_stream();
  if (!saved) return E_OUTOFMEMORY;
  afx::StreamPropExchange save(saved, FALSE);
  DoPropExchange(&save);
  if (!save.ok()) {
    saved->Release();
    return save.result();
  }
  const SIZEL extent = {m_cxExtent, m_cyExtent};
  const bool modified = m_bModified;

  DoPropExchange(&exchange);
  HRESULT hr = exchange.result();
  if (FAILED(hr)) {
    LARGE_INTEGER start{};
    saved->Seek(start, STREAM_SEEK_SET, nullptr);
    afx::StreamPropExchange restore(saved, TRUE);
    DoPropExchange(&restore);
    m_cxExtent = extent.cx;
    m_cyExtent = extent.cy;
    m_bModified = modified;
  } else {
    m_bModified = false;
  }
  saved->Release();
  return hr;
}

// ---- IPersistStreamInit -------------------------------------------------------------------------

HRESULT COleControl::XPersistStreamInit::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  return afx::guarded(self, [&] { return self.GetClassID(pClassID); });
}

HRESULT COleControl::XPersistStreamInit::IsDirty() {
  return afx::guarded(self, [&]() -> HRESULT { return self.m_bModified ? S_OK : S_FALSE; });
}

HRESULT COleControl::LoadFromStream(IStream* stream) {
  return afx::guarded([&] {
    afx::StreamPropExchange exchange(stream, TRUE);
    const HRESULT hr = LoadTransacted(exchange);
    if (SUCCEEDED(hr)) m_bStreamLoaded = true;
    return hr;
  });
}

HRESULT COleControl::InitNewState() {
  return afx::guarded([&] {
    OnResetState();
    m_bModified = false;
  });
}

// A stream may be loaded again (a container reloading its form); only InitNew after a load is
// refused, as the interface documents.
HRESULT COleControl::XPersistStreamInit::Load(LPSTREAM pStm) {
  if (!pStm) return E_POINTER;
  return afx::guarded(self, [&]() -> HRESULT { return self.LoadFromStream(pStm); });
}

HRESULT COleControl::XPersistStreamInit::Save(LPSTREAM pStm, BOOL fClearDirty) {
  if (!pStm) return E_POINTER;
  return afx::guarded(self, [&]() -> HRESULT {
    afx::StreamPropExchange exchange(pStm, FALSE);
    self.DoPropExchange(&exchange);
    if (FAILED(exchange.result())) return exchange.result();
    if (fClearDirty) self.m_bModified = false;
    return S_OK;
  });
}

HRESULT COleControl::XPersistStreamInit::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (!pCbSize) return E_POINTER;
  return afx::guarded(self, [&]() -> HRESULT {
    IStream* measure = probix::create_memory_stream();
    if (!measure) return E_OUTOFMEMORY;
    const HRESULT hr = afx::guarded([&] {
      afx::StreamPropExchange exchange(measure, FALSE);
      self.DoPropExchange(&exchange);
      HRESULT measured = exchange.result();
      STATSTG stat{};
      if (SUCCEEDED(measured)) measured = measure->Stat(&stat, STATFLAG_NONAME);
      if (SUCCEEDED(measured)) *pCbSize = stat.cbSize;
      return measured;
    });
    measure->Release();
    return hr;
  });
}

HRESULT COleControl::XPersistStreamInit::InitNew() {
  return afx::guarded(self, [&]() -> HRESULT {
    if (self.m_bStreamLoaded) return E_UNEXPECTED;
    return self.InitNewState();
  });
}

// ---- IPersistPropertyBag ------------------------------------------------------------------------

HRESULT COleControl::XPersistPropertyBag::GetClassID(CLSID* pClassID) {
  return self.m_xPersistStreamInit.GetClassID(pClassID);
}

HRESULT COleControl::XPersistPropertyBag::InitNew() {
  return afx::guarded(self, [&]() -> HRESULT { return self.InitNewState(); });
}

HRESULT COleControl::XPersistPropertyBag::Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) {
  if (!pPropBag) return E_POINTER;
  return afx::guarded(self, [&] {
    afx::PropertyBagExchange exchange(pPropBag, pErrorLog, TRUE);
    return self.LoadTransacted(exchange);
  });
}

// Every property is written, whether or not it differs from its default.
HRESULT COleControl::XPersistPropertyBag::Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL) {
  if (!pPropBag) return E_POINTER;
  return afx::guarded(self, [&]() -> HRESULT {
    afx::PropertyBagExchange exchange(pPropBag, nullptr, FALSE);
    self.DoPropExchange(&exchange);
    if (FAILED(exchange.result())) return exchange.result();
    if (fClearDirty) self.m_bModified = false;
    return S_OK;
  });
}

// ---- IPersistStorage ----------------------------------------------------------------------------

// The properties live in the storage's stream "Contents", in the same form IPersistStreamInit
// saves. The storage given by InitNew, Load or SaveCompleted is held until HandsOffStorage.
namespace {

constexpr OLECHAR kContentsStream[] = {'C', 'o', 'n', 't', 'e', 'n', 't', 's', 0};

}  // namespace

HRESULT COleControl::XPersistStorage::GetClassID(CLSID* pClassID) {
  return self.m_xPersistStreamInit.GetClassID(pClassID);
}

HRESULT COleControl::XPersistStorage::IsDirty() {
  return self.m_xPersistStreamInit.IsDirty();
}

HRESULT COleControl::XPersistStorage::InitNew(IStorage* pStg) {
  if (!pStg) return E_POINTER;
  return afx::guarded(self, [&]() -> HRESULT {
    if (self.m_storageState != StorageState::kUninitialized) return CO_E_ALREADYINITIALIZED;
    const HRESULT hr = self.InitNewState();
    if (FAILED(hr)) return hr;
    pStg->AddRef();
    self.m_pStorage = pStg;
    self.m_storageState = StorageState::kNormal;
    return S_OK;
  });
}

// A failed load leaves the object as it was, uninitialised and holding nothing.
HRESULT COleControl::XPersistStorage::Load(IStorage* pStg) {
  if (!pStg) return E_POINTER;
  return afx::guarded(self, [&]() -> HRESULT {
    if (self.m_storageState != StorageState::kUninitialized) return CO_E_ALREADYINITIALIZED;
    IStream* stream = nullptr;
    HRESULT hr =
        pStg->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr)) return hr;
    hr = self.LoadFromStream(stream);
    stream->Release();
    if (FAILED(hr)) return hr;
    pStg->AddRef();
    self.m_pStorage = pStg;
    self.m_storageState = StorageState::kNormal;
    return S_OK;
  });
}

// Saving into the storage the control holds (fSameAsLoad) counts as saving the control; a save
// into another storage does once SaveCompleted hands that storage over (a "Save As"). Until
// then the control is in NoScribble: it writes nothing into any storage on its own.
HRESULT COleControl::XPersistStorage::Save(IStorage* pStgSave, BOOL fSameAsLoad) {
  if (!pStgSave) return E_POINTER;
  return afx::guarded(self, [&]() -> HRESULT {
    if (self.m_storageState != StorageState::kNormal &&
        self.m_storageState != StorageState::kNoScribble) {
      return E_UNEXPECTED;
    }
    IStream* stream = nullptr;
    HRESULT hr = pStgSave->CreateStream(
        kContentsStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    hr = self.m_xPersistStreamInit.Save(stream, fSameAsLoad);
    stream->Release();
    if (FAILED(hr)) return hr;
    self.m_storageState = StorageState::kNoScribble;
    self.m_bSavedAs = !fSameAsLoad;
    return S_OK;
  });
}

HRESULT COleControl::XPersistStorage::SaveCompleted(IStorage* pStgNew) {
  return afx::guarded(self, [&]() -> HRESULT {
    switch (self.m_storageState) {
      case StorageState::kUninitialized:
      case StorageState::kNormal:
        return E_UNEXPECTED;
      case StorageState::kNoScribble:
        // A new storage after a save into another is the document saved as: it holds what the
        // control holds now.
        if (pStgNew && self.m_bSavedAs) self.m_bModified = false;
        break;
      case StorageState::kHandsOffAfterSave:
        if (!pStgNew) return E_INVALIDARG;
        self.m_bModified = false;  // the new storage holds what was saved last
        break;
      case StorageState::kHandsOffFromNormal:
        if (!pStgNew) return E_INVALIDARG;
        break;
    }
    if (pStgNew) {
      pStgNew->AddRef();
      if (self.m_pStorage) self.m_pStorage->Release();
      self.m_pStorage = pStgNew;
    }
    self.m_storageState = StorageState::kNormal;
    return S_OK;
  });
}

HRESULT COleControl::XPersistStorage::HandsOffStorage() {
  return afx::guarded(self, [&] {
    if (self.m_storageState == StorageState::kNormal) {
      self.m_storageState = StorageState::kHandsOffFromNormal;
    } else if (self.m_storageState == StorageState::kNoScribble) {
      self.m_storageState = StorageState::kHandsOffAfterSave;
    }
    if (IStorage* held = self.m_pStorage) {
      self.m_pStorage = nullptr;
      held->Release();
    }
  });
}

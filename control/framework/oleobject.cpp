// COleControl as an embedded object: its client site, its size, its status and its drawing.
#include "afxctl.h"

namespace {

// Both scale factors are fixed, so every conversion here assumes 96 pixels per inch whatever the
// device is; 2540 HIMETRIC units make one inch.
constexpr LONG kHimetricPerInch = 2540;
constexpr LONG kPixelsPerInch = 96;

// Computes value * numerator / denominator, rounded half away from zero, with the product in 64
// bits so it cannot overflow a LONG. For 10 pixels: 10 * 2540 = 25400, plus half of 96 (48) gives
// 25448, and 25448 / 96 = 265. For -10 the same steps run on 10 and the result is negated to -265.
LONG scale_rounded(LONG value, LONG numerator, LONG denominator) {
  LONGLONG product = static_cast<LONGLONG>(value) * numerator;
  LONGLONG half = denominator / 2;
  return static_cast<LONG>(product >= 0 ? (product + half) / denominator
                                        : -((-product + half) / denominator));
}

}  // namespace

// ---- The control's side -------------------------------------------------------------------------

LONG COleControl::PixelsToHimetric(LONG pixels) {
  return scale_rounded(pixels, kHimetricPerInch, kPixelsPerInch);
}

// For 265 HIMETRIC: 265 * 96 = 25440, plus 1270 gives 26710, and 26710 / 2540 = 10, so the 10
// pixels from the example above come back unchanged.
LONG COleControl::HimetricToPixels(LONG himetric) {
  return scale_rounded(himetric, kPixelsPerInch, kHimetricPerInch);
}

// Accepts every size. The modified flag is set only when a dimension actually changes, so setting
// the same extent again does not make the control dirty.
BOOL COleControl::OnSetExtent(LPSIZEL lpSizeL) {
  if (lpSizeL->cx != m_cxExtent || lpSizeL->cy != m_cyExtent) {
    m_cxExtent = lpSizeL->cx;
    m_cyExtent = lpSizeL->cy;
    SetModifiedFlag(TRUE);
  }
  return TRUE;
}

// OnSetExtent takes a non-const pointer, so it gets a local copy; the caller's SIZEL is never
// altered.
bool COleControl::ApplyExtent(const SIZEL& size) {
  SIZEL asked = size;
  return OnSetExtent(&asked) != FALSE;
}

// Sizes are given in pixels and stored in HIMETRIC. For example, 10 x 20 pixels become 265 x 529.
// Negative sizes are refused before anything changes.
BOOL COleControl::SetControlSize(int cx, int cy) {
  assert(OnOwnerThread());
  if (cx < 0 || cy < 0) return FALSE;
  const SIZEL before = {m_cxExtent, m_cyExtent};
  if (!ApplyExtent({PixelsToHimetric(cx), PixelsToHimetric(cy)})) return FALSE;
  // If rounding or OnSetExtent left the extent as it was, the container is not told, so no layout
  // or redraw is requested.
  if (before.cx == m_cxExtent && before.cy == m_cyExtent) return TRUE;
  // The container lays the control out again at its new size and redraws it.
  if (m_pClientSite) m_pClientSite->RequestNewObjectLayout();
  // The view sink is notified only if its advise covered the content aspect; -1 is the lindex
  // meaning the whole content.
  if (m_pViewAdviseSink && (m_dwViewAdviseAspects & DVASPECT_CONTENT)) {
    m_pViewAdviseSink->OnViewChange(DVASPECT_CONTENT, -1);
  }
  return TRUE;
}

void COleControl::GetControlSize(int* pcx, int* pcy) const {
  if (pcx) *pcx = HimetricToPixels(m_cxExtent);
  if (pcy) *pcy = HimetricToPixels(m_cyExtent);
}

// Reports no OLEMISC flags. IOleObject::GetMiscStatus returns this value for the content aspect
// only.
DWORD COleControl::GetMiscStatus() {
  return 0;
}

// Draws nothing. Every draw path passes the same rectangle as both the bounds and the area to
// draw.
void COleControl::OnDraw(CDC*, const CRect&, const CRect&) {}

// The old activation is torn down before the site changes. The new site is AddRef'd before the old
// one is released, so passing the current site again cannot free it in between. Passing null lets
// the site go.
void COleControl::SetClientSite(IOleClientSite* site) {
  if (site != m_pClientSite) DeactivateInPlace();  // the activation belongs to the old site
  if (site) site->AddRef();
  if (m_pClientSite) m_pClientSite->Release();
  m_pClientSite = site;
}

// ---- IOleObject ---------------------------------------------------------------------------------

HRESULT COleControl::XOleObject::SetClientSite(IOleClientSite* pClientSite) {
  return afx::guarded(self, [&] { self.SetClientSite(pClientSite); });
}

// The caller gets its own reference. If no site is held, it gets null and the call still succeeds.
HRESULT COleControl::XOleObject::GetClientSite(IOleClientSite** ppClientSite) {
  if (!ppClientSite) return E_POINTER;
  return afx::guarded(self, [&] {
    *ppClientSite = self.m_pClientSite;
    if (*ppClientSite) (*ppClientSite)->AddRef();
  });
}

// Host names are ignored.
HRESULT COleControl::XOleObject::SetHostNames(LPCOLESTR, LPCOLESTR) {
  return afx::guarded(self, [] {});
}

// Back to the loaded state: an active control deactivates (letting go of the in-place site and
// its windows), a modified control asks its site to save it first when told to, and the view's
// advise sink is let go. The client site stays until the container clears it.
HRESULT COleControl::XOleObject::Close(DWORD dwSaveOption) {
  return afx::guarded(self, [&] {
    self.DeactivateInPlace();
    // The site is asked to save only with OLECLOSE_SAVEIFDIRTY and a modified control; every other
    // save option saves nothing.
    if (dwSaveOption == OLECLOSE_SAVEIFDIRTY && self.m_bModified && self.m_pClientSite) {
      self.m_pClientSite->SaveObject();
    }
    // The field is cleared before Release, so any call the sink makes while being released finds
    // no sink.
    if (IAdviseSink* sink = self.m_pViewAdviseSink) {
      self.m_pViewAdviseSink = nullptr;
      sink->Release();
    }
  });
}

// Monikers, data transfer and IOleObject's own advise connections are not offered: the control
// has no linkable content and reports its changes through IViewObject and IPropertyNotifySink.
HRESULT COleControl::XOleObject::SetMoniker(DWORD, IMoniker*) {
  return E_NOTIMPL;
}

HRESULT COleControl::XOleObject::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}

HRESULT COleControl::XOleObject::InitFromData(IDataObject*, BOOL, DWORD) {
  return E_NOTIMPL;
}

HRESULT COleControl::XOleObject::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject) *ppDataObject = nullptr;
  return E_NOTIMPL;
}

// The activation verbs activate the control in its site (UI activation too for the primary
// verb and UIACTIVATE); SHOW also undoes a HIDE, and HIDE takes the control out of view while it
// stays active. The control has no property pages and no undo state.
HRESULT COleControl::XOleObject::DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG, HWND,
                                        LPCRECT) {
  return afx::guarded(self, [&]() -> HRESULT {
    // The active site is adopted only when the control has no client site; an existing site is
    // kept.
    if (!self.m_pClientSite && pActiveSite) self.SetClientSite(pActiveSite);
    switch (iVerb) {
      case OLEIVERB_PRIMARY:
      case OLEIVERB_UIACTIVATE:
        return self.ActivateInPlace(true);
      case OLEIVERB_INPLACEACTIVATE:
        return self.ActivateInPlace(false);
      case OLEIVERB_SHOW:
      case OLEIVERB_OPEN: {
        HRESULT hr = self.ActivateInPlace(false);
        if (FAILED(hr)) return hr;
        // Un-hiding updates the window or the windowless drawing to match. ShowObject is asked for
        // even when the control was not hidden.
        if (self.m_bHidden) {
          self.m_bHidden = false;
          self.UpdateInPlaceView();
        }
        if (self.m_pClientSite) self.m_pClientSite->ShowObject();
        return S_OK;
      }
      case OLEIVERB_HIDE:
        if (!self.m_bHidden) {
          // UI activation ends before the view is updated, so a hidden control never stays UI
          // active.
          self.m_bHidden = true;
          self.DeactivateUI();
          self.UpdateInPlaceView();
        }
        return S_OK;
      case OLEIVERB_DISCARDUNDOSTATE:
        return S_OK;
      case OLEIVERB_PROPERTIES:
        return E_NOTIMPL;
      default:
        // Unknown negative verbs fail with E_NOTIMPL. Unknown positive ones get
        // OLEOBJ_S_INVALIDVERB, which is a success code.
        return iVerb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
  });
}

// The verbs and the user type are those of the class's registration.
HRESULT COleControl::XOleObject::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  if (ppEnumOleVerb) *ppEnumOleVerb = nullptr;
  return OLE_S_USEREG;
}

// Nothing is cached from a source, so the object always counts as up to date.
HRESULT COleControl::XOleObject::Update() {
  return S_OK;
}
HRESULT COleControl::XOleObject::IsUpToDate() {
  return S_OK;
}

HRESULT COleControl::XOleObject::GetUserClassID(CLSID* pClsid) {
  if (!pClsid) return E_POINTER;
  // Forwards to the control's GetClassID, which by default yields CLSID_NULL with E_NOTIMPL.
  return afx::guarded(self, [&] { return self.GetClassID(pClsid); });
}

HRESULT COleControl::XOleObject::GetUserType(DWORD, LPOLESTR* pszUserType) {
  if (pszUserType) *pszUserType = nullptr;
  return OLE_S_USEREG;
}

// Only the content aspect is sized. Unlike SetControlSize, this neither requests a new layout nor
// notifies the view sink, because the size came from the container.
HRESULT COleControl::XOleObject::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (!psizel) return E_INVALIDARG;
  return afx::guarded(self, [&]() -> HRESULT {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (psizel->cx < 0 || psizel->cy < 0) return E_INVALIDARG;
    return self.ApplyExtent(*psizel) ? S_OK : E_FAIL;
  });
}

// Returns the stored HIMETRIC extent without any conversion.
HRESULT COleControl::XOleObject::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (!psizel) return E_INVALIDARG;
  return afx::guarded(self, [&]() -> HRESULT {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    psizel->cx = self.m_cxExtent;
    psizel->cy = self.m_cyExtent;
    return S_OK;
  });
}

HRESULT COleControl::XOleObject::Advise(IAdviseSink*, DWORD* pdwConnection) {
  if (pdwConnection) *pdwConnection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT COleControl::XOleObject::Unadvise(DWORD) {
  return OLE_E_NOCONNECTION;
}

HRESULT COleControl::XOleObject::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise) *ppenumAdvise = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// Any aspect other than content gets no flags, and the call still succeeds.
HRESULT COleControl::XOleObject::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
  if (!pdwStatus) return E_POINTER;
  return afx::guarded(self, [&]() -> HRESULT {
    *pdwStatus = 0;
    if (dwAspect != DVASPECT_CONTENT) return S_OK;
    *pdwStatus = self.GetMiscStatus();
    return S_OK;
  });
}

HRESULT COleControl::XOleObject::SetColorScheme(LOGPALETTE*) {
  return E_NOTIMPL;
}

// ---- IViewObject2 -------------------------------------------------------------------------------

HRESULT COleControl::XViewObject::Draw(DWORD dwDrawAspect, LONG lindex, void*, DVTARGETDEVICE*, HDC,
                                       HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL,
                                       BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  return afx::guarded(self, [&]() -> HRESULT {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (lindex != -1) return DV_E_LINDEX;
    if (!hdcDraw || !lprcBounds) return E_INVALIDARG;
    // An in-place active control that is hidden draws nothing but succeeds. A control that is not
    // in-place active draws whether shown or not. The target device and the continue callback are
    // ignored.
    if (self.IsInPlaceActive() && !self.IsShown()) return S_OK;
    CDC dc(hdcDraw);
    const CRect bounds(*lprcBounds);
    self.OnDraw(&dc, bounds, bounds);
    return S_OK;
  });
}

HRESULT COleControl::XViewObject::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                              LOGPALETTE** ppColorSet) {
  if (ppColorSet) *ppColorSet = nullptr;
  return S_FALSE;  // no particular colours
}

HRESULT COleControl::XViewObject::Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) {
  if (pdwFreeze) *pdwFreeze = 0;
  return E_NOTIMPL;
}

HRESULT COleControl::XViewObject::Unfreeze(DWORD) {
  return E_NOTIMPL;
}

// Replaces any earlier sink; a null sink clears it. The stored aspects decide whether
// SetControlSize notifies the sink, while the flags are only handed back by GetAdvise.
HRESULT COleControl::XViewObject::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) {
  return afx::guarded(self, [&] {
    if (pAdvSink) pAdvSink->AddRef();
    if (self.m_pViewAdviseSink) self.m_pViewAdviseSink->Release();
    self.m_pViewAdviseSink = pAdvSink;
    self.m_dwViewAdviseAspects = aspects;
    self.m_dwViewAdviseFlags = advf;
  });
}

// Null out-pointers are skipped, so a caller can ask for just one of the three values.
HRESULT COleControl::XViewObject::GetAdvise(DWORD* pAspects, DWORD* pAdvf,
                                            IAdviseSink** ppAdvSink) {
  return afx::guarded(self, [&] {
    if (pAspects) *pAspects = self.m_dwViewAdviseAspects;
    if (pAdvf) *pAdvf = self.m_dwViewAdviseFlags;
    if (ppAdvSink) {
      *ppAdvSink = self.m_pViewAdviseSink;
      if (*ppAdvSink) (*ppAdvSink)->AddRef();
    }
  });
}

// A null size pointer is rejected by the forwarded IOleObject::GetExtent with E_INVALIDARG, after
// the lindex check.
HRESULT COleControl::XViewObject::GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE*,
                                            LPSIZEL lpsizel) {
  if (lindex != -1) return DV_E_LINDEX;
  return self.m_xOleObject.GetExtent(dwDrawAspect, lpsizel);
}

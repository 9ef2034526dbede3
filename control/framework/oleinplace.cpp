// COleControl in a container's form: in-place activation (windowless through the site's device
// context, or in a child window of the site's window), the ambient properties it reads from its
// site, IOleControl, and the class information hosts look its events up in.
#include "afxctl.h"
#include "probix/dispatch_client.h"
#include "probix/seam/control_window.h"

namespace {

template <typename Interface>
void release(Interface*& pointer) {
  if (pointer) pointer->Release();
  pointer = nullptr;
}

}  // namespace

// ---- Ambient properties -------------------------------------------------------------------------

bool COleControl::GetAmbientProperty(DISPID dispid, VARIANT* pvarResult) {
  VariantInit(pvarResult);
  probix::client::Ref<IDispatch> ambient;
  if (!m_pClientSite || FAILED(m_pClientSite->QueryInterface(IID_IDispatch, ambient.put_void()))) {
    return false;
  }
  return SUCCEEDED(probix::client::get_property(ambient.get(), dispid, *pvarResult));
}

BOOL COleControl::AmbientUserMode() {
  VARIANT value;
  bool known = GetAmbientProperty(DISPID_AMBIENT_USERMODE, &value) &&
               SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BOOL));
  BOOL user_mode = !known || value.boolVal != VARIANT_FALSE;
  VariantClear(&value);
  return user_mode;
}

void COleControl::OnAmbientPropertyChange(DISPID) {}

void COleControl::OnFreezeEvents(BOOL) {}

// ---- Activation ---------------------------------------------------------------------------------

HRESULT COleControl::ActivateInPlace(bool ui_activate) {
  if (!m_pInPlaceSite) {
    if (!m_pClientSite) return E_UNEXPECTED;
    IOleInPlaceSite* site = nullptr;
    HRESULT hr =
        m_pClientSite->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site));
    if (FAILED(hr)) return hr;
    if (site->CanInPlaceActivate() != S_OK) {
      site->Release();
      return E_FAIL;
    }
    // Windowless where the site draws windowless objects; otherwise a window of the control's own.
    IOleInPlaceSiteWindowless* windowless = nullptr;
    if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteWindowless,
                                       reinterpret_cast<void**>(&windowless))) &&
        windowless->CanWindowlessActivate() != S_OK) {
      release(windowless);
    }
    IOleInPlaceSiteEx* site_ex = nullptr;
    site->QueryInterface(IID_IOleInPlaceSiteEx, reinterpret_cast<void**>(&site_ex));
    BOOL no_redraw = FALSE;
    hr = site_ex ? site_ex->OnInPlaceActivateEx(&no_redraw, windowless ? ACTIVATE_WINDOWLESS : 0)
                 : site->OnInPlaceActivate();
    m_bActivatedEx = site_ex != nullptr;
    release(site_ex);
    if (FAILED(hr)) {
      release(windowless);
      site->Release();
      return hr;
    }
    m_pInPlaceSite = site;
    m_pInPlaceSiteWndless = windowless;

    OLEINPLACEFRAMEINFO frame_info{};
    frame_info.cb = sizeof frame_info;
    RECT clip;
    hr = site->GetWindowContext(&m_pInPlaceFrame, &m_pInPlaceDoc, &m_rcPos, &clip, &frame_info);
    HWND parent = nullptr;
    if (SUCCEEDED(hr) && !windowless && SUCCEEDED(site->GetWindow(&parent))) {
      m_hWnd = probix::create_control_window(parent, m_rcPos, IsShown(), &PaintWindow, this);
    }
    if (FAILED(hr) || (!windowless && !m_hWnd)) {
      DeactivateInPlace();
      return FAILED(hr) ? hr : E_FAIL;
    }
    if (windowless && IsShown()) DrawThroughSite();
  }
  assert(!m_pInPlaceSiteWndless || !m_hWnd);  // windowless, or in a window of its own
  if (ui_activate && !m_bUIActive) {
    m_bUIActive = true;
    m_pInPlaceSite->OnUIActivate();
    if (m_pInPlaceFrame) m_pInPlaceFrame->SetActiveObject(&m_xOleInPlaceActiveObject, nullptr);
    if (m_pInPlaceDoc) m_pInPlaceDoc->SetActiveObject(&m_xOleInPlaceActiveObject, nullptr);
  }
  return S_OK;
}

void COleControl::DeactivateUI() {
  if (!m_bUIActive) return;
  assert(m_pInPlaceSite);  // UI active only while active in place
  m_bUIActive = false;
  if (m_pInPlaceFrame) m_pInPlaceFrame->SetActiveObject(nullptr, nullptr);
  if (m_pInPlaceDoc) m_pInPlaceDoc->SetActiveObject(nullptr, nullptr);
  m_pInPlaceSite->OnUIDeactivate(FALSE);
}

// Lets go of every interface the site gave for the activation.
void COleControl::DeactivateInPlace() {
  if (!m_pInPlaceSite) return;
  DeactivateUI();
  if (m_hWnd) probix::destroy_control_window(m_hWnd);
  m_hWnd = nullptr;
  IOleInPlaceSiteEx* site_ex = nullptr;
  if (m_bActivatedEx && SUCCEEDED(m_pInPlaceSite->QueryInterface(
                            IID_IOleInPlaceSiteEx, reinterpret_cast<void**>(&site_ex)))) {
    site_ex->OnInPlaceDeactivateEx(TRUE);
    site_ex->Release();
  } else {
    m_pInPlaceSite->OnInPlaceDeactivate();
  }
  release(m_pInPlaceFrame);
  release(m_pInPlaceDoc);
  release(m_pInPlaceSiteWndless);
  release(m_pInPlaceSite);
}

void COleControl::UpdateInPlaceView() {
  if (m_hWnd) {
    probix::show_control_window(m_hWnd, IsShown());
  } else if (m_pInPlaceSiteWndless) {
    if (IsShown()) {
      DrawThroughSite();
    } else {
      m_pInPlaceSiteWndless->InvalidateRect(&m_rcPos, TRUE);  // the site paints what is beneath
    }
  }
}

void COleControl::DrawThroughSite() {
  assert(m_pInPlaceSiteWndless);
  HDC hdc = nullptr;
  if (m_pInPlaceSiteWndless->GetDC(&m_rcPos, 0, &hdc) != S_OK || !hdc) {
    // A site that lends no device context paints the control itself at its next paint.
    m_pInPlaceSiteWndless->InvalidateRect(&m_rcPos, FALSE);
    return;
  }
  CDC dc(hdc);
  const CRect bounds(m_rcPos);
  // The site's device context goes back whatever happened.
  static_cast<void>(afx::guarded([&] { OnDraw(&dc, bounds, bounds); }));
  m_pInPlaceSiteWndless->ReleaseDC(hdc);
}

void COleControl::PaintWindow(void* control, HDC hdc, const RECT& client) {
  auto* self = static_cast<COleControl*>(control);
  assert(self->OnOwnerThread());  // a window's procedure runs on the thread that made it
  // Nothing leaves a window procedure as an exception.
  static_cast<void>(afx::guarded([&] {
    if (!self->IsShown()) return;
    CDC dc(hdc);
    const CRect bounds(client);
    self->OnDraw(&dc, bounds, bounds);
  }));
}

// ---- IOleInPlaceObject --------------------------------------------------------------------------

// A windowless control has no window to give.
HRESULT COleControl::XOleInPlaceObject::GetWindow(HWND* phwnd) {
  if (!phwnd) return E_POINTER;
  *phwnd = nullptr;
  return afx::guarded(self, [&]() -> HRESULT {
    if (!self.m_hWnd) return E_FAIL;
    *phwnd = self.m_hWnd;
    return S_OK;
  });
}

HRESULT COleControl::XOleInPlaceObject::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

HRESULT COleControl::XOleInPlaceObject::InPlaceDeactivate() {
  return afx::guarded(self, [&] { self.DeactivateInPlace(); });
}

HRESULT COleControl::XOleInPlaceObject::UIDeactivate() {
  return afx::guarded(self, [&] { self.DeactivateUI(); });
}

// Moves the control: its window, or (windowless) its drawing from the old place to the new.
HRESULT COleControl::XOleInPlaceObject::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
  if (!lprcPosRect) return E_INVALIDARG;
  return afx::guarded(self, [&]() -> HRESULT {
    if (!self.m_pInPlaceSite) return OLE_E_NOT_INPLACEACTIVE;
    const RECT old = self.m_rcPos;
    self.m_rcPos = *lprcPosRect;
    if (self.m_hWnd) {
      probix::place_control_window(self.m_hWnd, self.m_rcPos);
    } else if (self.IsShown()) {
      assert(self.m_pInPlaceSiteWndless);  // active without a window: windowless
      self.m_pInPlaceSiteWndless->InvalidateRect(&old, TRUE);
      self.DrawThroughSite();
    }
    return S_OK;
  });
}

HRESULT COleControl::XOleInPlaceObject::ReactivateAndUndo() {
  return E_NOTIMPL;
}

// The control takes no input: every message is left to the site's default handling.
HRESULT COleControl::XOleInPlaceObject::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* plResult) {
  if (plResult) *plResult = 0;
  return S_FALSE;
}

HRESULT COleControl::XOleInPlaceObject::GetDropTarget(IDropTarget** ppDropTarget) {
  if (ppDropTarget) *ppDropTarget = nullptr;
  return E_NOTIMPL;
}

// ---- IOleInPlaceActiveObject --------------------------------------------------------------------

HRESULT COleControl::XOleInPlaceActiveObject::GetWindow(HWND* phwnd) {
  return self.m_xOleInPlaceObject.GetWindow(phwnd);
}

HRESULT COleControl::XOleInPlaceActiveObject::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

// The control has no accelerators, menus or borders of its own.
HRESULT COleControl::XOleInPlaceActiveObject::TranslateAccelerator(LPMSG) {
  return S_FALSE;
}
HRESULT COleControl::XOleInPlaceActiveObject::OnFrameWindowActivate(BOOL) {
  return S_OK;
}
HRESULT COleControl::XOleInPlaceActiveObject::OnDocWindowActivate(BOOL) {
  return S_OK;
}
HRESULT COleControl::XOleInPlaceActiveObject::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
  return S_OK;
}
HRESULT COleControl::XOleInPlaceActiveObject::EnableModeless(BOOL) {
  return S_OK;
}

// ---- IOleControl --------------------------------------------------------------------------------

// No mnemonics, and neither Return nor Escape is taken from the container.
HRESULT COleControl::XOleControl::GetControlInfo(CONTROLINFO* pCI) {
  if (!pCI) return E_POINTER;
  return afx::guarded(self, [&] {
    pCI->hAccel = nullptr;
    pCI->cAccel = 0;
    pCI->dwFlags = 0;
  });
}

HRESULT COleControl::XOleControl::OnMnemonic(MSG* pMsg) {
  if (!pMsg) return E_POINTER;
  return afx::guarded(self, [] {});
}

// Whether the control shows is the container's choice, whatever its ambient properties say: a
// running form hides a control that is invisible at run time through its status flags.
HRESULT COleControl::XOleControl::OnAmbientPropertyChange(DISPID dispID) {
  return afx::guarded(self, [&] { self.OnAmbientPropertyChange(dispID); });
}

// Freezes nest: events flow again once every freeze is matched by a thaw.
HRESULT COleControl::XOleControl::FreezeEvents(BOOL bFreeze) {
  return afx::guarded(self, [&] {
    if (bFreeze) {
      ++self.m_cEventsFrozen;
    } else if (self.m_cEventsFrozen > 0) {
      --self.m_cEventsFrozen;
    }
    self.OnFreezeEvents(bFreeze);
  });
}

// ---- IProvideClassInfo2 -------------------------------------------------------------------------

// The class's description in the library that describes its dispatch interface.
HRESULT COleControl::XProvideClassInfo::GetClassInfo(ITypeInfo** ppTI) {
  if (!ppTI) return E_POINTER;
  *ppTI = nullptr;
  return afx::guarded(self, [&]() -> HRESULT {
    CLSID clsid;
    ITypeInfo* primary = nullptr;
    HRESULT hr = self.GetClassID(&clsid);
    if (SUCCEEDED(hr)) hr = self.GetTypeInfoImpl(LOCALE_NEUTRAL, &primary);
    if (FAILED(hr)) return hr;
    ITypeLib* library = nullptr;
    UINT index = 0;
    hr = primary->GetContainingTypeLib(&library, &index);
    primary->Release();
    if (FAILED(hr)) return hr;
    hr = library->GetTypeInfoOfGuid(clsid, ppTI);
    library->Release();
    return hr;
  });
}

HRESULT COleControl::XProvideClassInfo::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  *pGUID = GUID_NULL;
  return afx::guarded(self, [&]() -> HRESULT {
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !self.m_piidEvents) return E_INVALIDARG;
    *pGUID = *self.m_piidEvents;
    return S_OK;
  });
}

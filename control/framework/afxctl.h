// COleControl: the base of an OLE control. It answers IDispatch through the derived class's
// dispatch map, offers connection points for property-change notification and for the control's
// events, and keeps the modified flag. A container saves and loads it through IPersistStreamInit,
// IPersistPropertyBag or IPersistStorage, sites and sizes it through IOleObject, activates it in
// place (windowless where the site allows, otherwise in a child window of the site's window),
// tells it of ambient changes through IOleControl and has it drawn through IViewObject2; the
// control takes part through DoPropExchange, OnResetState, OnSetExtent, OnDraw, GetMiscStatus and
// OnAmbientPropertyChange.
//
// A control object belongs to the thread that created it: a call through any of its interfaces
// from another thread is refused with RPC_E_WRONG_THREAD, so handlers never overlap.
#pragma once

#include <cassert>
#include <thread>
#include <vector>

#include "afxcom.h"
#include "afxdisp.h"
#include "afxwin.h"
#include "probix/com_object.h"
#include "objidl.h"
#include "oleidl.h"
#include "olectl.h"

// ---- Property exchange -------------------------------------------------------------------------

// Carries a control's persistent properties to or from the container's storage, or resets them.
// A reset counts as loading. A load reads each property into a temporary and hands it to the
// control only once it is read whole; after the first failure nothing more is read or written.
class CPropExchange {
 public:
  virtual ~CPropExchange() = default;

  BOOL IsLoading() const { return m_bLoading; }
  // True while no read or write has failed.
  bool ok() const { return SUCCEEDED(m_hr); }
  HRESULT result() const { return m_hr; }

  // Exchanges the property `name` of type vtProp (VT_I2: SHORT, VT_UI2: USHORT, VT_BSTR: CString)
  // at pvProp; on load a property the storage does not hold takes *pvDefault, or is left as it
  // is without one. False when the exchange failed.
  virtual BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp,
                            const void* pvDefault = nullptr) = 0;

 protected:
  explicit CPropExchange(BOOL bLoading) : m_bLoading(bLoading) {}
  BOOL m_bLoading;
  HRESULT m_hr = S_OK;
};

BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, SHORT& sValue);
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, SHORT& sValue, SHORT sDefault);
BOOL PX_UShort(CPropExchange* pPX, LPCSTR pszPropName, USHORT& usValue);
BOOL PX_UShort(CPropExchange* pPX, LPCSTR pszPropName, USHORT& usValue, USHORT usDefault);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue,
               const CString& strDefault);

// ---- Pictures ----------------------------------------------------------------------------------

// A picture made from a bitmap, drawn stretched into a rectangle of a device context.
class CPictureHolder {
 public:
  CPictureHolder() = default;
  ~CPictureHolder();
  CPictureHolder(const CPictureHolder&) = delete;
  CPictureHolder& operator=(const CPictureHolder&) = delete;

  // The picture of `hbm`; with bTransferOwnership the holder deletes the bitmap, otherwise the
  // caller keeps it and must keep it until the picture is no longer drawn.
  BOOL CreateFromBitmap(HBITMAP hbm, HPALETTE hpal = nullptr, BOOL bTransferOwnership = FALSE);
  // Draws the picture into rcRender; rcWBounds is the frame the rectangle is given in.
  void Render(CDC* pDC, const CRect& rcRender, const CRect& rcWBounds);

 private:
  HBITMAP m_hBitmap = nullptr;
  BOOL m_bOwned = FALSE;
};

class COleControl;

// A connection point of a control: the sinks advised for one interface. It lives inside its
// control and shares the control's reference count, but is an object of its own: its
// QueryInterface answers IUnknown and IConnectionPoint with itself.
class CConnectionPoint : public afx::NestedInterface<COleControl, IConnectionPoint> {
 public:
  CConnectionPoint(COleControl& owner, const IID* iid) : NestedInterface(owner), iid_(iid) {}
  ~CConnectionPoint();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

  const IID* iid() const { return iid_; }
  void set_iid(const IID* iid) { iid_ = iid; }
  const std::vector<CONNECTDATA>& connections() const { return sinks_; }

 private:
  const IID* iid_;
  std::vector<CONNECTDATA> sinks_;  // each holds one reference to its sink
  DWORD next_cookie_ = 1;
};

class COleControl : public CCmdTarget,
                    public probix::RefCounted<COleControl, probix::Lifetime::kHeap, IDispatch,
                                              IConnectionPointContainer> {
 public:
  COleControl();
  ~COleControl() override;
  COleControl(const COleControl&) = delete;
  COleControl& operator=(const COleControl&) = delete;

  static const CRuntimeClass classCOleControl;
  const CRuntimeClass* GetRuntimeClass() const override;

  // IUnknown. A new control holds one reference, its creator's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

  // IDispatch.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // IConnectionPointContainer.
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // Names the control's dispatch interface and event interface.
  void InitializeIIDs(const IID* piidPrimary, const IID* piidEvents);

  void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified != FALSE; }
  BOOL IsModified() const { return m_bModified ? TRUE : FALSE; }

  // Tells every connected IPropertyNotifySink that the property `dispid` changed.
  void BoundPropertyChanged(DISPID dispid);

  // The put function of a read-only property: refuses with CTL_E_SETNOTSUPPORTED.
  [[noreturn]] void SetNotSupported();
  [[noreturn]] void ThrowError(SCODE sc, const char* description);

  // Type information; a control with a type library overrides these.
  virtual UINT GetTypeInfoCountImpl() { return 0; }
  virtual HRESULT GetTypeInfoImpl(LCID, ITypeInfo** ppTInfo) {
    *ppTInfo = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // True on the thread that created the object.
  bool OnOwnerThread() const { return std::this_thread::get_id() == m_owner_thread; }

  // ---- Persistence ------------------------------------------------------------------------
  // Exchanges the control's persistent properties; the framework runs it to save, load and reset.
  virtual void DoPropExchange(CPropExchange* pPX);
  // Sets every persistent property to its default: DoPropExchange in reset mode.
  virtual void OnResetState();
  // The control's class, for IPersist::GetClassID and IOleObject::GetUserClassID.
  virtual HRESULT GetClassID(LPCLSID pclsid);

  // ---- Size, status and drawing -------------------------------------------------------------
  // Takes a new size (HIMETRIC); the framework counts a changed size as a change of state and
  // marks the control modified. False refuses the size.
  virtual BOOL OnSetExtent(LPSIZEL lpSizeL);
  // Asks for a size in pixels, as if the container had set it, and tells the container.
  BOOL SetControlSize(int cx, int cy);
  void GetControlSize(int* pcx, int* pcy) const;
  // The OLEMISC_ flags of the control's content aspect.
  virtual DWORD GetMiscStatus();
  // Draws the control into rcBounds of the container's device context.
  virtual void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid);

  // ---- In-place activation and ambient properties -------------------------------------------
  // True while the control is active in place (windowless or in a window of its own).
  bool IsInPlaceActive() const { return m_pInPlaceSite != nullptr; }
  bool IsWindowless() const { return m_pInPlaceSiteWndless != nullptr; }
  // False while the container has hidden it (OLEIVERB_HIDE); an active control that is not shown
  // draws nothing. Design mode or run mode makes no difference: the control draws whenever the
  // container asks, and containers hide a control invisible at run time themselves.
  bool IsShown() const { return !m_bHidden; }
  // Reads an ambient property from the client site's IDispatch into *pvarResult (which the
  // caller clears); false when the site has no such property.
  bool GetAmbientProperty(DISPID dispid, VARIANT* pvarResult);
  // The ambient UserMode: true in a running form, false in a designer; true when not offered.
  BOOL AmbientUserMode();
  // Told by the container that an ambient property changed (DISPID_UNKNOWN: perhaps several).
  virtual void OnAmbientPropertyChange(DISPID dispid);
  // Told when the container stops (TRUE) or resumes (FALSE) taking the control's events.
  virtual void OnFreezeEvents(BOOL bFreeze);
  bool AreEventsFrozen() const { return m_cEventsFrozen > 0; }

  // Conversions at 96 pixels to the inch, rounded to the nearest unit.
  static LONG PixelsToHimetric(LONG pixels);
  static LONG HimetricToPixels(LONG himetric);

 protected:
  virtual const DispatchMap& GetDispatchMap() const = 0;
  // The interfaces this object offers beyond those of COleControl; null when none matches.
  virtual void* GetInterfaceHook(REFIID riid);

  // The connected property-notification sinks and event sinks.
  CConnectionPoint m_xPropNotify;
  CConnectionPoint m_xEventConnPt;

  // The interfaces a container persists, sites, sizes and draws the control through. Each shares
  // the control's reference count and is answered on the control's thread only.
  class XPersistStreamInit : public afx::NestedInterface<COleControl, IPersistStreamInit> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM pStm) override;
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM pStm, BOOL fClearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
  };

  class XPersistPropertyBag : public afx::NestedInterface<COleControl, IPersistPropertyBag> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* pPropBag, BOOL fClearDirty,
                                   BOOL fSaveAllProperties) override;
  };

  class XOleObject : public afx::NestedInterface<COleControl, IOleObject> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp,
                                           LPCOLESTR szContainerObj) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                         IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation,
                                           DWORD dwReserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved,
                                               IDataObject** ppDataObject) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite,
                                     LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) override;
  };

  class XViewObject : public afx::NestedInterface<COleControl, IViewObject2> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                   DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
                                   LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                                   BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
                                   ULONG_PTR dwContinue) override;
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                          DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                          LOGPALETTE** ppColorSet) override;
    HRESULT STDMETHODCALLTYPE Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                     DWORD* pdwFreeze) override;
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD dwFreeze) override;
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* pAspects, DWORD* pAdvf,
                                        IAdviseSink** ppAdvSink) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                        LPSIZEL lpsizel) override;
  };

  class XPersistStorage : public afx::NestedInterface<COleControl, IPersistStorage> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) override;
    HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) override;
    HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) override;
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override;
  };

  // IOleInPlaceObject, windowless or not.
  class XOleInPlaceObject : public afx::NestedInterface<COleControl, IOleInPlaceObjectWindowless> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
    HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                              LRESULT* plResult) override;
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** ppDropTarget) override;
  };

  class XOleInPlaceActiveObject
      : public afx::NestedInterface<COleControl, IOleInPlaceActiveObject> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                           BOOL fFrameWindow) override;
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) override;
  };

  class XOleControl : public afx::NestedInterface<COleControl, IOleControl> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) override;
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) override;
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) override;
  };

  class XProvideClassInfo : public afx::NestedInterface<COleControl, IProvideClassInfo2> {
   public:
    using NestedInterface::NestedInterface;
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;
  };

  XPersistStreamInit m_xPersistStreamInit{*this};
  XPersistPropertyBag m_xPersistPropertyBag{*this};
  XPersistStorage m_xPersistStorage{*this};
  XOleObject m_xOleObject{*this};
  XViewObject m_xViewObject{*this};
  XOleInPlaceObject m_xOleInPlaceObject{*this};
  XOleInPlaceActiveObject m_xOleInPlaceActiveObject{*this};
  XOleControl m_xOleControl{*this};
  XProvideClassInfo m_xProvideClassInfo{*this};

 private:
  // Runs `exchange` in load mode; when it fails, puts back every property, the size and the
  // modified flag as they were before, and returns the failure.
  HRESULT LoadTransacted(CPropExchange& exchange);
  // Loads the stream form, all or nothing; the object then counts as loaded from a stream.
  HRESULT LoadFromStream(IStream* stream);
  // Resets every property to its default and clears the modified flag: a new control.
  HRESULT InitNewState();
  // Takes a size (HIMETRIC) through OnSetExtent; true when it was taken.
  bool ApplyExtent(const SIZEL& size);
  void SetClientSite(IOleClientSite* site);

  // In place: activates (and UI-activates) in the client site, or answers why not.
  HRESULT ActivateInPlace(bool ui_activate);
  void DeactivateUI();
  void DeactivateInPlace();
  // Shows or hides the active control as IsShown says: its window, or its drawing in the site.
  void UpdateInPlaceView();
  // A windowless control draws itself through the site's device context.
  void DrawThroughSite();
  static void PaintWindow(void* control, HDC hdc, const RECT& client);

  LONG m_cxExtent = 0;  // HIMETRIC
  LONG m_cyExtent = 0;
  IOleClientSite* m_pClientSite = nullptr;
  IAdviseSink* m_pViewAdviseSink = nullptr;
  DWORD m_dwViewAdviseAspects = 0;
  DWORD m_dwViewAdviseFlags = 0;

  // In-place state: the site while active (and its windowless face), the frame and document
  // windows it gave, the control's own window when not windowless, and its place in the site.
  IOleInPlaceSite* m_pInPlaceSite = nullptr;
  IOleInPlaceSiteWindowless* m_pInPlaceSiteWndless = nullptr;
  IOleInPlaceFrame* m_pInPlaceFrame = nullptr;
  IOleInPlaceUIWindow* m_pInPlaceDoc = nullptr;
  HWND m_hWnd = nullptr;
  RECT m_rcPos = {0, 0, 0, 0};
  bool m_bActivatedEx = false;
  bool m_bUIActive = false;
  bool m_bHidden = false;
  ULONG m_cEventsFrozen = 0;

  const DispatchEntry* FindEntry(DISPID dispid) const;
  // One call of a member, inside Invoke's boundary: it may throw.
  HRESULT InvokeEntry(const DispatchEntry& entry, WORD flags, DISPPARAMS& params, VARIANT* result,
                      UINT* arg_error);

  // The storage protocol of IPersistStorage as OLE documents it: initialised once (InitNew or
  // Load), NoScribble from a Save until SaveCompleted, hands off (no storage held, no Save) from
  // HandsOffStorage until SaveCompleted gives a storage back.
  enum class StorageState {
    kUninitialized,
    kNormal,
    kNoScribble,
    kHandsOffFromNormal,
    kHandsOffAfterSave
  };
  StorageState m_storageState = StorageState::kUninitialized;
  IStorage* m_pStorage = nullptr;  // held in the normal and NoScribble states
  bool m_bSavedAs = false;         // the last Save went into another storage (fSameAsLoad FALSE)
  // IPersistStreamInit::InitNew is refused once the object was loaded from a stream.
  bool m_bStreamLoaded = false;

  const IID* m_piidPrimary = nullptr;
  const IID* m_piidEvents = nullptr;
  bool m_bModified = false;
  std::thread::id m_owner_thread;
};

// Counts the objects of the module, for DllCanUnloadNow.
void AfxOleLockApp();
void AfxOleUnlockApp();
LONG AfxOleObjectCount();

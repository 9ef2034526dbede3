// OLE embedding: the client site a container gives an object, the object's IOleObject, the
// view interfaces through which a container has an object drawn and learns its size, and the
// interfaces of in-place activation (the object's and its site's).
#pragma once

#include "objidl.h"
#include "wingdi.h"
#include "winuser.h"

// Forward declarations are enough here because the interfaces below use these types only through
// pointers, so this header does not need their definitions.
struct IMoniker;
struct IOleContainer;
struct IDataObject;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
// FORMATETC and STGMEDIUM appear only as pointer parameters of IAdviseSink::OnDataChange, so an
// incomplete type is enough for them here.
struct FORMATETC;
struct STGMEDIUM;

// Drawing aspects.
#define DVASPECT_CONTENT 1
// Each aspect is a separate bit, so aspects combine with bitwise OR where a parameter takes
// several, such as the aspects mask of IViewObject::SetAdvise: DVASPECT_CONTENT | DVASPECT_ICON is
// 5.
#define DVASPECT_THUMBNAIL 2
#define DVASPECT_ICON 4
#define DVASPECT_DOCPRINT 8

// IOleObject::Close options.
#define OLECLOSE_SAVEIFDIRTY 0
// These are the values IOleObject::Close takes as dwSaveOption.
#define OLECLOSE_NOSAVE 1
#define OLECLOSE_PROMPTSAVE 2

// Standard verbs.
#define OLEIVERB_PRIMARY 0L
// The standard verbs other than the primary one are negative, which leaves zero and above for
// verbs an object numbers itself; DoVerb takes either kind as its LONG iVerb.
#define OLEIVERB_SHOW (-1L)
#define OLEIVERB_OPEN (-2L)
#define OLEIVERB_HIDE (-3L)
#define OLEIVERB_UIACTIVATE (-4L)
#define OLEIVERB_INPLACEACTIVATE (-5L)
#define OLEIVERB_DISCARDUNDOSTATE (-6L)
#define OLEIVERB_PROPERTIES (-7L)

// These are the forms of name that IOleObject::GetUserType takes as dwFormOfType.
#define USERCLASSTYPE_FULL 1
#define USERCLASSTYPE_SHORT 2
#define USERCLASSTYPE_APPNAME 3

// Each failure literal has a u suffix so that it fits an unsigned type, and the cast turns it into
// the negative HRESULT that FAILED tests for; codes without the top bit, such as this one, are
// successes that carry extra information.
#define OLE_S_USEREG static_cast<HRESULT>(0x00040000L)
#define OLE_E_ADVISENOTSUPPORTED static_cast<HRESULT>(0x80040003u)
#define OLE_E_NOCONNECTION static_cast<HRESULT>(0x80040004u)
#define OLE_E_BLANK static_cast<HRESULT>(0x80040007u)
#define OLE_E_NOTRUNNING static_cast<HRESULT>(0x80040005u)
#define DV_E_LINDEX static_cast<HRESULT>(0x80040068u)
#define DV_E_DVASPECT static_cast<HRESULT>(0x8004006Bu)
#define VIEW_E_DRAW static_cast<HRESULT>(0x80040140u)
#define OLEOBJ_E_NOVERBS static_cast<HRESULT>(0x80040180u)
// This code and the one below lack the top bit, so SUCCEEDED holds for them; a caller of DoVerb
// that must tell them from S_OK has to compare the value itself.
#define OLEOBJ_S_INVALIDVERB static_cast<HRESULT>(0x00040180L)
#define OLEOBJ_S_CANNOT_DOVERB_NOW static_cast<HRESULT>(0x00040181L)
#define OLE_E_NOT_INPLACEACTIVE static_cast<HRESULT>(0x80040010u)
#define OLE_E_CANT_BINDTOSOURCE static_cast<HRESULT>(0x8004000Au)

// This is a variable-length record: tdSize counts all of it, and the four offsets locate names
// inside its trailing data, so sizeof(DVTARGETDEVICE) is not its size and copying it by assignment
// keeps only the first byte of tdData.
struct DVTARGETDEVICE {
  DWORD tdSize;
  WORD tdDriverNameOffset;
  WORD tdDeviceNameOffset;
  WORD tdPortNameOffset;
  WORD tdExtDevmodeOffset;
  BYTE tdData[1];
};

// The notifications return void, so a sink cannot report a failure back to the object that calls
// it.
struct IAdviseSink : IUnknown {
  virtual void STDMETHODCALLTYPE OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) = 0;
  virtual void STDMETHODCALLTYPE OnViewChange(DWORD dwAspect, LONG lindex) = 0;
  virtual void STDMETHODCALLTYPE OnRename(IMoniker* pmk) = 0;
  virtual void STDMETHODCALLTYPE OnSave() = 0;
  virtual void STDMETHODCALLTYPE OnClose() = 0;

 protected:
  // The protected destructor on each interface makes deleting through an interface pointer
  // ill-formed, which leaves the object's lifetime to IUnknown's reference count.
  ~IAdviseSink() = default;
};

// This is the container's side of embedding, which the object receives through
// IOleObject::SetClientSite; DoVerb can also name an active site for a single call.
struct IOleClientSite : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                               IMoniker** ppmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL fShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};
using LPOLECLIENTSITE = IOleClientSite*;

struct IOleObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp,
                                                 LPCOLESTR szContainerObj) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                               IMoniker** ppmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation,
                                                 DWORD dwReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved,
                                                     IDataObject** ppDataObject) = 0;
  // iVerb takes a standard OLEIVERB_ value or one of the object's own verbs; lindex is the same
  // view index that IViewObject's methods take.
  virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite,
                                           LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
  // Sizes in HIMETRIC units (0.01 mm).
  virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  // Sizes use the same HIMETRIC units as SetExtent: a one-inch square is 2540 by 2540, since 25.4
  // mm at 0.01 mm per unit gives 2540.
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  // The DWORD written to pdwConnection is the token that Unadvise later takes to drop this same
  // sink.
  virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) = 0;

 protected:
  ~IOleObject() = default;
};
using LPOLEOBJECT = IOleObject*;

// This is the drawing side of an object, apart from IOleObject; each call names an aspect and a
// view index, and Draw also takes the HDC to draw into.
struct IViewObject : IUnknown {
  // pfnContinue, when given, is a callback the object can call during drawing, passing back
  // dwContinue, to learn whether to go on.
  virtual HRESULT STDMETHODCALLTYPE Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                         DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
                                         LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                                         BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
                                         ULONG_PTR dwContinue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                                DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                                LOGPALETTE** ppColorSet) = 0;
  // Freeze writes a DWORD to pdwFreeze that Unfreeze later takes, the same token pattern as Advise
  // and Unadvise.
  virtual HRESULT STDMETHODCALLTYPE Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                           DWORD* pdwFreeze) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unfreeze(DWORD dwFreeze) = 0;
  // SetAdvise and GetAdvise take and give a single sink with its aspect mask and flags and no
  // connection token, unlike IOleObject::Advise.
  virtual HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* pAspects, DWORD* pAdvf,
                                              IAdviseSink** ppAdvSink) = 0;

 protected:
  ~IViewObject() = default;
};

// This adds a view extent that, unlike IOleObject::GetExtent, also takes a view index and a target
// device, so the size can be asked for a given device.
struct IViewObject2 : IViewObject {
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                              LPSIZEL lpsizel) = 0;

 protected:
  ~IViewObject2() = default;
};

struct IDropTarget;
// IOleInPlaceActiveObject is declared ahead because IOleInPlaceUIWindow::SetActiveObject names it
// before its definition further down.
struct IOleInPlaceActiveObject;
using HOLEMENU = HGLOBAL;
using BORDERWIDTHS = RECT;
using LPCBORDERWIDTHS = const RECT*;

// These are the counts for six menu groups, passed to IOleInPlaceFrame::InsertMenus as
// lpMenuWidths.
struct OLEMENUGROUPWIDTHS {
  LONG width[6];
};

// What a container's frame tells an object activated in place.
struct OLEINPLACEFRAMEINFO {
  // cb holds sizeof(OLEINPLACEFRAMEINFO), so the structure's reader can check which layout it was
  // given.
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  // cAccelEntries is the number of entries in haccel's table.
  UINT cAccelEntries;
};

// Every in-place interface in this header derives from IOleWindow, so each of them can report its
// window through GetWindow.
struct IOleWindow : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

struct IOleInPlaceUIWindow : IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE GetBorder(RECT* lprectBorder) = 0;
  // LPCBORDERWIDTHS points to a RECT whose four fields are the widths of space along the left,
  // top, right and bottom edges, not the coordinates of corners.
  virtual HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* pActiveObject,
                                                    LPCOLESTR pszObjName) = 0;

 protected:
  ~IOleInPlaceUIWindow() = default;
};

// The frame inherits border space and the active-object link from IOleInPlaceUIWindow and adds
// shared menus, status text and accelerators.
struct IOleInPlaceFrame : IOleInPlaceUIWindow {
  virtual HRESULT STDMETHODCALLTYPE InsertMenus(HMENU hmenuShared,
                                                OLEMENUGROUPWIDTHS* lpMenuWidths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMenu(HMENU hmenuShared, HOLEMENU holemenu,
                                            HWND hwndActiveObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU hmenuShared) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR pszStatusText) = 0;
  // EnableModeless exists on both the frame and the active object, so each side can tell the other
  // to enable or disable its modeless windows.
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) = 0;
  // This takes a command id beside the message, unlike
  // IOleInPlaceActiveObject::TranslateAccelerator, which takes the message alone.
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg, WORD wID) = 0;

 protected:
  ~IOleInPlaceFrame() = default;
};

// The object's side of in-place activation.
struct IOleInPlaceObject : IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE InPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE UIDeactivate() = 0;
  // lprcPosRect places the object, and lprcClipRect bounds how much of it shows.
  virtual HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

// The active object is connected to the frame and document window through
// IOleInPlaceUIWindow::SetActiveObject.
struct IOleInPlaceActiveObject : IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                                 BOOL fFrameWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

// The container's side of in-place activation: the site an object is activated in.
struct IOleInPlaceSite : IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE CanInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIActivate() = 0;
  // One call fills five outputs: the frame and the document window, the object's position and clip
  // rectangles, and the frame information.
  virtual HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** ppFrame,
                                                     IOleInPlaceUIWindow** ppDoc, RECT* lprcPosRect,
                                                     RECT* lprcClipRect,
                                                     OLEINPLACEFRAMEINFO* lpFrameInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE Scroll(SIZE scrollExtant) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL fUndoable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE DiscardUndoState() = 0;
  virtual HRESULT STDMETHODCALLTYPE DeactivateAndUndo() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT lprcPosRect) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

// These declare the interface ids that callers pass as riid to QueryInterface, the kind of id
// ComObject in com_object.h compares riid against.
PROBIX_DECLARE_IID(IID_IAdviseSink);
PROBIX_DECLARE_IID(IID_IOleClientSite);
PROBIX_DECLARE_IID(IID_IOleObject);
PROBIX_DECLARE_IID(IID_IViewObject);
PROBIX_DECLARE_IID(IID_IViewObject2);
PROBIX_DECLARE_IID(IID_IOleWindow);
PROBIX_DECLARE_IID(IID_IOleInPlaceUIWindow);
PROBIX_DECLARE_IID(IID_IOleInPlaceFrame);
PROBIX_DECLARE_IID(IID_IOleInPlaceObject);
PROBIX_DECLARE_IID(IID_IOleInPlaceActiveObject);
PROBIX_DECLARE_IID(IID_IOleInPlaceSite);

// OLE controls: control error codes, miscellaneous status flags, connection points and
// property-change notification, self-registration codes, IOleControl and the ambient properties,
// windowless in-place activation, and class information.
#pragma once

#include "oleauto.h"
#include "oleidl.h"

// Standard control errors (FACILITY_CONTROL), reported through EXCEPINFO.scode.
#define CTL_E_OUTOFMEMORY MAKE_HRESULT(1, FACILITY_CONTROL, 7)
// With severity 1 and facility 10, MAKE_HRESULT(1, FACILITY_CONTROL, 382) gives 0x800A017E. The
// other control errors follow the same pattern, so code 7 gives 0x800A0007.
#define CTL_E_SETNOTSUPPORTEDATRUNTIME MAKE_HRESULT(1, FACILITY_CONTROL, 382)
#define CTL_E_SETNOTSUPPORTED MAKE_HRESULT(1, FACILITY_CONTROL, 383)
#define CTL_E_GETNOTSUPPORTED MAKE_HRESULT(1, FACILITY_CONTROL, 394)

// These two values equal CONNECT_E_NOCONNECTION and CONNECT_E_ADVISELIMIT from objbase.h. Which
// meaning applies depends on the call that returned it: a registration export or a connection
// point.
#define SELFREG_E_TYPELIB static_cast<HRESULT>(0x80040200u)
#define SELFREG_E_CLASS static_cast<HRESULT>(0x80040201u)

// Each status bit is a distinct power of two, combined with OR into one DWORD. 0x20000 is the
// highest bit defined here.
#define OLEMISC_RECOMPOSEONRESIZE 0x1
#define OLEMISC_ONLYICONIC 0x2
#define OLEMISC_INSERTNOTREPLACE 0x4
#define OLEMISC_STATIC 0x8
#define OLEMISC_CANTLINKINSIDE 0x10
#define OLEMISC_CANLINKBYOLE1 0x20
#define OLEMISC_ISLINKOBJECT 0x40
#define OLEMISC_INSIDEOUT 0x80
#define OLEMISC_ACTIVATEWHENVISIBLE 0x100
#define OLEMISC_RENDERINGISDEVICEINDEPENDENT 0x200
#define OLEMISC_INVISIBLEATRUNTIME 0x400
#define OLEMISC_ALWAYSRUN 0x800
#define OLEMISC_ACTSLIKEBUTTON 0x1000
#define OLEMISC_ACTSLIKELABEL 0x2000
#define OLEMISC_NOUIACTIVATE 0x4000
#define OLEMISC_ALIGNABLE 0x8000
#define OLEMISC_SIMPLEFRAME 0x10000
#define OLEMISC_SETCLIENTSITEFIRST 0x20000

// Pairs a connected sink with the cookie Advise returned for it. An enumerator hands out pUnk as a
// reference the receiver must release.
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IConnectionPointContainer;

struct IEnumConnections : IUnknown {
  // Next fills up to cConnections entries, reports the count in pcFetched, and returns S_FALSE
  // when fewer remained.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, CONNECTDATA* rgcd,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** ppEnum) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  // Advise takes a sink supporting the interface GetConnectionInterface names and returns a
  // cookie. Unadvise with that cookie ends the connection, and an unknown cookie gives
  // CONNECT_E_NOCONNECTION.
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, IConnectionPoint** ppCP,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  // Takes the outgoing interface's IID, such as IID_IPropertyNotifySink, and fails with
  // CONNECT_E_NOCONNECTION when the object has no such point.
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

struct IPropertyNotifySink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnChanged(DISPID dispID) = 0;
  // A control calls OnRequestEdit before changing a bindable property and proceeds only on S_OK;
  // S_FALSE vetoes the change. OnChanged follows a change, and DISPID_UNKNOWN there means several
  // properties changed.
  virtual HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID dispID) = 0;

 protected:
  ~IPropertyNotifySink() = default;
};

// ---- IOleControl and ambient properties ---------------------------------------------------------

// Ambient properties a container's site answers through its IDispatch.
#define DISPID_AMBIENT_BACKCOLOR (-701)
// The site's IDispatch answers these negative DISPIDs through Invoke with DISPATCH_PROPERTYGET. A
// control re-reads one when OnAmbientPropertyChange names it.
#define DISPID_AMBIENT_DISPLAYNAME (-702)
#define DISPID_AMBIENT_FONT (-703)
#define DISPID_AMBIENT_FORECOLOR (-704)
#define DISPID_AMBIENT_LOCALEID (-705)
#define DISPID_AMBIENT_MESSAGEREFLECT (-706)
#define DISPID_AMBIENT_SCALEUNITS (-707)
#define DISPID_AMBIENT_TEXTALIGN (-708)
#define DISPID_AMBIENT_USERMODE (-709)
#define DISPID_AMBIENT_UIDEAD (-710)
#define DISPID_AMBIENT_SHOWGRABHANDLES (-711)
#define DISPID_AMBIENT_SHOWHATCHING (-712)

// What a control tells its container about its keyboard handling.
struct CONTROLINFO {
  // cb holds the size of the structure. hAccel and cAccel describe the control's accelerator
  // table, and dwFlags takes the CTRLINFO bits below.
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};
using LPCONTROLINFO = CONTROLINFO*;
#define CTRLINFO_EATS_RETURN 1
#define CTRLINFO_EATS_ESCAPE 2

struct IOleControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) = 0;
  // Receives the changed ambient DISPID, or DISPID_UNKNOWN when several changed.
  // FreezeEvents(TRUE) asks the control to hold back events until a matching FreezeEvents(FALSE).
  virtual HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) = 0;

 protected:
  ~IOleControl() = default;
};

// ---- Windowless in-place activation -------------------------------------------------------------

// IOleInPlaceSiteEx::OnInPlaceActivateEx flags.
#define ACTIVATE_WINDOWLESS 1

// IOleInPlaceSiteWindowless::GetDC flags.
#define OLEDC_NODRAW 0x01
// GetDC flags combine with OR; OLEDC_NODRAW asks for a device context used only for measuring, not
// drawing.
#define OLEDC_PAINTBKGND 0x02
#define OLEDC_OFFSCREEN 0x04

struct IOleInPlaceSiteEx : IOleInPlaceSite {
  // With ACTIVATE_WINDOWLESS in dwFlags, the object asks to activate without a window of its own.
  // pfNoRedraw reports whether the site needs to redraw.
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(BOOL* pfNoRedraw, DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(BOOL fNoRedraw) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestUIActivate() = 0;

 protected:
  ~IOleInPlaceSiteEx() = default;
};

// A site that has windowless objects draw into its own window, through its device contexts.
struct IOleInPlaceSiteWindowless : IOleInPlaceSiteEx {
  virtual HRESULT STDMETHODCALLTYPE CanWindowlessActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCapture() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCapture(BOOL fCapture) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFocus(BOOL fFocus) = 0;
  // Each device context obtained from GetDC must be handed back through ReleaseDC.
  virtual HRESULT STDMETHODCALLTYPE GetDC(LPCRECT pRect, DWORD grfFlags, HDC* phDC) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hDC) = 0;
  virtual HRESULT STDMETHODCALLTYPE InvalidateRect(LPCRECT pRect, BOOL fErase) = 0;
  virtual HRESULT STDMETHODCALLTYPE InvalidateRgn(HRGN hRGN, BOOL fErase) = 0;
  virtual HRESULT STDMETHODCALLTYPE ScrollRect(INT dx, INT dy, LPCRECT pRectScroll,
                                               LPCRECT pRectClip) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdjustRect(LPRECT prc) = 0;
  // Gives the site's default handling to a message that the windowless object did not process
  // itself.
  virtual HRESULT STDMETHODCALLTYPE OnDefWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                                       LRESULT* plResult) = 0;

 protected:
  ~IOleInPlaceSiteWindowless() = default;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
  // The site forwards its window messages here, and S_FALSE means the object did not handle the
  // message.
  virtual HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                                    LRESULT* plResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** ppDropTarget) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

// ---- Class information --------------------------------------------------------------------------

#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

struct IProvideClassInfo : IUnknown {
  // Returns type information describing the object's class as a whole.
  virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
  // With GUIDKIND_DEFAULT_SOURCE_DISP_IID, returns the IID of the object's default outgoing
  // dispatch interface, the one a container would Advise on.
  virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

PROBIX_DECLARE_IID(IID_IConnectionPointContainer);
PROBIX_DECLARE_IID(IID_IConnectionPoint);
PROBIX_DECLARE_IID(IID_IEnumConnections);
PROBIX_DECLARE_IID(IID_IEnumConnectionPoints);
PROBIX_DECLARE_IID(IID_IPropertyNotifySink);
PROBIX_DECLARE_IID(IID_IOleControl);
PROBIX_DECLARE_IID(IID_IOleInPlaceSiteEx);
PROBIX_DECLARE_IID(IID_IOleInPlaceSiteWindowless);
PROBIX_DECLARE_IID(IID_IOleInPlaceObjectWindowless);
PROBIX_DECLARE_IID(IID_IProvideClassInfo);
PROBIX_DECLARE_IID(IID_IProvideClassInfo2);

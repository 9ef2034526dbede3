// COleControl: the base of an OLE control. It answers IDispatch through the derived class's
// dispatch map, offers connection points for property-change notification and for the control's
// events, and keeps the modified flag.
//
// A control object belongs to the thread that created it: a call through any of its interfaces
// from another thread is refused with RPC_E_WRONG_THREAD, so handlers never overlap.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "afxdisp.h"
#include "olectl.h"

class COleControl;

// A connection point of a control: the sinks advised for one interface.
class CConnectionPoint : public IConnectionPoint {
 public:
  CConnectionPoint(COleControl& owner, const IID* iid) : owner_(owner), iid_(iid) {}
  ~CConnectionPoint();
  CConnectionPoint(const CConnectionPoint&) = delete;
  CConnectionPoint& operator=(const CConnectionPoint&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

  const IID* iid() const { return iid_; }
  void set_iid(const IID* iid) { iid_ = iid; }
  const std::vector<CONNECTDATA>& connections() const { return sinks_; }

 private:
  COleControl& owner_;
  const IID* iid_;
  std::vector<CONNECTDATA> sinks_;  // each holds one reference to its sink
  DWORD next_cookie_ = 1;
};

class COleControl : public CCmdTarget, public IDispatch, public IConnectionPointContainer {
 public:
  COleControl();
  ~COleControl() override;
  COleControl(const COleControl&) = delete;
  COleControl& operator=(const COleControl&) = delete;

  static const CRuntimeClass classCOleControl;
  const CRuntimeClass* GetRuntimeClass() const override;

  // IUnknown. A new control holds one reference, its creator's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                          LCID lcid, DISPID* rgDispId) override;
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

 protected:
  virtual const DispatchMap& GetDispatchMap() const = 0;
  // The interfaces this object offers beyond those of COleControl; null when none matches.
  virtual void* GetInterfaceHook(REFIID riid);

  // The connected property-notification sinks and event sinks.
  CConnectionPoint m_xPropNotify;
  CConnectionPoint m_xEventConnPt;

 private:
  const DispatchEntry* FindEntry(DISPID dispid) const;
  HRESULT InvokeEntry(const DispatchEntry& entry, WORD flags, DISPPARAMS& params,
                      VARIANT* result, EXCEPINFO* excep, UINT* arg_error);

  std::atomic<ULONG> m_refs{1};
  const IID* m_piidPrimary = nullptr;
  const IID* m_piidEvents = nullptr;
  bool m_bModified = false;
  std::thread::id m_owner_thread;
};

// Counts the objects of the module, for DllCanUnloadNow.
void AfxOleLockApp();
void AfxOleUnlockApp();
LONG AfxOleObjectCount();

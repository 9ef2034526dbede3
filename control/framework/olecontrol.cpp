/*
 * Implements the COM side of an OLE control. COleControl answers QueryInterface with itself or
 * with one of its member interface objects, and each of those counts its reference on the control.
 * Two CConnectionPoint members hold advised sinks: one for IPropertyNotifySink and one for the
 * event interface given to InitializeIIDs. IDispatch calls resolve names and DISPIDs against the
 * control's dispatch map and call the entry's get or put function. Each entry point runs its body
 * through afx::guarded, which yields its HRESULT. A global counter tracks live controls, from
 * constructor to destructor.
 */
#include <atomic>

#include "afxctl.h"
#include "probix/ascii.h"
#include "probix/com_object.h"
#include "probix/seam/control_window.h"

namespace {

// Raised by each control's constructor and lowered by its destructor; AfxOleObjectCount reports
// it.
std::atomic<LONG> g_object_count{0};

// Compares an automation name with an ASCII member name, ignoring letter case.
bool name_matches(const OLECHAR* name, const char* member) {
  // For example, L"caption" matches "Caption".
  return probix::equal_ignoring_ascii_case(std::basic_string_view<OLECHAR>(name),
                                           std::string_view(member));
}

// The interface id of an enumerator of connections or of connection points.
template <typename Interface>
constexpr const IID& enumerator_iid() {
  // Only these two enumerator interfaces are used; any other Interface gets the connection-point
  // enumerator's id.
  if constexpr (std::is_same_v<Interface, IEnumConnections>) {
    return IID_IEnumConnections;
  } else {
    return IID_IEnumConnectionPoints;
  }
}

// A snapshot enumerator over a list of interface pointers (or connections).
template <typename Interface, typename Item>
class Enumerator : public probix::ComObject<Enumerator<Interface, Item>, Interface,
                                            enumerator_iid<Interface>()> {
 public:
  // The items are copied in, and each is given its own reference, so the snapshot stays valid when
  // the source list changes; the destructor drops those references.
  explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {
    for (Item& item : items_) add_ref(item);
  }
  virtual ~Enumerator() {
    for (Item& item : items_) release(item);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    // fetched may be null only when a single item is asked for.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    // Each item handed out carries a new reference that the caller releases. With 3 items, next_
    // at 2 and count 2, one item is fetched and the result is S_FALSE.
    for (; n < count && next_ < items_.size(); ++n, ++next_) {
      out[n] = items_[next_];
      add_ref(out[n]);
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // ULONG is a 32-bit long on 32-bit Windows, so the comparison is made in size_t.
    size_t skipped = std::min<size_t>(items_.size() - next_, count);
    // The skip stops at the end: with 3 items, next_ at 1 and Skip(5), 2 are skipped, next_
    // becomes 3 and the result is S_FALSE.
    next_ += skipped;
    return skipped == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Interface** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return afx::guarded([&] {
      // The constructor takes fresh references on the copied items, so the clone lives
      // independently and starts at the same position.
      auto* copy = new Enumerator(items_);
      copy->next_ = next_;
      *out = copy;
    });
  }

 private:
  // For a connection, only pUnk is reference-counted; the cookie is plain data.
  static void add_ref(CONNECTDATA& item) { item.pUnk->AddRef(); }
  static void add_ref(IConnectionPoint* item) { item->AddRef(); }
  static void release(CONNECTDATA& item) { item.pUnk->Release(); }
  static void release(IConnectionPoint* item) { item->Release(); }

  std::vector<Item> items_;
  size_t next_ = 0;
};

// A variant cleared when it goes out of scope, however the scope is left.
struct ScopedVariant {
  // An initialised VT_EMPTY variant makes VariantClear harmless when the variant was never filled.
  ScopedVariant() { VariantInit(&value); }
  ~ScopedVariant() { VariantClear(&value); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT value;
};

}  // namespace

void AfxOleLockApp() {
  ++g_object_count;
}
void AfxOleUnlockApp() {
  // Post-decrement yields the value before the drop; the check runs only in builds where assert is
  // active.
  [[maybe_unused]] const LONG before = g_object_count--;
  assert(before > 0 && "an unlock without its lock");
}
LONG AfxOleObjectCount() {
  return g_object_count.load();
}

// ---- CConnectionPoint -------------------------------------------------------------------------

CConnectionPoint::~CConnectionPoint() {
  // The point holds one reference per advised sink, taken in Advise.
  for (CONNECTDATA& sink : sinks_) sink.pUnk->Release();
}

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Only IUnknown and IConnectionPoint are answered here.
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  // self is the owning control. Before the event interface is set, iid_ is null and IID_NULL is
  // reported.
  return afx::guarded(self, [&] { *pIID = iid_ ? *iid_ : IID_NULL; });
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  return afx::guarded(self, [&] {
    *ppCPC = &self;
    self.AddRef();
  });
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pUnkSink || !pdwCookie) return E_POINTER;
  return afx::guarded(self, [&] {
    *pdwCookie = 0;
    // The sink must speak the connection's interface; an event sink may offer plain IDispatch.
    void* sink = nullptr;
    // The property-notify point accepts only real IPropertyNotifySink sinks. Any other point also
    // accepts a sink that answers IDispatch. The stored pointer keeps the reference QueryInterface
    // took.
    HRESULT hr = iid_ ? pUnkSink->QueryInterface(*iid_, &sink) : E_NOINTERFACE;
    if (FAILED(hr) && iid_ != &IID_IPropertyNotifySink) {
      hr = pUnkSink->QueryInterface(IID_IDispatch, &sink);
    }
    if (FAILED(hr) || !sink) return CONNECT_E_CANNOTCONNECT;
    // push_back gets its own guard so that a failed allocation releases the sink's reference. The
    // cookie is handed out only once the sink is stored.
    hr = afx::guarded([&] { sinks_.push_back({static_cast<IUnknown*>(sink), next_cookie_}); });
    if (FAILED(hr)) {
      static_cast<IUnknown*>(sink)->Release();
      return hr;
    }
    *pdwCookie = next_cookie_++;
    return S_OK;
  });
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie) {
  return afx::guarded(self, [&] {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->dwCookie == dwCookie) {
        IUnknown* sink = it->pUnk;
        // The entry is erased before Release, so code run by that Release finds the list already
        // without it.
        sinks_.erase(it);
        sink->Release();
        return S_OK;
      }
    }
    // Also returned for a cookie that was already unadvised.
    return CONNECT_E_NOCONNECTION;
  });
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  return afx::guarded(self, [&] {
    *ppEnum = nullptr;
    *ppEnum = new Enumerator<IEnumConnections, CONNECTDATA>(sinks_);
  });
}

// ---- COleControl: identity and lifetime -------------------------------------------------------

const CRuntimeClass COleControl::classCOleControl = {
    "COleControl", static_cast<int>(sizeof(COleControl)), &CCmdTarget::classCCmdTarget, nullptr};
const CRuntimeClass* COleControl::GetRuntimeClass() const {
  return &classCOleControl;
}

// Both points keep a reference to the control. The event point has no interface until
// InitializeIIDs, and the construction thread is recorded for the owner-thread check.
COleControl::COleControl()
    : m_xPropNotify(*this, &IID_IPropertyNotifySink),
      m_xEventConnPt(*this, nullptr),
      m_owner_thread(std::this_thread::get_id()) {
  AfxOleLockApp();
}

// A control still active when its last reference goes lets go of its site without calling it: a
// site that called back now would find a control already being destroyed.
COleControl::~COleControl() {
  if (m_hWnd) probix::destroy_control_window(m_hWnd);
  // In-place interfaces are released first, then the view sink, the client site and the storage.
  for (IUnknown* held : std::initializer_list<IUnknown*>{m_pInPlaceFrame, m_pInPlaceDoc,
                                                         m_pInPlaceSiteWndless, m_pInPlaceSite}) {
    if (held) held->Release();
  }
  if (m_pViewAdviseSink) m_pViewAdviseSink->Release();
  if (m_pClientSite) m_pClientSite->Release();
  if (m_pStorage) m_pStorage->Release();
  AfxOleUnlockApp();
}

void COleControl::InitializeIIDs(const IID* piidPrimary, const IID* piidEvents) {
  m_piidPrimary = piidPrimary;
  m_piidEvents = piidEvents;
  // Until the event interface is set, FindConnectionPoint and EnumConnectionPoints do not offer
  // the event point.
  m_xEventConnPt.set_iid(piidEvents);
}

// Returns no extra interface by default. A pointer returned by an override gets no AddRef of its
// own, because QueryInterface counts it on the control.
void* COleControl::GetInterfaceHook(REFIID) {
  return nullptr;
}

HRESULT COleControl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return afx::guarded(*this, [&]() -> HRESULT {
    // The primary dispatch interface is answered with the same IDispatch. Every pointer returned
    // points at the control or one of its members, and the single AddRef below counts on the
    // control.
    if (riid == IID_IUnknown || riid == IID_IDispatch ||
        (m_piidPrimary && riid == *m_piidPrimary)) {
      *ppv = static_cast<IDispatch*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
      *ppv = static_cast<IConnectionPointContainer*>(this);
    } else if (riid == IID_IPersist || riid == IID_IPersistStreamInit) {
      *ppv = static_cast<IPersistStreamInit*>(&m_xPersistStreamInit);
    } else if (riid == IID_IPersistPropertyBag) {
      *ppv = static_cast<IPersistPropertyBag*>(&m_xPersistPropertyBag);
    } else if (riid == IID_IPersistStorage) {
      *ppv = static_cast<IPersistStorage*>(&m_xPersistStorage);
    } else if (riid == IID_IOleObject) {
      *ppv = static_cast<IOleObject*>(&m_xOleObject);
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject ||
               riid == IID_IOleInPlaceObjectWindowless) {
      *ppv = static_cast<IOleInPlaceObjectWindowless*>(&m_xOleInPlaceObject);
    } else if (riid == IID_IOleInPlaceActiveObject) {
      *ppv = static_cast<IOleInPlaceActiveObject*>(&m_xOleInPlaceActiveObject);
    } else if (riid == IID_IOleControl) {
      *ppv = static_cast<IOleControl*>(&m_xOleControl);
    } else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2) {
      *ppv = static_cast<IProvideClassInfo2*>(&m_xProvideClassInfo);
    } else if (riid == IID_IViewObject || riid == IID_IViewObject2) {
      *ppv = static_cast<IViewObject2*>(&m_xViewObject);
    } else {
      *ppv = GetInterfaceHook(riid);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  });
}

// ---- COleControl: connection points -----------------------------------------------------------

HRESULT COleControl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  return afx::guarded(*this, [&] {
    *ppEnum = nullptr;
    // The property-notify point is always listed; the event point only once its interface is
    // known.
    std::vector<IConnectionPoint*> points{&m_xPropNotify};
    if (m_piidEvents) points.push_back(&m_xEventConnPt);
    *ppEnum = new Enumerator<IEnumConnectionPoints, IConnectionPoint*>(std::move(points));
  });
}

HRESULT COleControl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  return afx::guarded(*this, [&]() -> HRESULT {
    if (riid == IID_IPropertyNotifySink) {
      *ppCP = &m_xPropNotify;
    } else if (m_piidEvents && riid == *m_piidEvents) {
      *ppCP = &m_xEventConnPt;
    } else {
      return CONNECT_E_NOCONNECTION;
    }
    // The reference is taken on the control, which owns both points as members.
    AddRef();
    return S_OK;
  });
}

// Every sink in the copy gets a reference before any is told, so a sink removed during an earlier
// notification stays alive until its own call. The cast holds because this point stores only
// IPropertyNotifySink pointers.
void COleControl::BoundPropertyChanged(DISPID dispid) {
  assert(OnOwnerThread());
  // A sink may unadvise while it is told; walk a copy that holds its own references.
  std::vector<CONNECTDATA> sinks = m_xPropNotify.connections();
  for (CONNECTDATA& sink : sinks) sink.pUnk->AddRef();
  for (CONNECTDATA& sink : sinks) {
    static_cast<IPropertyNotifySink*>(sink.pUnk)->OnChanged(dispid);
    sink.pUnk->Release();
  }
}

void COleControl::SetNotSupported() {
  // The exception leaves through the get or put call. Invoke's guard, given the InvokeContext
  // holding the caller's EXCEPINFO, receives it.
  throw COleDispatchException(CTL_E_SETNOTSUPPORTED, "Property is read-only.");
}

void COleControl::ThrowError(SCODE sc, const char* description) {
  throw COleDispatchException(sc, description ? description : "");
}

// ---- COleControl: dispatch --------------------------------------------------------------------

HRESULT COleControl::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  return afx::guarded(*this, [&] { *pctinfo = GetTypeInfoCountImpl(); });
}

HRESULT COleControl::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  return afx::guarded(*this, [&]() -> HRESULT {
    // The control offers a single type description, at index 0.
    if (iTInfo != 0) return DISP_E_BADINDEX;
    return GetTypeInfoImpl(lcid, ppTInfo);
  });
}

HRESULT COleControl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                   DISPID* rgDispId) {
  if (!rgszNames || !rgDispId) return E_POINTER;
  return afx::guarded(*this, [&]() -> HRESULT {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (cNames == 0) return E_INVALIDARG;
    // Every output starts as DISPID_UNKNOWN, so an unmatched name stays marked that way.
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    const DispatchMap& map = GetDispatchMap();
    const DispatchEntry* found = nullptr;
    for (int i = 0; i < map.count && !found; ++i) {
      // The first entry whose name matches wins; a null first name never matches.
      if (rgszNames[0] && name_matches(rgszNames[0], map.entries[i].name)) found = &map.entries[i];
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    rgDispId[0] = found->dispid;
    // Further names are the member's parameters, numbered from 0.
    HRESULT hr = S_OK;
    // An entry names at most one parameter, so a matching name gets DISPID 0. For {"Item",
    // "index"} with the parameter "Index", the result is {Item's DISPID, 0}. An unknown extra name
    // gives DISP_E_UNKNOWNNAME, but the member's DISPID stays filled.
    for (UINT i = 1; i < cNames; ++i) {
      if (found->param_name && rgszNames[i] && name_matches(rgszNames[i], found->param_name)) {
        rgDispId[i] = 0;
      } else {
        hr = DISP_E_UNKNOWNNAME;
      }
    }
    return hr;
  });
}

const DispatchEntry* COleControl::FindEntry(DISPID dispid) const {
  const DispatchMap& map = GetDispatchMap();
  // Maps list their members by DISPID from 1, so most look-ups need no search.
  if (dispid >= 1 && dispid <= map.count && map.entries[dispid - 1].dispid == dispid) {
    return &map.entries[dispid - 1];
  }
  for (int i = 0; i < map.count; ++i) {
    if (map.entries[i].dispid == dispid) return &map.entries[i];
  }
  return nullptr;
}

HRESULT COleControl::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                            DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                            UINT* puArgErr) {
  if (pVarResult) VariantInit(pVarResult);  // an output: whatever it held is not ours to free
  const afx::InvokeContext context{*this, pExcepInfo};
  return afx::guarded(
      *this,
      [&]() -> HRESULT {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        const DispatchEntry* entry = FindEntry(dispIdMember);
        if (!entry) return DISP_E_MEMBERNOTFOUND;
        // A null DISPPARAMS is treated as a call with no arguments.
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        DISPPARAMS& params = pDispParams ? *pDispParams : none;
        if (params.cArgs > 0 && !params.rgvarg) return E_INVALIDARG;
        if (params.cNamedArgs > 0 && !params.rgdispidNamedArgs) return E_INVALIDARG;
        return InvokeEntry(*entry, wFlags, params, pVarResult, puArgErr);
      },
      &context);
}

HRESULT COleControl::InvokeEntry(const DispatchEntry& entry, WORD flags, DISPPARAMS& params,
                                 VARIANT* result, UINT* arg_error) {
  const bool is_put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const bool is_method = entry.kind == DispatchKind::kMethod;
  if (is_put) {
    if (is_method) return DISP_E_MEMBERNOTFOUND;
    // The read-only check comes before the argument checks, so any put on a read-only property
    // raises CTL_E_SETNOTSUPPORTED.
    if (!entry.put) SetNotSupported();  // read-only, whatever the arguments
    // The new value is the one named argument DISPID_PROPERTYPUT; it comes first in rgvarg.
    if (params.cNamedArgs != 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTOPTIONAL;
    }
    // A property with a parameter expects two arguments for a put; the value is still taken from
    // rgvarg[0].
    UINT expected = entry.param_vt != VT_EMPTY ? 2 : 1;
    if (params.cArgs != expected) return DISP_E_BADPARAMCOUNT;
    ScopedVariant value;
    // The converted value lives in a ScopedVariant, so a converted BSTR is freed after put even if
    // put throws.
    HRESULT hr = VariantChangeType(&value.value, &params.rgvarg[0], 0, entry.vt);
    if (FAILED(hr)) {
      // Argument error 0 points at rgvarg[0], the value that failed to convert.
      if (arg_error) *arg_error = 0;
      return hr;
    }
    entry.put(*this, value.value);
    return S_OK;
  }

  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  // A method cannot be read as a property, but a property may be read with DISPATCH_METHOD.
  if (is_method && !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (params.cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  VARIANT param;
  VariantInit(&param);
  const VARIANT* param_ptr = nullptr;
  if (entry.param_vt != VT_EMPTY) {
    if (params.cArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
    if (params.cArgs > 1) return DISP_E_BADPARAMCOUNT;
    const VARIANT& given = params.rgvarg[0];
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how callers leave an optional argument out.
    if (given.vt == VT_ERROR && given.scode == DISP_E_PARAMNOTFOUND) {
      return DISP_E_PARAMNOTOPTIONAL;
    }
    HRESULT hr = VariantChangeType(&param, &params.rgvarg[0], 0, entry.param_vt);
    if (FAILED(hr)) {
      if (arg_error) *arg_error = 0;
      return hr;
    }
    param_ptr = &param;
  } else if (params.cArgs != 0) {
    return DISP_E_BADPARAMCOUNT;
  }
  if (!entry.get) return DISP_E_MEMBERNOTFOUND;
  VARIANT value;
  VariantInit(&value);
  entry.get(*this, entry, param_ptr, &value);
  // The result takes ownership of the value with a plain copy; without a result slot, the value is
  // cleared here.
  if (result) {
    *result = value;
  } else {
    VariantClear(&value);
  }
  return S_OK;
}

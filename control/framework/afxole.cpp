// The module object and state, class factories, the in-process server helpers and the
// type-library cache.
#include "afxole.h"

#include <map>
#include <memory>

namespace {

// A function-local static is built on first use. This means static factories and the application
// object in any file can register in it, whatever order static initialisation takes.
AFX_MODULE_STATE& static_state() {
  static AFX_MODULE_STATE state;
  return state;
}

// This per-thread pointer is set by AFX_MAINTAIN_STATE, and null means the static state is
// current.
thread_local AFX_MODULE_STATE* t_current_state = nullptr;

// The type-library caches of this module, by library id.
struct TypeLibCaches {
  std::mutex mutex;
  std::vector<std::unique_ptr<CTypeLibCache>> caches;
};

TypeLibCaches& type_lib_caches() {
  static TypeLibCaches caches;
  return caches;
}

}  // namespace

// ---- Module state
// ---------------------------------------------------------------------------------

AFX_MODULE_STATE* AfxGetStaticModuleState() {
  return &static_state();
}

AFX_MODULE_STATE* AfxGetModuleState() {
  return t_current_state ? t_current_state : AfxGetStaticModuleState();
}

CWinApp* AfxGetApp() {
  return AfxGetModuleState()->m_pCurrentWinApp;
}

HINSTANCE AfxGetInstanceHandle() {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  // The handle is looked up once, under the state's mutex, from the address of a function in this
  // module, and reused afterwards.
  std::lock_guard lock(state->m_mutex);
  if (!state->m_hCurrentInstanceHandle) {
    state->m_hCurrentInstanceHandle =
        probix::module_instance(reinterpret_cast<const void*>(&AfxGetStaticModuleState));
  }
  return state->m_hCurrentInstanceHandle;
}

AFX_MAINTAIN_STATE::AFX_MAINTAIN_STATE(AFX_MODULE_STATE* pNewState)
    : m_pPrevModuleState(t_current_state), m_pModuleState(pNewState) {
  t_current_state = pNewState;
}

AFX_MAINTAIN_STATE::~AFX_MAINTAIN_STATE() {
  // Scopes must unwind last-in-first-out, because each one restores only the pointer it saw on
  // entry.
  assert(t_current_state == m_pModuleState && "module states restored out of order");
  t_current_state = m_pPrevModuleState;
}

// ---- The module object
// ----------------------------------------------------------------------------

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName) {
  assert(!AfxGetStaticModuleState()->m_pCurrentWinApp && "one application object per module");
  AfxGetStaticModuleState()->m_pCurrentWinApp = this;
}

CWinApp::~CWinApp() {
  AFX_MODULE_STATE* state = AfxGetStaticModuleState();
  // The pointer is cleared only while it still points at this object.
  if (state->m_pCurrentWinApp == this) state->m_pCurrentWinApp = nullptr;
}

BOOL COleControlModule::InitInstance() {
  return CWinApp::InitInstance();
}

int COleControlModule::ExitInstance() {
  return CWinApp::ExitInstance();
}

AfxDllModule::AfxDllModule() {
  // Made now so that they outlive this object, whose destructor releases what they hold.
  type_lib_caches();
  // The static state is made current, so that AfxGetApp and m_bInitialized refer to this module
  // even if another module's state is current on this thread.
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  AFX_MODULE_STATE* state = AfxGetModuleState();
  assert(!state->m_bInitialized && "one start-up object per module");
  CWinApp* app = AfxGetApp();
  // Without an application object, start-up does nothing and m_bInitialized stays false, so
  // AfxDllGetClassObject then returns E_UNEXPECTED.
  if (!app) return;
  if (app->InitInstance()) {
    state->m_bInitialized = true;
  } else {
    app->ExitInstance();
  }
}

AfxDllModule::~AfxDllModule() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  AFX_MODULE_STATE* state = AfxGetModuleState();
  // ExitInstance runs here only after a successful InitInstance, because a failed start-up has
  // already run it.
  if (state->m_bInitialized && AfxGetApp()) AfxGetApp()->ExitInstance();
  state->m_bInitialized = false;
  TypeLibCaches& caches = type_lib_caches();
  std::lock_guard lock(caches.mutex);
  // Each cache is emptied but stays in the list. The cache objects themselves are destroyed later,
  // with the function-local static.
  for (auto& cache : caches.caches) cache->Unload();
}

// ---- Class factories
// ------------------------------------------------------------------------------

COleObjectFactory::COleObjectFactory(REFCLSID clsid, const CRuntimeClass* pRuntimeClass,
                                     BOOL bMultiInstance, LPCSTR lpszProgID)
    : m_clsid(clsid),
      m_pRuntimeClass(pRuntimeClass),
      m_bMultiInstance(bMultiInstance),
      m_lpszProgID(lpszProgID),
      m_pModuleState(AfxGetStaticModuleState()) {
  std::lock_guard lock(m_pModuleState->m_mutex);
  // Factories are pushed at the head, so the list holds them newest first.
  m_pNextFactory = m_pModuleState->m_pFactoryFirst;
  m_pModuleState->m_pFactoryFirst = this;
}

COleObjectFactory::~COleObjectFactory() {
  std::lock_guard lock(m_pModuleState->m_mutex);
  // Walking by pointer-to-link makes unlinking the head and unlinking an inner node the same
  // assignment.
  for (COleObjectFactory** link = &m_pModuleState->m_pFactoryFirst; *link;
       link = &(*link)->m_pNextFactory) {
    if (*link == this) {
      *link = m_pNextFactory;
      break;
    }
  }
}

HRESULT COleObjectFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Only IUnknown and IClassFactory are answered, and both return the same IClassFactory pointer.
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

CCmdTarget* COleObjectFactory::OnCreateObject() {
  if (!m_pRuntimeClass) return nullptr;
  CObject* object = m_pRuntimeClass->CreateObject();
  auto* target = dynamic_cast<CCmdTarget*>(object);
  // An object that is not a CCmdTarget is deleted so it does not leak, and the caller gets null.
  if (!target) delete object;
  return target;
}

HRESULT COleObjectFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // Aggregation is refused before any object is made.
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  AFX_MANAGE_STATE(m_pModuleState);
  CCmdTarget* target = nullptr;
  HRESULT hr = afx::guarded([&] { target = OnCreateObject(); });
  if (FAILED(hr)) return hr;
  // A failing HRESULT from afx::guarded is passed on unchanged, while a successful call that
  // produced no object is reported as E_OUTOFMEMORY.
  if (!target) return E_OUTOFMEMORY;
  auto* control = dynamic_cast<COleControl*>(target);
  // Only controls are handed out; any other command target is deleted and the call returns
  // E_NOINTERFACE.
  if (!control) {
    delete target;
    return E_NOINTERFACE;
  }
  // The new control holds its creator's one reference; the caller's comes from QueryInterface.
  hr = control->QueryInterface(riid, ppvObject);
  // Dropping the creator's reference leaves only the caller's reference. If QueryInterface failed,
  // no reference remains.
  control->Release();
  return hr;
}

HRESULT COleObjectFactory::LockServer(BOOL fLock) {
  if (fLock) {
    AfxOleLockApp();
  } else {
    AfxOleUnlockApp();
  }
  return S_OK;
}

BOOL COleObjectFactory::UpdateRegistry(BOOL) {
  return TRUE;
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  std::lock_guard lock(state->m_mutex);
  for (COleObjectFactory* factory = state->m_pFactoryFirst; factory;
       factory = factory->m_pNextFactory) {
    // Registration stops at the first factory that fails, so later factories in the list are not
    // visited.
    if (!factory->UpdateRegistry(bRegister)) return FALSE;
  }
  return TRUE;
}

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  AFX_MODULE_STATE* state = AfxGetModuleState();
  // Requests are refused until AfxDllModule's start-up has run InitInstance successfully.
  if (!state->m_bInitialized) return E_UNEXPECTED;
  std::lock_guard lock(state->m_mutex);
  for (COleObjectFactory* factory = state->m_pFactoryFirst; factory;
       factory = factory->m_pNextFactory) {
    // The first matching class id wins. When two factories share a class id, the newest one wins,
    // since the list is newest first.
    if (factory->m_clsid == rclsid) return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AfxDllCanUnloadNow() {
  return AfxOleObjectCount() == 0 ? S_OK : S_FALSE;
}

// ---- Type libraries
// -------------------------------------------------------------------------------

BOOL CTypeLibCache::Lookup(LCID lcid, LPTYPELIB* pptlib) {
  std::lock_guard lock(m_mutex);
  // A library cached for another locale counts as a miss.
  if (!m_ptl || m_lcid != lcid) return FALSE;
  m_ptl->AddRef();
  *pptlib = m_ptl;
  return TRUE;
}

void CTypeLibCache::Cache(LCID lcid, LPTYPELIB ptlib) {
  std::lock_guard lock(m_mutex);
  // Re-caching the same library and locale returns early. Otherwise Unload would release ptlib,
  // possibly its last reference, before the AddRef.
  if (ptlib == m_ptl && lcid == m_lcid) return;
  // Unload also drops the cached type info, which came from the old library.
  Unload();
  m_lcid = lcid;
  m_ptl = ptlib;
  if (m_ptl) m_ptl->AddRef();
}

BOOL CTypeLibCache::LookupTypeInfo(LCID lcid, REFGUID guid, LPTYPEINFO* pptinfo) {
  std::lock_guard lock(m_mutex);
  if (!m_ptinfo || m_lcid != lcid || m_guidInfo != guid) return FALSE;
  m_ptinfo->AddRef();
  *pptinfo = m_ptinfo;
  return TRUE;
}

void CTypeLibCache::CacheTypeInfo(LCID lcid, REFGUID guid, LPTYPEINFO ptinfo) {
  std::lock_guard lock(m_mutex);
  // Type info is kept only for the cached library's locale; a call for any other locale leaves the
  // current entry as it is.
  if (lcid != m_lcid) return;
  if (m_ptinfo) m_ptinfo->Release();
  m_guidInfo = guid;
  m_ptinfo = ptinfo;
  if (m_ptinfo) m_ptinfo->AddRef();
}

void CTypeLibCache::Unload() {
  // The mutex is recursive, so Cache and the destructor can call this while already holding it.
  std::lock_guard lock(m_mutex);
  if (m_ptinfo) m_ptinfo->Release();
  if (m_ptl) m_ptl->Release();
  m_ptinfo = nullptr;
  m_ptl = nullptr;
}

CTypeLibCache* AfxGetTypeLibCache(const GUID* pTypeLibID) {
  if (!pTypeLibID) return nullptr;
  TypeLibCaches& caches = type_lib_caches();
  std::lock_guard lock(caches.mutex);
  for (auto& cache : caches.caches) {
    if (cache->LibraryId() == *pTypeLibID) return cache.get();
  }
  // On a miss, an empty cache is created and owned by the list, so the returned pointer stays
  // valid until the list's static storage is destroyed.
  caches.caches.push_back(std::make_unique<CTypeLibCache>(*pTypeLibID));
  return caches.caches.back().get();
}

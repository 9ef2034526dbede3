// The module side of the framework: the module object and its state, class factories, the
// type-library cache, self-registration helpers and the in-process server exports' helpers.
#pragma once

#include <cassert>
#include <mutex>

#include "afxctl.h"

class COleObjectFactory;
class CTypeLibCache;

// ---- The module object
// ---------------------------------------------------------------------------

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }

  LPCSTR m_pszAppName;
};

// The application object of a control module.
class COleControlModule : public CWinApp {
 public:
  BOOL InitInstance() override;
  int ExitInstance() override;
};

// ---- Module state
// ---------------------------------------------------------------------------------

// What the framework knows of one module: its application object, its class factories and its
// type-library caches. Each module (and each program that links the framework) has its own; every
// entry point of a module makes its own state the current one for the length of the call.
struct AFX_MODULE_STATE {
  CWinApp* m_pCurrentWinApp = nullptr;
  HINSTANCE m_hCurrentInstanceHandle = nullptr;
  COleObjectFactory* m_pFactoryFirst = nullptr;
  bool m_bInitialized = false;  // InitInstance ran and succeeded
  std::recursive_mutex m_mutex;
};

// The state of the module that holds this code.
AFX_MODULE_STATE* AfxGetStaticModuleState();
// The state made current by the innermost AFX_MANAGE_STATE of this thread, else the static one.
AFX_MODULE_STATE* AfxGetModuleState();
CWinApp* AfxGetApp();
// The module's instance handle: its load address.
HINSTANCE AfxGetInstanceHandle();

// Makes a module state current for its own lifetime and restores the previous one on every path.
class AFX_MAINTAIN_STATE {
 public:
  explicit AFX_MAINTAIN_STATE(AFX_MODULE_STATE* pNewState);
  ~AFX_MAINTAIN_STATE();
  AFX_MAINTAIN_STATE(const AFX_MAINTAIN_STATE&) = delete;
  AFX_MAINTAIN_STATE& operator=(const AFX_MAINTAIN_STATE&) = delete;

 private:
  AFX_MODULE_STATE* m_pPrevModuleState;
  AFX_MODULE_STATE* m_pModuleState;  // the state it made current
};
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE _afx_manage_state_(p)

// The module's start-up and clean-up: one static object of a module, declared after its
// application object. Start-up runs InitInstance (and ExitInstance when it fails); clean-up, at
// unload, runs ExitInstance and releases the module's cached type libraries.
class AfxDllModule {
 public:
  AfxDllModule();
  ~AfxDllModule();
  AfxDllModule(const AfxDllModule&) = delete;
  AfxDllModule& operator=(const AfxDllModule&) = delete;
};

// ---- Class factories
// ------------------------------------------------------------------------------

// The class factory of one creatable class: a static object of the module, listed in its module
// state. Its own reference count keeps nothing alive; a container that holds it across object
// creations locks the module with LockServer.
class COleObjectFactory
    : public CCmdTarget,
      public probix::RefCounted<COleObjectFactory, probix::Lifetime::kStatic, IClassFactory> {
 public:
  COleObjectFactory(REFCLSID clsid, const CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                    LPCSTR lpszProgID);
  ~COleObjectFactory() override;
  COleObjectFactory(const COleObjectFactory&) = delete;
  COleObjectFactory& operator=(const COleObjectFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** ppvObject) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

  // A new object of the run-time class; null when it cannot be created.
  virtual CCmdTarget* OnCreateObject();
  // Registers (TRUE) or unregisters (FALSE) the class; this base has nothing to register.
  virtual BOOL UpdateRegistry(BOOL bRegister);
  // UpdateRegistry of every factory of the current module; TRUE only when all succeed.
  static BOOL UpdateRegistryAll(BOOL bRegister = TRUE);

  REFCLSID GetClassID() const { return m_clsid; }
  LPCSTR GetProgID() const { return m_lpszProgID; }

 protected:
  CLSID m_clsid;
  const CRuntimeClass* m_pRuntimeClass;
  BOOL m_bMultiInstance;
  LPCSTR m_lpszProgID;

 private:
  friend HRESULT AfxDllGetClassObject(REFCLSID, REFIID, LPVOID*);
  COleObjectFactory* m_pNextFactory = nullptr;
  AFX_MODULE_STATE* m_pModuleState;
};

// The factory of the current module for `rclsid`, asked for `riid`; CLASS_E_CLASSNOTAVAILABLE
// when the module has none for that class.
HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when no object of the module and no lock on its factories is left, else S_FALSE.
HRESULT AfxDllCanUnloadNow();

// ---- Type libraries
// ---------------------------------------------------------------------------------

// A module's loaded copy of one type library and of the type info last asked of it, so that a
// control loads its library once, not at every GetTypeInfo.
class CTypeLibCache {
 public:
  explicit CTypeLibCache(const GUID& libid) : m_libid(libid) {}
  ~CTypeLibCache() { Unload(); }
  CTypeLibCache(const CTypeLibCache&) = delete;
  CTypeLibCache& operator=(const CTypeLibCache&) = delete;

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  // The cached library for `lcid` (one reference added); FALSE when none is cached.
  BOOL Lookup(LCID lcid, LPTYPELIB* pptlib);
  // Keeps `ptlib` (one reference added) for `lcid`, in place of any other.
  void Cache(LCID lcid, LPTYPELIB ptlib);
  BOOL LookupTypeInfo(LCID lcid, REFGUID guid, LPTYPEINFO* pptinfo);
  void CacheTypeInfo(LCID lcid, REFGUID guid, LPTYPEINFO ptinfo);
  // Releases what is cached.
  void Unload();

  const GUID& LibraryId() const { return m_libid; }

 private:
  GUID m_libid;
  std::recursive_mutex m_mutex;
  LCID m_lcid = 0;
  ITypeLib* m_ptl = nullptr;
  GUID m_guidInfo{};
  ITypeInfo* m_ptinfo = nullptr;
};

// The current module's cache for the library `pTypeLibID`, made on first use.
CTypeLibCache* AfxGetTypeLibCache(const GUID* pTypeLibID);

// ---- Self-registration
// -------------------------------------------------------------------------------

#define afxRegInsertable 0x0001
#define afxRegApartmentThreading 0x0002

// Registers an OLE control class in HKEY_CLASSES_ROOT: the ProgID with the type name (string
// resource idTypeName) and the class id; the class id with the type name, InprocServer32 (the
// module's full path), ProgID, ToolboxBitmap32 ("path, idBitmap"), MiscStatus for the content
// aspect, Control, TypeLib and Version. TRUE on success; stops at the first entry that cannot be
// written.
BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID,
                                UINT idTypeName, UINT idBitmap, int nRegFlags, DWORD dwMiscStatus,
                                REFGUID tlid, WORD wVerMajor, WORD wVerMinor);
// Removes the class id's key and the ProgID's key with everything below them.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID);
// Registers the type library that the module `hInstance` carries (or the file pszFileName beside
// it), which must be the library `tlid`.
BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName = nullptr,
                           LPCSTR pszHelpDir = nullptr);
// Unregisters every registered version and locale of the library `tlid`; TRUE also when none is
// registered.
BOOL AfxOleUnregisterTypeLib(REFGUID tlid);

// QXPROBIX: the module. It holds the module object, the one class factory, the type library
// image, and the four exports of an in-process server; nothing else of it is visible outside.
#include "afxole.h"
#include "qxprobix_ctrl.h"
#include "type_library.h"

#define QXPROBIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr UINT IDS_QXPROBIX = qxprobix::kUserTypeNameId;
constexpr UINT IDB_QXPROBIX = 1;
constexpr const char* kProgId = "QXPROBIX.Probix";

class CQXProbixApp : public COleControlModule {
 public:
  BOOL InitInstance() override { return COleControlModule::InitInstance(); }
  int ExitInstance() override { return COleControlModule::ExitInstance(); }
};

class CQXProbixCtrlFactory : public COleObjectFactory {
 public:
  CQXProbixCtrlFactory()
      : COleObjectFactory(CLSID_Probix, RUNTIME_CLASS(CQXProbixCtrl), FALSE, kProgId) {}

  BOOL UpdateRegistry(BOOL bRegister) override {
    if (bRegister) {
      return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_QXPROBIX,
                                        IDB_QXPROBIX, 0, qxprobix::kMiscStatus, LIBID_QXPROBIXLib,
                                        qxprobix::kControlVersionMajor,
                                        qxprobix::kControlVersionMinor);
    }
    return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
  }
};

// In construction order: the module object, the class factory, then the start-up that runs
// InitInstance.
CQXProbixApp theApp;
CQXProbixCtrlFactory theFactory;
AfxDllModule theModule;

}  // namespace

// The type library, where LoadTypeLib finds it in the module file. On Windows it is the module's
// TYPELIB resource instead, compiled from the same member table. The section must hold the image
// alone: clang's AddressSanitizer would pad the variable with a red zone, which the image reader
// refuses as trailing bytes.
#ifndef _WIN32
#if defined(__clang__)
#define QXPROBIX_UNPADDED [[clang::no_sanitize("address")]]
#else
#define QXPROBIX_UNPADDED
#endif
[[gnu::section(".probix_typelib"), gnu::used]] QXPROBIX_UNPADDED constexpr auto kTypeLibraryImage =
    qxprobix::type_library::make_image();
#endif

QXPROBIX_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_QXPROBIXLib)) return SELFREG_E_TYPELIB;
  if (!COleObjectFactory::UpdateRegistryAll(TRUE)) return SELFREG_E_CLASS;
  return S_OK;
}

QXPROBIX_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (!AfxOleUnregisterTypeLib(LIBID_QXPROBIXLib)) return SELFREG_E_TYPELIB;
  if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
  return S_OK;
}

QXPROBIX_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                         LPVOID* ppv) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllGetClassObject(rclsid, riid, ppv);
}

QXPROBIX_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllCanUnloadNow();
}

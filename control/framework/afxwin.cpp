// Device contexts, dialogs and the module's resource handle.
#include "afxwin.h"

#include <mutex>

// ---- CDC ----------------------------------------------------------------------------------------

CDC::~CDC() {
  DeleteDC();
}

HDC CDC::Detach() {
  HDC hdc = m_hDC;
  m_hDC = nullptr;
  m_owned = false;
  return hdc;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) {
  DeleteDC();
  m_hDC = ::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr);
  m_owned = m_hDC != nullptr;
  return m_owned ? TRUE : FALSE;
}

BOOL CDC::DeleteDC() {
  if (!m_owned) return FALSE;
  BOOL deleted = ::DeleteDC(m_hDC);
  m_hDC = nullptr;
  m_owned = false;
  return deleted;
}

HGDIOBJ CDC::SelectObject(HGDIOBJ object) {
  return ::SelectObject(m_hDC, object);
}

BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                 DWORD dwRop) {
  return ::BitBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : nullptr, xSrc, ySrc,
                  dwRop);
}

BOOL CDC::StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                     int nSrcWidth, int nSrcHeight, DWORD dwRop) {
  return ::StretchBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : nullptr, xSrc, ySrc,
                      nSrcWidth, nSrcHeight, dwRop);
}

// ---- CDialog ------------------------------------------------------------------------------------

INT_PTR CDialog::DoModal() {
  return probix::run_modal_dialog(AfxGetResourceHandle(), m_dialog,
                                  m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr);
}

// ---- The module's resources ---------------------------------------------------------------------

namespace {

// The handle the module's resource table is registered under; unregistered when the module is
// unloaded, before its table goes away.
struct ModuleResources {
  std::mutex mutex;
  HINSTANCE chosen = nullptr;
  HINSTANCE registered = nullptr;
  ~ModuleResources() {
    if (registered) probix::unregister_resources(registered);
  }
};

ModuleResources& module_resources() {
  static ModuleResources resources;
  return resources;
}

}  // namespace

HINSTANCE AfxGetResourceHandle() {
  ModuleResources& resources = module_resources();
  std::lock_guard<std::mutex> guard(resources.mutex);
  HINSTANCE handle = resources.chosen;
  if (!handle)
    handle = probix::module_instance(reinterpret_cast<const void*>(&AfxGetResourceHandle));
  if (handle && handle != resources.registered) {
    if (resources.registered) probix::unregister_resources(resources.registered);
    probix::register_resources(handle, afx_module_resources.records, afx_module_resources.count);
    resources.registered = handle;
  }
  return handle;
}

void AfxSetResourceHandle(HINSTANCE hInstResource) {
  ModuleResources& resources = module_resources();
  std::lock_guard<std::mutex> guard(resources.mutex);
  resources.chosen = hInstResource;
}

// The module's resources are found from the moment it is loaded, by callers outside it too (a
// container that loads it to show its toolbox picture).
namespace {
const HINSTANCE registered_at_load = AfxGetResourceHandle();
}  // namespace

// Every resource of the control lives in its own module.
HINSTANCE AfxFindResourceHandle(LPCSTR, LPCSTR) {
  return AfxGetResourceHandle();
}

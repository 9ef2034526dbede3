// The Windows side of the seam's module resources: they are in the module's resource section,
// compiled from QXPROBIX.rc, so there is no table to register.
#include "afxwin.h"
#include "probix/seam/resources.h"

const AfxResourceTable afx_module_resources = {nullptr, 0};

namespace probix {

void register_resources(HINSTANCE, const ResourceRecord*, size_t) {}

void unregister_resources(HINSTANCE) {}

HINSTANCE module_instance(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace probix

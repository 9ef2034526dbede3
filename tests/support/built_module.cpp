#include "built_module.h"

#include <gtest/gtest.h>

#include "child_process.h"

namespace probix::testing {

namespace {

template <typename Function>
Function export_of(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::string module_path() {
  return PROBIX_BINARY_DIR "/control/QXPROBIX.so";
}

int register_module(const std::string& module, const std::vector<std::string>& env_changes,
                    std::string* err) {
  ChildProcess regsvr(PROBIX_BINARY_DIR "/tools/regsvr", {module}, env_changes);
  const int status = regsvr.finish();
  if (err) *err = regsvr.err();
  return status;
}

LoadedModule::LoadedModule() {
  module = LoadLibraryA(module_path().c_str());
  if (!module) return;
  DllRegisterServer = export_of<LPFNREGISTERSERVER>(module, "DllRegisterServer");
  DllUnregisterServer = export_of<LPFNREGISTERSERVER>(module, "DllUnregisterServer");
  DllGetClassObject = export_of<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
  DllCanUnloadNow = export_of<LPFNCANUNLOADNOW>(module, "DllCanUnloadNow");
}

LoadedModule::~LoadedModule() {
  if (module) FreeLibrary(module);
}

IDispatch* LoadedModule::create_control(const CLSID& clsid) const {
  IClassFactory* factory = nullptr;
  HRESULT hr = DllGetClassObject
                   ? DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                   : E_FAIL;
  EXPECT_EQ(hr, S_OK) << "DllGetClassObject of " << module_path();
  if (FAILED(hr)) return nullptr;
  IDispatch* control = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control));
  EXPECT_EQ(hr, S_OK) << "IClassFactory::CreateInstance";
  factory->Release();
  return control;
}

}  // namespace probix::testing

// The control module of this build: where it is, registered by the registration tool, or loaded in
// this process the way a container loads it, with a control created through its class factory.
#pragma once

#include <string>
#include <vector>

#include "objbase.h"
#include "oleauto.h"

namespace probix::testing {

std::string module_path();

// Runs the registration tool on `module` (a copy of the built one, say), its environment changed by
// `env_changes` ("NAME=value", as ChildProcess takes them); its exit status, and its error output
// in `err` when given.
int register_module(const std::string& module, const std::vector<std::string>& env_changes = {},
                    std::string* err = nullptr);

// The module loaded with LoadLibraryA, and its four exports.
struct LoadedModule {
  HMODULE module = nullptr;
  LPFNREGISTERSERVER DllRegisterServer = nullptr;
  LPFNREGISTERSERVER DllUnregisterServer = nullptr;
  LPFNGETCLASSOBJECT DllGetClassObject = nullptr;
  LPFNCANUNLOADNOW DllCanUnloadNow = nullptr;

  LoadedModule();
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // An object of class `clsid` (the control's) from the module's class factory, as IDispatch (the
  // caller releases it); null, with the refused step recorded as a test failure, when it cannot.
  IDispatch* create_control(const CLSID& clsid) const;
};

}  // namespace probix::testing

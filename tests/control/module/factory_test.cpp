// The class factory, the module's unload answer, and a container creating the class by ProgID.
#include <gtest/gtest.h>

#include <functional>

#include "built_module.h"
#include "module_support.h"
#include "objidl.h"
#include "probix/activation.h"
#include "qxprobix_ctrl.h"
#include "scoped_registry.h"
#include "test_support.h"

namespace probix::testing {
namespace {

// Releases and clears the pointer, so a second call or a null pointer does nothing.
template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Members are built in declaration order, so registry_ exists before module_ registers into it,
// and module_ is destroyed first.
class Factory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test before any call through a module that failed to load, printing the path it
    // was looked for at.
    ASSERT_NE(module_.module, nullptr) << module_path();
    ASSERT_EQ(module_.DllRegisterServer(), S_OK);
  }

  ScopedRegistry registry_;
  LoadedModule module_;
};

TEST_F(Factory, GivesItsClassOnlyForTheControlsClassId) {
  const GUID foreign = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  struct Case {
    const GUID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  // Only kClassId yields a factory, and only as IClassFactory or IUnknown. The module's dispatch
  // interface and type library GUIDs are not classes it serves.
  const Case cases[] = {
      {&qxprobix::kClassId, &IID_IClassFactory, S_OK},
      {&qxprobix::kClassId, &IID_IUnknown, S_OK},
      {&qxprobix::kClassId, &IID_IDispatch, E_NOINTERFACE},
      {&foreign, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&qxprobix::kDispatchId, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&qxprobix::kLibraryId, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    IUnknown* object = nullptr;
    EXPECT_EQ(module_.DllGetClassObject(*c.clsid, *c.iid, reinterpret_cast<void**>(&object)),
              c.expected)
        << guid_text(*c.clsid) << " " << guid_text(*c.iid);
    // A failure must leave the out pointer null, and success must fill it.
    EXPECT_EQ(object != nullptr, c.expected == S_OK);
    release(object);
  }
}

TEST_F(Factory, CreatesControlsButNoAggregates) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(module_.DllGetClassObject(qxprobix::kClassId, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)),
            S_OK);
  IDispatch* control = nullptr;
  // With no outer object, creation succeeds; the object is released at once.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control)),
            S_OK);
  release(control);
  // Any outer object is refused; the factory itself stands in for one.
  EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, reinterpret_cast<void**>(&control)),
            CLASS_E_NOAGGREGATION);
  // release set control to null, so this shows the refused call wrote no object.
  EXPECT_EQ(control, nullptr);
  release(factory);
}

// DllCanUnloadNow follows objects and locks, step by step.
TEST_F(Factory, CanUnloadOnlyWithoutObjectsOrLocks) {
  // The factory stays held through every step, and the first step shows that holding it alone does
  // not block unloading.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(module_.DllGetClassObject(qxprobix::kClassId, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* first = nullptr;
  IUnknown* second = nullptr;
  struct Step {
    const char* what;
    std::function<void()> action;
    HRESULT expected;
  };
  // Steps run in order, each building on the last: two objects created and released, then two
  // locks taken and given back. Unloading is allowed only when both the object count and the lock
  // count are zero.
  const Step steps[] = {
      {"nothing held", [] {}, S_OK},
      {"one object",
       [&] { factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&first)); },
       S_FALSE},
      {"two objects",
       [&] { factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&second)); },
       S_FALSE},
      {"one released", [&] { release(first); }, S_FALSE},
      {"both released", [&] { release(second); }, S_OK},
      {"locked", [&] { factory->LockServer(TRUE); }, S_FALSE},
      {"locked twice", [&] { factory->LockServer(TRUE); }, S_FALSE},
      {"unlocked once", [&] { factory->LockServer(FALSE); }, S_FALSE},
      {"unlocked", [&] { factory->LockServer(FALSE); }, S_OK},
  };
  for (const Step& step : steps) {
    // The results of CreateInstance and LockServer are not checked; only DllCanUnloadNow after
    // each step is.
    step.action();
    EXPECT_EQ(module_.DllCanUnloadNow(), step.expected) << step.what;
  }
  release(factory);
}

TEST_F(Factory, AContainerCreatingTheClassByProgIdReadsUnitZeroWhenNew) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  CLSID clsid;
  // Resolves only because DllRegisterServer in SetUp wrote the ProgID.
  ASSERT_EQ(CLSIDFromProgID(u"QXPROBIX.Probix", &clsid), S_OK);
  EXPECT_EQ(clsid, qxprobix::kClassId);
  LPOLESTR prog_id = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(clsid, &prog_id), S_OK);
  EXPECT_EQ(std::u16string(prog_id), u"QXPROBIX.Probix");
  // The ProgID string is allocated for the caller, who frees it with CoTaskMemFree.
  CoTaskMemFree(prog_id);

  IDispatch* control = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&control)),
            S_OK);
  IPersistStreamInit* persist = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)),
            S_OK);
  // Puts the control in its new state, as a container does before first use.
  EXPECT_EQ(persist->InitNew(), S_OK);
  release(persist);
  VARIANT unit;
  VariantInit(&unit);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // DISPID 1, read as a property with no arguments, must come back from a fresh control as a
  // two-byte integer 0.
  EXPECT_EQ(control->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &unit, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(unit.vt, VT_I2);
  EXPECT_EQ(unit.iVal, 0);

  // The module stays while the object lives, and goes once nothing holds it.
  EXPECT_EQ(loaded_server_count(), 1u);
  // While the control is held, CoFreeUnusedLibraries keeps the module; once it is released, the
  // same call unloads it and the count drops to 0.
  CoFreeUnusedLibraries();
  EXPECT_EQ(loaded_server_count(), 1u);
  release(control);
  CoFreeUnusedLibraries();
  EXPECT_EQ(loaded_server_count(), 0u);
  CoUninitialize();
}

}  // namespace
}  // namespace probix::testing

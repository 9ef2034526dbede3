// Self-registration of the module: the entries it writes, registering twice, unregistering, and
// each step failing in a registry that refuses writes.
#include <gtest/gtest.h>

#include "built_module.h"
#include "module_support.h"
#include "olectl.h"
#include "probix/registry.h"
#include "qxprobix_ctrl.h"
#include "registry/hive.h"
#include "scoped_registry.h"
#include "test_support.h"

namespace probix::testing {
namespace {

// The HKEY_CLASSES_ROOT roots the module writes under. Each is a key name followed by the text
// guid_text gives for that id, so the expected paths are spelled the way the snapshot and read
// helpers read them.
const std::string kClass = "CLSID\\" + guid_text(qxprobix::kClassId);
const std::string kLibrary = "TypeLib\\" + guid_text(qxprobix::kLibraryId);
const std::string kInterface = "Interface\\" + guid_text(qxprobix::kDispatchId);
const std::string kEventsInterface = "Interface\\" + guid_text(qxprobix::kEventsId);

// Each test gets a registry file of its own through registry_. It is declared before module_, so
// it is built before the module loads and destroyed after it. SetUp stops the test when the built
// module did not load, and prints the path it tried.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module_.module, nullptr) << module_path(); }

  // Merges the snapshots of the ProgID, class, library and both interface trees into one map.
  // std::map::merge keeps the first entry of any duplicate key. An empty result means none of
  // these trees holds anything.
  std::map<std::string, std::string> everything() {
    std::map<std::string, std::string> all;
    for (const std::string& key :
         {std::string("QXPROBIX.Probix"), kClass, kLibrary, kInterface, kEventsInterface}) {
      all.merge(snapshot(key));
    }
    return all;
  }

  ScopedRegistry registry_;
  LoadedModule module_;
};

TEST_F(Registration, WritesTheEntriesOfAControlClassAndItsTypeLibrary) {
  ASSERT_EQ(module_.DllRegisterServer(), S_OK);
  // canonical turns the module path into an absolute path with links resolved. InprocServer32,
  // ToolboxBitmap32 and the win32 entry must hold that form, and HELPDIR must hold its parent
  // directory.
  const std::string path = std::filesystem::canonical(module_path()).string();
  struct Entry {
    std::string key;
    std::string value;
    std::string text;
  };
  const Entry expected[] = {
      {"QXPROBIX.Probix", "", "Probix Control"},
      {"QXPROBIX.Probix\\CLSID", "", guid_text(qxprobix::kClassId)},
      {kClass, "", "Probix Control"},
      {kClass + "\\InprocServer32", "", path},
      {kClass + "\\ProgID", "", "QXPROBIX.Probix"},
      {kClass + "\\ToolboxBitmap32", "", path + ", 1"},
      {kClass + "\\MiscStatus", "", "0"},
      {kClass + "\\MiscStatus\\1", "", "132241"},
      {kClass + "\\TypeLib", "", guid_text(qxprobix::kLibraryId)},
      {kClass + "\\Version", "", "1.1"},
      {kLibrary + "\\1.0", "", "Torvel Probix OLE Control"},
      {kLibrary + "\\1.0\\409\\win32", "", path},
      {kLibrary + "\\1.0\\FLAGS", "", "2"},
      {kLibrary + "\\1.0\\HELPDIR", "", std::filesystem::path(path).parent_path().string()},
      {kInterface, "", "_DQXProbix"},
      {kInterface + "\\TypeLib", "", guid_text(qxprobix::kLibraryId)},
      {kInterface + "\\TypeLib", "Version", "1.0"},
      {kEventsInterface, "", "_DQXProbixEvents"},
  };
  // read_text gives nullopt for a missing value, so a missing entry fails as a mismatch too, with
  // its key and value name printed.
  for (const Entry& entry : expected) {
    EXPECT_EQ(read_text(entry.key, entry.value), entry.text) << entry.key << " " << entry.value;
  }
  // Only the key's existence is checked for Control; no value under it is compared.
  EXPECT_TRUE(key_exists(kClass + "\\Control"));
  // Not insertable, and no threading model.
  EXPECT_FALSE(key_exists(kClass + "\\Insertable"));
  // nullopt means the value is absent altogether, not just empty.
  EXPECT_EQ(read_text(kClass + "\\InprocServer32", "ThreadingModel"), std::nullopt);
}

TEST_F(Registration, RegisteringTwiceGivesTheSameEntries) {
  ASSERT_EQ(module_.DllRegisterServer(), S_OK);
  auto first = everything();
  ASSERT_EQ(module_.DllRegisterServer(), S_OK);
  EXPECT_EQ(everything(), first);
}

TEST_F(Registration, UnregisteringRemovesTheClassAndTheTypeLibrary) {
  ASSERT_EQ(module_.DllRegisterServer(), S_OK);
  ASSERT_EQ(module_.DllUnregisterServer(), S_OK);
  CLSID clsid;
  // CLSIDFromProgID answers CO_E_CLASSSTRING when the ProgID is not registered.
  EXPECT_EQ(CLSIDFromProgID(u"QXPROBIX.Probix", &clsid), CO_E_CLASSSTRING);
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadRegTypeLib(qxprobix::kLibraryId, 1, 0, 0x409, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(everything(), (std::map<std::string, std::string>{}));
  // Nothing left to remove is no failure.
  EXPECT_EQ(module_.DllUnregisterServer(), S_OK);
}

// A library whose file is gone is unregistered from the registry's own record: its Interface
// entries go with it, and an interface of another library stays.
TEST_F(Registration, UnregisteringALibraryWhoseFileIsGoneRemovesItsInterfaces) {
  ASSERT_EQ(module_.DllRegisterServer(), S_OK);
  // An interface key that names a different library in its TypeLib entry. It shows that
  // unregistering removes only the interfaces of the library being unregistered.
  const std::string other = "Interface\\{0E1A0001-0000-0000-0000-000000000001}";
  // A path under the temp directory that is never created, so the library file cannot be opened
  // and UnRegisterTypeLib has only the registry entries to go by.
  const std::string gone = (temp_dir() / "gone" / "QXPROBIX.so").string();
  // Repoints this library's win32 entry at the missing file, and gives `other` a TypeLib default
  // naming the other library.
  for (const auto& [path, text] :
       {std::pair{kLibrary + "\\1.0\\409\\win32", gone},
        std::pair{other + "\\TypeLib", std::string("{0E1A0002-0000-0000-0000-000000000002}")}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating zero along with the text.
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  }
  ASSERT_EQ(UnRegisterTypeLib(qxprobix::kLibraryId, 1, 0, 0x409, SYS_WIN32), S_OK);
  EXPECT_EQ(snapshot(kInterface), (std::map<std::string, std::string>{}));
  EXPECT_EQ(snapshot(kEventsInterface), (std::map<std::string, std::string>{}));
  EXPECT_EQ(snapshot(kLibrary), (std::map<std::string, std::string>{}));
  // `other` keeps its entries while both of this library's interface trees and its own tree are
  // empty.
  EXPECT_FALSE(snapshot(other).empty());
}

// Each step stops at its first failure and leaves what the steps before it wrote.
TEST_F(Registration, AStepThatCannotWriteGivesItsCodeAndKeepsEarlierSteps) {
  // Each case gives the prefix that refuses writes, whether the step is unregistration, the
  // HRESULT expected, and whether the class's InprocServer32 key and the library's win32 key exist
  // afterwards.
  struct Case {
    const char* refused;
    bool unregister;
    HRESULT expected;
    bool class_registered_after;
    bool library_registered_after;
  };
  // In both directions the rows show the type-library step running before the class step. Refusing
  // TYPELIB stops at once, so registering leaves nothing and unregistering leaves both. Refusing
  // CLSID lets the library step finish first, so registering leaves only the library and
  // unregistering removes only the library.
  const Case cases[] = {
      {"TYPELIB", false, SELFREG_E_TYPELIB, false, false},
      {"CLSID", false, SELFREG_E_CLASS, false, true},
      {"TYPELIB", true, SELFREG_E_TYPELIB, true, true},
      {"CLSID", true, SELFREG_E_CLASS, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unregister ? "unregister, refused " : "register, refused ") +
                 c.refused);
    // A fresh registry for each case, so the refusal written for one case does not carry into the
    // next.
    ScopedRegistry registry;
    // The file exists once anything has been written.
    ASSERT_EQ(module_.DllRegisterServer(), S_OK);
    if (!c.unregister) {
      ASSERT_EQ(module_.DllUnregisterServer(), S_OK);
    }
    refuse_writes_below(registry.path(), c.refused);
    HRESULT hr = c.unregister ? module_.DllUnregisterServer() : module_.DllRegisterServer();
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(key_exists(kClass + "\\InprocServer32"), c.class_registered_after);
    EXPECT_EQ(key_exists(kLibrary + "\\1.0\\409\\win32"), c.library_registered_after);
  }
}

// One registration or unregistration is one transaction: whichever write fails, the registry
// stays as it was, and the next try does the whole of it.
TEST_F(Registration, ARegistrationThatFailsPartWayLeavesTheRegistryAsItWas) {
  for (bool unregister : {false, true}) {
    SCOPED_TRACE(unregister ? "unregister" : "register");
    ScopedRegistry registry;
    ASSERT_EQ(run_registration(module_.DllRegisterServer), S_OK);
    if (!unregister) {
      ASSERT_EQ(run_registration(module_.DllUnregisterServer), S_OK);
    }
    const auto before = everything();
    const LPFNREGISTERSERVER step =
        unregister ? module_.DllUnregisterServer : module_.DllRegisterServer;
    int failures = 0;
    // Each pass lets one more write through before the injected failure. The -1 right after the
    // step turns injection off before the comparisons and the next pass. The loop ends at the
    // first count that lets the whole step succeed, and 500 bounds it.
    for (std::int64_t writes = 0; writes < 500; ++writes) {
      registry::fail_writes_after(writes);
      HRESULT hr = run_registration(step);
      registry::fail_writes_after(-1);
      if (hr == S_OK) break;
      ++failures;
      // However far the step got before its write failed, the registry must equal its state before
      // the step.
      ASSERT_EQ(everything(), before) << "failed after " << writes << " writes";
    }
    // More than ten failed passes show that the step makes more than ten writes, so some failures
    // struck it part-way rather than at its first write.
    EXPECT_GT(failures, 10) << "the registration was not stopped part-way";
    // After the pass that succeeds, registering leaves entries behind and unregistering leaves
    // none.
    EXPECT_EQ(everything().empty(), unregister);
  }
}

}  // namespace
}  // namespace probix::testing

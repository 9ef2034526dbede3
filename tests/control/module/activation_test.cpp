// Activation through the class registry when the class or its module is not what it should be.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "module_support.h"
#include "probix/activation.h"
#include "scoped_registry.h"
#include "test_support.h"

namespace probix::testing {
namespace {

// The class id these tests either leave unregistered or register themselves; each case decides
// which by whether it writes an InprocServer32 path for it.
const GUID kTestClass = {0x0BADC0DE, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// Writes the path as the default value of CLSID\{class}\InprocServer32 under HKEY_CLASSES_ROOT. A
// failed ASSERT here returns only from this helper, not from the calling test.
void register_server(const std::string& path) {
  HKEY key = nullptr;
  const std::string name = "CLSID\\" + guid_text(kTestClass) + "\\InprocServer32";
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating NUL, as REG_SZ data carries it.
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>(path.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(Activation, AModuleThatCannotServeGivesItsCodeAndNamesItsPath) {
  const std::string text_file = (temp_dir() / "not-a-library.so").string();
  // A file that exists but is plain text, so loading fails for a different reason than a missing
  // file.
  std::ofstream(text_file) << "this is not a shared library\n";
  struct Case {
    std::string path;  // empty: the class is not registered
    HRESULT expected;
    std::string reason;
  };
  // Each case fails one step further on: no registration, a registered path with no file, a file
  // that is not a library, and a library that lacks the DllGetClassObject export.
  const Case cases[] = {
      {"", REGDB_E_CLASSNOTREG, "is not registered"},
      {(temp_dir() / "missing.so").string(), CO_E_DLLNOTFOUND, "not found"},
      {text_file, CO_E_ERRORINDLL, "cannot be loaded"},
      {PROBIX_BINARY_DIR "/platform/libprobix-platform.so", CO_E_ERRORINDLL,
       "does not export DllGetClassObject"},
  };
  // Initialised once for all cases; each case builds its own ScopedRegistry inside the loop.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedRegistry registry;
    if (!c.path.empty()) register_server(c.path);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              c.expected);
    EXPECT_EQ(object, nullptr);
    std::string message = last_activation_error();
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // With no registration there is no path, so the message must name the class id; otherwise it
    // must name the path.
    EXPECT_NE(message.find(c.path.empty() ? guid_text(kTestClass) : c.path), std::string::npos)
        << message;
  }
  // No failed case may leave a module loaded.
  EXPECT_EQ(loaded_server_count(), 0u);
  CoUninitialize();
}

TEST(Activation, ProgIdsResolveOnlyWhenRegistered) {
  ScopedRegistry registry;
  CLSID clsid;
  struct Case {
    const char16_t* prog_id;
    HRESULT expected;
  };
  // With nothing registered, even the control's ProgID fails. A braced class id resolves, while
  // one whose last group has 11 hex digits instead of 12 is refused.
  const Case cases[] = {
      {u"QXPROBIX.Probix", CO_E_CLASSSTRING},
      {u"", CO_E_CLASSSTRING},
      {u"{0BADC0DE-1234-5678-0102-030405060708}", S_OK},
      {u"{0BADC0DE-1234-5678-0102-03040506070}", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CLSIDFromProgID(c.prog_id, &clsid), c.expected);
  }
  LPOLESTR prog_id = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(kTestClass, &prog_id), REGDB_E_CLASSNOTREG);
}

TEST(Activation, AThreadThatHasNotInitialisedIsRefused) {
  ScopedRegistry registry;
  HRESULT hr = S_OK;
  // This thread never calls CoInitialize; hr is captured by reference and read only after join.
  std::thread([&] {
    IUnknown* object = nullptr;
    hr = CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&object));
  }).join();
  // The class is not registered either, so the uninitialised thread's refusal takes precedence
  // over REGDB_E_CLASSNOTREG.
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
}

}  // namespace
}  // namespace probix::testing

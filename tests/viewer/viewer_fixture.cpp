#include "viewer_fixture.h"

#include <QTimer>

#include <unistd.h>

#include "objidl.h"
#include "probix/seam/stream.h"
#include "probix/seam/text.h"
#include "qxprobix_ctrl.h"
#include "test_application.h"

namespace probix::viewer::testing {

namespace {

// One QApplication for the test process, offscreen unless the caller chose a platform.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    app_ = std::make_unique<probix::testing::TestApplication>("test_viewer");
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<probix::testing::TestApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::filesystem::path drive_root(const char* name) {
  std::filesystem::path root = probix::testing::temp_dir() / "drives" / name;
  std::filesystem::create_directories(root);
  return root;
}

}  // namespace

HRESULT RecordingControl::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT RecordingControl::Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                 UINT* arg_error) {
  Call call{flags, dispid, {}};
  if ((flags & DISPATCH_PROPERTYPUT) && params && params->cArgs == 1 &&
      params->rgvarg[0].vt == VT_BSTR) {
    call.text = utf8_from_bstr(params->rgvarg[0].bstrVal);
  }
  calls.push_back(call);
  if (on_invoke) {
    const HRESULT hr = on_invoke(dispid);
    if (FAILED(hr)) return hr;
  }
  return inner_->Invoke(dispid, riid, lcid, flags, params, result, excep, arg_error);
}

std::vector<DISPID> RecordingControl::sequence(size_t from) const {
  std::vector<DISPID> ids;
  for (size_t i = from; i < calls.size(); ++i) {
    ids.push_back(calls[i].flags & DISPATCH_PROPERTYPUT ? -calls[i].dispid : calls[i].dispid);
  }
  return ids;
}

IDispatch* create_probix1_in_process() {
  auto* ctrl = new CQXProbixCtrl;
  IPersistStreamInit* persist = nullptr;
  HRESULT hr = ctrl->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
  if (SUCCEEDED(hr)) {
    IStream* stream = create_memory_stream(kProbix1Settings, sizeof kProbix1Settings);
    hr = persist->Load(stream);
    stream->Release();
    persist->Release();
  }
  if (FAILED(hr)) {
    ADD_FAILURE() << "Probix1 cannot be initialised from its stored settings: " << std::hex << hr;
    ctrl->Release();
    return nullptr;
  }
  return ctrl;
}

std::string machine_json(const Facts& facts) {
  const std::string c = facts.c_mount.empty() ? drive_root("c").string() : facts.c_mount;
  const std::string e = drive_root("e").string();
  return R"({
  "description": "A 1996 Pentium 133 with Windows 95",
  "identity": {
    "computer_name": ")" +
         std::string(facts.computer_name) + R"(", "user_name": "Torvel",
    "version": {"major": 4, "minor": 0, "build": 67109814, "platform": 1},
    "system": {"page_size": 4096, "processor_type": 586}
  },
  "memory": {"load": 61, "total_phys": 16777216, "avail_phys": )" +
         std::to_string(facts.avail_phys) + R"(,
             "total_page_file": 3221225472, "avail_page_file": 3000000000},
  "dyn_data": {"keys": {"PerfStats": {"keys": {
    "StartStat": {"values": {"KERNEL\\CPUUsage": {"dword": 0},
                             "VMM\\cpgSwapfileInUse": {"dword": 0},
                             "VMM\\cpgSwapfile": {"dword": 0}, "VMM\\cpgSwap": {"dword": 0}}},
    "StatData": {"values": {"KERNEL\\CPUUsage": {"dword": )" +
         std::to_string(facts.cpu_usage) + R"(},
                            "VMM\\cpgSwapfileInUse": {"dword": )" +
         std::to_string(facts.swap_in_use) + R"(},
                            "VMM\\cpgSwapfile": {"dword": 25165824},
                            "VMM\\cpgSwap": {"dword": 4294967295}}}}}}},
  "drives": [
    {"letter": "A", "type": "removable", "medium": false},
    {"letter": "C", "type": "fixed", "mount": ")" +
         c + R"(",
     "space": {"sectors_per_cluster": 64, "bytes_per_sector": 512,
               "free_clusters": 9120, "total_clusters": 24567},
     "volume": {"label": "SYSTEM", "serial": 2147483648, "max_component": 255, "flags": 6,
                "file_system": "FAT"}},
    {"letter": "D", "type": "cdrom", "medium": false},
    {"letter": "E", "type": "fixed", "mount": ")" +
         e + R"(",
     "space": {"sectors_per_cluster": 8, "bytes_per_sector": 512,
               "free_clusters": 1000, "total_clusters": 4000},
     "volume": {"label": "", "serial": 423624311, "max_component": 255, "flags": 32774,
                "file_system": "FAT"}}
  ],
  "current_drive": "C"})";
}

std::filesystem::path program_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

ViewerTest::ViewerTest() : start_folder_(std::filesystem::current_path()) {}

ViewerTest::~ViewerTest() {
  close_window();
  std::filesystem::current_path(start_folder_);
}

void ViewerTest::close_window() {
  window_.reset();
  if (control_) {
    EXPECT_EQ(control_->refs, 1u) << "the window keeps a reference to its control";
    control_.reset();
  }
  drives_.reset();
  machine_.reset();
}

void ViewerTest::open(const std::string& json) {
  close_window();
  failures.clear();
  machine_ = std::make_unique<probix::testing::ScopedMachine>(json);
  IDispatch* ctrl = create_probix1_in_process();
  ASSERT_NE(ctrl, nullptr);
  control_ = std::make_unique<RecordingControl>(ctrl);
  drives_ = platform_drive_services();
  window_ = std::make_unique<ProbixWindow>(control_.get(), *drives_);
  window_->on_failure([this](const CallFailure& failure) { failures.push_back(failure); });
}

FormLabel* ViewerTest::label(const char* name) const {
  auto* found = window_->findChild<FormLabel*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

QProgressBar* ViewerTest::bar() const {
  return window_->findChild<QProgressBar*>(QStringLiteral("ProcessorUsage"));
}

QComboBox* ViewerTest::drive_list() const {
  return window_->findChild<QComboBox*>(QStringLiteral("Drive1"));
}

void ViewerTest::select_drive(char letter) {
  QComboBox* list = drive_list();
  for (int i = 0; i < list->count(); ++i) {
    if (list->itemText(i).startsWith(QChar::fromLatin1(letter), Qt::CaseInsensitive)) {
      list->setCurrentIndex(i);
      return;
    }
  }
  ADD_FAILURE() << "no drive " << letter;
}

}  // namespace probix::viewer::testing

// The window on a simulated machine, offscreen, around a control created in-process and
// initialised from the settings stored with the window; and a control wrapper that records every
// call the window makes and can fail one member.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "probix_window.h"
#include "test_support.h"

namespace probix::viewer::testing {

// Forwards to the control and records each call. `on_invoke`, when set, is asked first: a failure
// it returns is the call's answer, and the control is not called.
class RecordingControl : public IDispatch {
 public:
  explicit RecordingControl(IDispatch* inner) : inner_(inner) {}
  ~RecordingControl() { inner_->Release(); }

  struct Call {
    WORD flags;
    DISPID dispid;
    std::string text;  // a put's value
  };
  std::vector<Call> calls;
  std::function<HRESULT(DISPID)> on_invoke;
  ULONG refs = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return inner_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return inner_->GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    return inner_->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                   UINT* arg_error) override;

  // The calls recorded since call `from`, in order: a get as its DISPID, a put as minus its DISPID.
  std::vector<DISPID> sequence(size_t from = 0) const;

 private:
  IDispatch* inner_;
};

// A new control created in-process as its class factory creates it, initialised from the
// settings stored with the window; the caller holds the one reference. Null (and a test failure)
// when it cannot be initialised.
IDispatch* create_probix1_in_process();

// A simulated Windows 95 machine: the facts every viewer test starts from, with the few that tests
// vary. The roots of drives C and E are folders of this test process unless `c_mount` says
// otherwise.
struct Facts {
  long long cpu_usage = 23;
  const char* computer_name = "PENTIUM133";
  long long avail_phys = 6541312;
  long long swap_in_use = 4194304;
  std::string c_mount;
};
std::string machine_json(const Facts& facts = {});

class ViewerTest : public ::testing::Test {
 public:
  ViewerTest();
  ~ViewerTest() override;
  void SetUp() override { open(); }

  // Creates the window around a fresh control on the machine `json`, with failures recorded
  // instead of reported. SetUp opens it on machine_json().
  void open(const std::string& json = machine_json());
  void close_window();
  ProbixWindow& window() { return *window_; }
  RecordingControl& control() { return *control_; }

  FormLabel* label(const char* name) const;
  QString caption(const char* name) const { return label(name)->text(); }
  QProgressBar* bar() const;
  QComboBox* drive_list() const;
  // Selects the drive list's entry that starts with `letter`, as a user would.
  void select_drive(char letter);

  std::vector<CallFailure> failures;

 private:
  std::unique_ptr<probix::testing::ScopedMachine> machine_;
  std::unique_ptr<DriveServices> drives_;
  std::unique_ptr<RecordingControl> control_;
  std::unique_ptr<ProbixWindow> window_;
  std::filesystem::path start_folder_;
};

// The folder the program runs from, as the window restores it after a drive change.
std::filesystem::path program_folder();

}  // namespace probix::viewer::testing

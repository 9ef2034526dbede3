// Calls on Probix1 the way the forms runtime makes them: IDispatch::Invoke by DISPID, property
// gets without arguments and puts of one value. Every call returns its HRESULT; a failed call is
// described by a CallFailure that names the member.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "oleauto.h"
#include "probix/dispatch_client.h"
#include "probix1_members.h"

namespace probix::viewer {

struct CallFailure {
  Member member;
  bool put = false;
  HRESULT hr = S_OK;
  std::string description;  // the control's own words, when it gave any
};

// One line for the user: the member, the HRESULT in hex, and the control's description.
std::string describe(const CallFailure& failure);

class ControlCaller {
 public:
  // Holds a reference to `control` until release() or destruction.
  explicit ControlCaller(IDispatch* control);
  ~ControlCaller();
  ControlCaller(const ControlCaller&) = delete;
  ControlCaller& operator=(const ControlCaller&) = delete;

  // Lets go of the control; later calls fail with E_UNEXPECTED.
  void release();
  IDispatch* control() const { return control_.get(); }

  // Each get coerces the result to the member's declared type, as the forms runtime does, and
  // leaves `out` untouched when the call fails.
  HRESULT get_text(const Member& member, QString& out);
  HRESULT get_long(const Member& member, LONG& out);
  HRESULT get_bool(const Member& member, bool& out);
  HRESULT put_text(const Member& member, const QString& value);

  // The failure of the last call that failed.
  const CallFailure& last_failure() const { return failure_; }

 private:
  HRESULT get(const Member& member, VARTYPE type, VARIANT& result);
  // Records error_ as the failure of `member`; the overload with `hr` records a failure of the
  // caller's own.
  HRESULT fail(const Member& member, bool put);
  HRESULT fail(const Member& member, bool put, HRESULT hr);

  client::Ref<IDispatch> control_;
  client::Error error_;  // kept between calls, so that its description's buffer is reused
  CallFailure failure_{};
};

}  // namespace probix::viewer

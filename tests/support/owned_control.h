// A control object of the test's own, released when the scope ends, with its properties read in a
// chosen unit as a container that stored the Unit property reads them. Header-only: only the test
// programs that link the control include it.
#pragma once

#include "dispatch_calls.h"
#include "qxprobix_ctrl.h"

namespace probix::testing {

struct OwnedControl {
  CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  OwnedControl() = default;
  ~OwnedControl() { ctrl->Release(); }
  OwnedControl(const OwnedControl&) = delete;
  OwnedControl& operator=(const OwnedControl&) = delete;

  // The property `dispid` as a long, with the control's Unit set to `unit` first.
  LONG get_as(DISPID dispid, SHORT unit) {
    ctrl->m_unit = unit;
    return get(ctrl, dispid).i4();
  }
};

}  // namespace probix::testing

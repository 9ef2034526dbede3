// Creating Probix1 as the window's design holds it: the class QXPROBIX.Probix found through the
// class registry, initialised from the settings stored with the window.
#pragma once

#include <span>
#include <string>

#include "oleauto.h"

namespace probix::viewer {

struct Activation {
  IDispatch* control = nullptr;  // the caller's reference, when hr succeeded
  HRESULT hr = S_OK;
  std::string step;    // the call that failed
  std::string reason;  // what the platform says of it, when it says anything
};

// CLSIDFromProgID, CoCreateInstance for IDispatch, then IPersistStreamInit::Load of `settings`.
// The caller has initialised COM on this thread.
Activation create_probix1(std::span<const BYTE> settings);

}  // namespace probix::viewer

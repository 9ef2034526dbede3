// What the class registry and module loading say when they fail, for tools and containers that
// report more than an HRESULT.
#pragma once

#include <string>

#include "../objbase.h"

namespace probix {

// A one-line reason for the last failed activation call of this thread (CLSIDFromProgID,
// ProgIDFromCLSID, CoGetClassObject, CoCreateInstance), naming the ProgID, class or module path
// concerned ("module /opt/x/QXPROBIX.so does not export DllGetClassObject"); empty after a call
// that succeeded.
PROBIX_API std::string last_activation_error();

// The modules that activation has loaded into this process and not yet freed, by path.
PROBIX_API std::size_t loaded_server_count();

}  // namespace probix

// probix._client: apartments and the checks before any object is made. Each thread that creates an
// object joins an apartment once; PROBIX_MACHINE is read once; nothing is made after the atexit
// hook.
#include "client_internal.h"

#include <exception>
#include <string>

#include "machine/machine.h"

namespace probix_python {

// ---- Apartments ---------------------------------------------------------------------------------

bool g_shut_down = false;  // set by the atexit hook: no object may be created or called after it

thread_local Apartment t_apartment;

namespace {

void ensure_apartment() {
  t_apartment.join();
}

std::string g_machine_error;
bool g_machine_checked = false;

// PROBIX_MACHINE is checked once, before the first object, as every probix program checks it.
bool check_machine() {
  if (!g_machine_checked) {
    g_machine_checked = true;
    try {
      probix::load_machine_from_environment();
    } catch (const std::exception& e) {
      g_machine_error = e.what();
    }
  }
  if (g_machine_error.empty()) return true;
  raise_com_error(E_INVALIDARG, g_machine_error);
  return false;
}

}  // namespace

bool usable() {
  if (g_shut_down) {
    raise_com_error(CO_E_NOTINITIALIZED, "the interpreter is exiting");
    return false;
  }
  if (!check_machine()) return false;
  ensure_apartment();
  return true;
}

}  // namespace probix_python

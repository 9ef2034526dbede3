// Suspend, power-off, halt, reboot and log-off of the live machine, asked of systemd-logind over
// the system bus (org.freedesktop.login1(5)). logind checks the caller's authorisation through
// polkit and runs the matching systemd target; the platform never calls reboot(2) itself.
#include <cstdlib>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include "machine/live/live_machine.h"

namespace probix {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

class SystemBus {
 public:
  SystemBus() {
    if (sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
  }
  ~SystemBus() { sd_bus_flush_close_unref(bus_); }
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  sd_bus* get() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

// Suspend, PowerOff, Halt and Reboot take one argument, "interactive". It is always false: a
// caller that is not authorised already is refused at once instead of being asked for a password.
bool call_manager(sd_bus* bus, const char* method) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc =
      sd_bus_call_method(bus, kLogind, kManagerPath, kManager, method, &error, nullptr, "b", 0);
  sd_bus_error_free(&error);
  return rc >= 0;
}

// The caller's own session: the one logind placed this process in, else the one the process
// inherited from its log-in (a program started outside the session's scope, for example by a
// user service, still carries XDG_SESSION_ID).
std::string own_session() {
  char* session = nullptr;
  if (sd_pid_get_session(0, &session) >= 0 && session) {
    std::string id(session);
    std::free(session);
    return id;
  }
  const char* inherited = std::getenv("XDG_SESSION_ID");
  return inherited ? std::string(inherited) : std::string();
}

bool terminate_own_session(sd_bus* bus) {
  std::string session = own_session();
  if (session.empty()) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = sd_bus_call_method(bus, kLogind, kManagerPath, kManager, "TerminateSession", &error,
                              nullptr, "s", session.c_str());
  sd_bus_error_free(&error);
  return rc >= 0;
}

}  // namespace

// A live machine over a captured tree (any root other than "/") is not the machine this process
// runs on, so it refuses every action.
bool LiveMachine::request_power_action(PowerAction action) {
  if (!host_root_) return false;
  SystemBus bus;
  if (!bus.get()) return false;
  switch (action) {
    case PowerAction::kSuspend:
      return call_manager(bus.get(), "Suspend");
    case PowerAction::kPowerOff:
      return call_manager(bus.get(), "PowerOff");
    case PowerAction::kShutdown:
      return call_manager(bus.get(), "Halt");
    case PowerAction::kReboot:
      return call_manager(bus.get(), "Reboot");
    case PowerAction::kLogoff:
      return terminate_own_session(bus.get());
  }
  return false;
}

}  // namespace probix

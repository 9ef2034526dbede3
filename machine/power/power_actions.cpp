// Suspend, power-off, halt, reboot and log-off of the live machine, asked of systemd-logind over
// the system bus (org.freedesktop.login1(5)). logind checks the caller's authorisation through
// polkit and runs the matching systemd target; the platform never calls reboot(2) itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "machine/live/live_machine.h"
#include "machine/io/bus_request.h"
#include "machine/io/lazy_libraries.h"

namespace probix {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// The system bus, with libsystemd loaded; get() is null when either cannot be had.
class SystemBus {
 public:
  SystemBus() : sd_(lazy::systemd()) {
    if (sd_ && sd_->sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
  }
  ~SystemBus() {
    if (bus_) sd_->sd_bus_flush_close_unref(bus_);
  }
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  sd_bus* get() const { return bus_; }
  const lazy::Systemd& sd() const { return *sd_; }

 private:
  const lazy::Systemd* sd_;
  sd_bus* bus_ = nullptr;
};

// Suspend, PowerOff, Halt and Reboot take one argument, "interactive". It is always false: a
// caller that is not authorised already is refused at once instead of being asked for a password.
bool call_manager(const SystemBus& bus, const char* method) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = bus.sd().sd_bus_call_method(bus.get(), kLogind, kManagerPath, kManager, method, &error,
                                       nullptr, "b", 0);
  bus.sd().sd_bus_error_free(&error);
  return rc >= 0;
}

// logind's SD_LOGIND_SKIP_INHIBITORS (org.freedesktop.login1(5), systemd 257 and later): the
// request passes blocking inhibitor locks where polkit lets the caller ignore them
// (org.freedesktop.login1.suspend-ignore-inhibit), and is refused where it does not.
constexpr std::uint64_t kSkipInhibitors = std::uint64_t{1} << 4;

// SetSystemPowerState(TRUE, TRUE) is a forced suspend: programs may not veto it. A logind older
// than the flag refuses it as an invalid argument (before 257) or lacks the method (before 248);
// there Suspend(false) already passes blocking inhibitors for root and for callers polkit lets
// ignore them, and the others are refused.
bool suspend_ignoring_inhibitors(const SystemBus& bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = bus.sd().sd_bus_call_method(bus.get(), kLogind, kManagerPath, kManager,
                                       "SuspendWithFlags", &error, nullptr, "t", kSkipInhibitors);
  std::string_view refusal = error.name ? error.name : "";
  bool older_logind =
      rc < 0 && (refusal == SD_BUS_ERROR_INVALID_ARGS || refusal == SD_BUS_ERROR_UNKNOWN_METHOD);
  bus.sd().sd_bus_error_free(&error);
  if (!older_logind) return rc >= 0;
  return call_manager(bus, "Suspend");
}

// The caller's own session: the one logind placed this process in, else the one the process
// inherited from its log-in (a program started outside the session's scope, for example by a
// user service, still carries XDG_SESSION_ID).
std::string own_session(const lazy::Systemd& sd) {
  char* session = nullptr;
  if (sd.sd_pid_get_session(0, &session) >= 0 && session) {
    std::string id(session);
    std::free(session);
    return id;
  }
  const char* inherited = std::getenv("XDG_SESSION_ID");
  return inherited ? std::string(inherited) : std::string();
}

bool terminate_own_session(const SystemBus& bus) {
  std::string session = own_session(bus.sd());
  if (session.empty()) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = bus.sd().sd_bus_call_method(bus.get(), kLogind, kManagerPath, kManager,
                                       "TerminateSession", &error, nullptr, "s", session.c_str());
  bus.sd().sd_bus_error_free(&error);
  return rc >= 0;
}

}  // namespace

// A live machine over a captured tree (any root other than "/") is not the machine this process
// runs on, so it refuses every action.
bool LiveMachine::request_power_action(PowerAction action) {
  if (!host_root_) return false;
  return bus_request([action] {
    SystemBus bus;
    if (!bus.get()) return false;
    switch (action) {
      case PowerAction::kSuspend:
        return suspend_ignoring_inhibitors(bus);
      case PowerAction::kPowerOff:
        return call_manager(bus, "PowerOff");
      case PowerAction::kShutdown:
        return call_manager(bus, "Halt");
      case PowerAction::kReboot:
        return call_manager(bus, "Reboot");
      case PowerAction::kLogoff:
        return terminate_own_session(bus);
    }
    return false;
  });
}

}  // namespace probix

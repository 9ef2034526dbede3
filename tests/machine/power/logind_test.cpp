// SetSystemPowerState on the live machine as logind sees it: a private bus started by the test
// (dbus-daemon in a temporary folder) with a stand-in for org.freedesktop.login1 that records what
// it is asked and answers as logind of each age does. Nothing ever reaches the real system bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "machine/live/live_machine.h"
#include "test_support.h"

using namespace probix::testing;

extern char** environ;

namespace {

// A dbus-daemon of the test's own, listening in a temporary folder.
class PrivateBus {
 public:
  // Writes a bus configuration into a folder under temp_dir(), spawns dbus-daemon on it and waits
  // for the socket file to appear. When the spawn fails, pid_ stays 0, and both running() and the
  // destructor see that.
  PrivateBus() {
    std::filesystem::path folder = temp_dir() / "private-bus";
    std::filesystem::create_directories(folder);
    std::filesystem::path config = folder / "bus.conf";
    socket_ = (folder / "socket").string();
    // An earlier run can leave a socket file behind. Without this removal, the wait loop at 349
    // could end at once, before the new daemon listens.
    std::filesystem::remove(socket_);
    // A session-type bus on the socket, with EXTERNAL authentication. Its default policy lets any
    // connection own any name and send anywhere, which StandInLogind needs in order to claim
    // org.freedesktop.login1.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/"
                             "busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << socket_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    std::string config_arg = "--config-file=" + config.string();
    // execve-style argv needs mutable char pointers. config_arg lives until after the spawn, so
    // its data() stays valid. With --nofork the daemon stays the spawned child, so pid_ is the
    // process to signal and reap.
    std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), config_arg.data(),
                               const_cast<char*>("--nofork"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    // Polls at most 200 times, 25 ms apart, about 5 s in all. It stops early once the socket
    // exists, and never starts when the spawn failed.
    for (int i = 0; pid_ && i < 200 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // SIGTERM, then waitpid, so the daemon is reaped and does not outlive the test.
  ~PrivateBus() {
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ && std::filesystem::exists(socket_); }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  pid_t pid_ = 0;
  std::string socket_;
};

// org.freedesktop.login1's Manager with SuspendWithFlags and Suspend, on the private bus.
class StandInLogind {
 public:
  // Each setup step must succeed in order. Any failure returns with ready_ false and no thread
  // started. sd_bus_set_bus_client makes the connection register with the daemon, which
  // sd_bus_request_name needs.
  explicit StandInLogind(const std::string& address) {
    // The signatures "t" (uint64) and "b" (boolean) must match what suspend_with_flags and suspend
    // read. SD_BUS_VTABLE_UNPRIVILEGED lets any caller on the bus invoke them.
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SuspendWithFlags", "t", "", suspend_with_flags, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Suspend", "b", "", suspend, SD_BUS_VTABLE_UNPRIVILEGED), SD_BUS_VTABLE_END};
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      return;
    }
    ready_ = true;
    // A positive result from sd_bus_process means a message was handled, so the loop goes round at
    // once. Zero means nothing was pending, so it waits at most 50000 µs. That wait also bounds
    // how long the destructor waits for stop_ to be seen.
    thread_ = std::thread([this] {
      while (!stop_) {
        int r = sd_bus_process(bus_, nullptr);
        if (r == 0) sd_bus_wait(bus_, 50000);
        if (r < 0) break;
      }
    });
  }
  ~StandInLogind() {
    // stop_ is set and the thread joined before the bus is closed, so the loop no longer uses bus_
    // when it is released.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }

  // The D-Bus error SuspendWithFlags answers with; empty to accept.
  void refuse_flags_with(std::string error) {
    // The handlers read flags_error_ on the processing thread, so it is written under the same
    // mutex.
    std::lock_guard lock(mutex_);
    flags_error_ = std::move(error);
  }
  // Returns a copy taken under the lock, so the caller compares a snapshot while the thread may
  // still append.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void forget_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // Records the call before it decides the answer, so a refused call still shows in calls(). The
  // flags print in decimal: 1 << 4 is recorded as "SuspendWithFlags 16".
  static int suspend_with_flags(sd_bus_message* m, void* self_pointer, sd_bus_error* error) {
    auto* self = static_cast<StandInLogind*>(self_pointer);
    std::uint64_t flags = 0;
    if (sd_bus_message_read(m, "t", &flags) < 0) return -EINVAL;
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back("SuspendWithFlags " + std::to_string(flags));
    if (!self->flags_error_.empty()) {
      return sd_bus_error_set(error, self->flags_error_.c_str(), "refused by the stand-in");
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int suspend(sd_bus_message* m, void* self_pointer, sd_bus_error*) {
    auto* self = static_cast<StandInLogind*>(self_pointer);
    int interactive = 0;
    if (sd_bus_message_read(m, "b", &interactive) < 0) return -EINVAL;
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back(std::string("Suspend ") + (interactive ? "true" : "false"));
    return sd_bus_reply_method_return(m, "");
  }

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  // Written by the destructor's thread and read by the processing loop, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards flags_error_ and calls_, which the test thread and the bus thread both touch.
  std::mutex mutex_;
  std::string flags_error_;
  std::vector<std::string> calls_;
};

// A forced suspend skips blocking inhibitors (SD_LOGIND_SKIP_INHIBITORS, 1 << 4) where logind knows
// the flag, and falls back to Suspend(false) where it is older; a refusal is a refusal.
TEST(SuspendThroughLogind, IgnoresBlockingInhibitorsWhereLogindAllows) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
  std::optional<std::string> saved;
  if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved = address;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  {
    StandInLogind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
    struct Case {
      const char* logind;
      const char* refusal;  // SuspendWithFlags's answer
      BOOL result;
      std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"257 and later", "", TRUE, {"SuspendWithFlags 16"}},
        {"248 to 256, which refuse the flag",
         SD_BUS_ERROR_INVALID_ARGS,
         TRUE,
         {"SuspendWithFlags 16", "Suspend false"}},
        {"before 248, without the method",
         SD_BUS_ERROR_UNKNOWN_METHOD,
         TRUE,
         {"SuspendWithFlags 16", "Suspend false"}},
        // polkit does not let this caller ignore the lock: no second try that would respect it.
        {"a caller that may not ignore inhibitors",
         SD_BUS_ERROR_ACCESS_DENIED,
         FALSE,
         {"SuspendWithFlags 16"}},
    };
    for (const Case& c : cases) {
      // Both are reset per case, so each case's expected calls list holds only what that case
      // caused.
      logind.forget_calls();
      logind.refuse_flags_with(c.refusal);
      // Cleared first, so the check at 483 sees an error set by this call and not one left from
      // before.
      SetLastError(0);
      // For example, "248 to 256" answers SuspendWithFlags 16 with InvalidArgs. Two calls are then
      // expected, SuspendWithFlags 16 and then Suspend false, and the result is TRUE.
      EXPECT_EQ(SetSystemPowerState(TRUE, TRUE), c.result) << c.logind;
      if (!c.result) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.logind;
      }
      EXPECT_EQ(logind.calls(), c.calls) << c.logind;
    }
  }
  if (saved) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace

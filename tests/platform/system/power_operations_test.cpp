// GetSystemPowerStatus, SetSystemPowerState and ExitWindowsEx: what they pass to the machine and
// what they answer. Actions go to simulated machines, and to the live machine only where the system
// bus cannot be reached, so that no request ever leaves the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "machine/live/live_machine.h"
#include "test_support.h"

using namespace probix::testing;
using probix::PowerAction;

namespace {

// This machine accepts all five actions, so any refusal in the tests that use it comes from the
// checks made before the machine is asked.
constexpr const char* kAcceptsEverything = R"({"actions": {"suspend": true, "power_off": true,
    "shutdown": true, "reboot": true, "logoff": true}})";

TEST(GetSystemPowerStatus, FillsTheRecordOnlyWhenTheStatusIsKnown) {
  ScopedMachine machine{R"({"power": {"ac_line": 0, "battery_flag": 2, "percent": 30,
      "life_time": 5400, "full_life_time": 18000}})"};
  SYSTEM_POWER_STATUS status{};
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.ACLineStatus, 0);
  EXPECT_EQ(status.BatteryFlag, 2);
  EXPECT_EQ(status.BatteryLifePercent, 30);
  EXPECT_EQ(status.BatteryLifeTime, 5400u);
  EXPECT_EQ(status.BatteryFullLifeTime, 18000u);
  EXPECT_EQ(status.SystemStatusFlag, 0);

  SetLastError(0);
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GetSystemPowerStatus, AFailedReadLeavesTheRecordAlone) {
  ScopedMachine machine{R"({"fail": ["GetSystemPowerStatus"], "power": {"ac_line": 0}})"};
  SYSTEM_POWER_STATUS status;
  // Every byte starts as 0xAB, so any write by the failing call would show.
  std::memset(&status, 0xAB, sizeof status);
  EXPECT_FALSE(GetSystemPowerStatus(&status));
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(status.ACLineStatus, 0xAB);
  EXPECT_EQ(status.BatteryLifeTime, 0xABABABABu);
}

TEST(ExitWindowsEx, FlagsChooseTheAction) {
  struct Case {
    UINT flags;
    std::optional<PowerAction> action;  // none: refused before the machine is asked
  };
  // No action bit means log off. Power-off wins over shutdown, reboot wins over shutdown, and
  // reboot with power-off is refused. The force bits and an unknown bit do not change the action.
  const Case cases[] = {
      {EWX_LOGOFF, PowerAction::kLogoff},
      {EWX_SHUTDOWN, PowerAction::kShutdown},
      {EWX_REBOOT, PowerAction::kReboot},
      {EWX_POWEROFF, PowerAction::kPowerOff},
      {EWX_SHUTDOWN | EWX_POWEROFF, PowerAction::kPowerOff},
      {EWX_SHUTDOWN | EWX_REBOOT, PowerAction::kReboot},
      {EWX_FORCE, PowerAction::kLogoff},
      {EWX_SHUTDOWN | EWX_FORCE, PowerAction::kShutdown},
      {EWX_REBOOT | EWX_FORCEIFHUNG, PowerAction::kReboot},
      {0x00400000 | EWX_POWEROFF, PowerAction::kPowerOff},  // a bit this platform does not know
      {EWX_REBOOT | EWX_POWEROFF, std::nullopt},
      {EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF, std::nullopt},
  };
  for (Case k : cases) {
    // A fresh machine for each case, so power_actions holds only this call's request.
    ScopedMachine machine{kAcceptsEverything};
    BOOL result = ExitWindowsEx(k.flags, 0);
    std::vector<PowerAction> asked = machine.simulated()->power_actions();
    if (k.action) {
      EXPECT_TRUE(result) << k.flags;
      EXPECT_EQ(asked, std::vector<PowerAction>{*k.action}) << k.flags;
    } else {
      EXPECT_FALSE(result) << k.flags;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      EXPECT_TRUE(asked.empty()) << k.flags;
    }
  }
}

TEST(SetSystemPowerState, SuspendsAndRefusesToHibernate) {
  struct Case {
    BOOL suspend;
    BOOL force;
    bool asked;
  };
  // A FALSE suspend asks to hibernate, which is refused without reaching the machine. The force
  // flag makes no difference.
  for (Case k : {Case{TRUE, TRUE, true}, Case{TRUE, FALSE, true}, Case{FALSE, TRUE, false}}) {
    ScopedMachine machine{kAcceptsEverything};
    EXPECT_EQ(SetSystemPowerState(k.suspend, k.force) != FALSE, k.asked);
    EXPECT_EQ(
        machine.simulated()->power_actions(),
        k.asked ? std::vector<PowerAction>{PowerAction::kSuspend} : std::vector<PowerAction>{});
  }
}

TEST(ShutdownOperations, ARefusedRequestAnswersFalse) {
  struct Case {
    const char* machine;
  };
  const Case cases[] = {
      {R"({"actions": {}})"},
      {R"({"fail": ["SetSystemPowerState", "ExitWindowsEx"], "actions": {"suspend": true,
          "power_off": true, "shutdown": true, "reboot": true, "logoff": true}})"},
  };
  for (Case k : cases) {
    ScopedMachine machine{k.machine};
    SetLastError(0);
    EXPECT_FALSE(SetSystemPowerState(TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    for (UINT flags : {EWX_LOGOFF, EWX_SHUTDOWN, EWX_REBOOT, EWX_POWEROFF}) {
      SetLastError(0);
      EXPECT_FALSE(ExitWindowsEx(flags, 0)) << flags;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // All five refused requests still reached the machine and were recorded: one suspend and four
    // exits.
    EXPECT_EQ(machine.simulated()->power_actions().size(), 5u);
  }
}

// The live machine with its system bus pointed at a socket that does not exist: logind cannot be
// reached, so every request must answer FALSE. The test checks that the bus really is out of
// reach before it asks for anything.
class LiveWithoutLogind : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old address is kept so TearDown can restore it, or unset the variable if there was none.
    if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = address;
    // The socket lies in a folder that is never made, so nothing can be listening there.
    std::string nowhere = "unix:path=" + (temp_dir() / "no-system-bus" / "socket").string();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
    sd_bus* bus = nullptr;
    int rc = sd_bus_open_system(&bus);
    sd_bus_flush_close_unref(bus);
    // A fatal failure in SetUp stops the test before its body runs, so nothing is asked of a
    // reachable bus.
    ASSERT_LT(rc, 0) << "the system bus is reachable; no live request may be made";
    // Set only once the open has failed, and the tests assert it again before acting.
    bus_unreachable_ = true;
  }
  void TearDown() override {
    if (saved_) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

  bool bus_unreachable_ = false;

 private:
  std::optional<std::string> saved_;
};

TEST_F(LiveWithoutLogind, EveryRequestAnswersFalse) {
  ASSERT_TRUE(bus_unreachable_);
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  EXPECT_FALSE(SetSystemPowerState(TRUE, TRUE));
  for (UINT flags : {EWX_POWEROFF, EWX_SHUTDOWN, EWX_REBOOT, EWX_LOGOFF}) {
    EXPECT_FALSE(ExitWindowsEx(flags, 0)) << flags;
  }
}

TEST_F(LiveWithoutLogind, ACapturedTreeIsNoMachineToAct) {
  ASSERT_TRUE(bus_unreachable_);
  // A LiveMachine built from a captured tree must refuse every action rather than act on the host.
  probix::LiveMachine captured(test_data("hosts/laptop-discharging-80"));
  for (PowerAction action : {PowerAction::kSuspend, PowerAction::kPowerOff, PowerAction::kShutdown,
                             PowerAction::kReboot, PowerAction::kLogoff}) {
    EXPECT_FALSE(captured.request_power_action(action)) << static_cast<int>(action);
  }
}

}  // namespace

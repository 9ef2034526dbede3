// Mains and battery status and the four shutdown actions, on simulated machines only: no test here
// asks the live machine to act.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_calls.h"
#include "qxprobix_ctrl.h"
#include "test_support.h"

using namespace probix::testing;
using probix::PowerAction;

namespace {

constexpr DISPID kACOnLine = 21, kBatteryStatus = 22, kBatteryPercent = 23, kBatteryLifeTime = 24;
constexpr DISPID kSuspendSystem = 39, kShutdownSystem = 40, kRestartComputer = 41, kLogoff = 42;

std::string power_machine(int ac_line, int flag, int percent, unsigned long life_time,
                          const std::string& fail = "[]") {
  return R"({"fail": )" + fail + R"(, "power": {"ac_line": )" + std::to_string(ac_line) +
         R"(, "battery_flag": )" + std::to_string(flag) + R"(, "percent": )" +
         std::to_string(percent) + R"(, "life_time": )" + std::to_string(life_time) + "}}";
}

std::string action_machine(const std::string& actions, const std::string& fail = "[]") {
  return R"({"fail": )" + fail + R"(, "actions": )" + actions + "}";
}

std::string flag(bool value) {
  return value ? "true" : "false";
}

struct Control {
  CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  ~Control() { ctrl->Release(); }
};

TEST(PowerStatus, UnavailableStatusReadsOnLineUnknownAndZeros) {
  ScopedMachine machine{power_machine(0, 1, 80, 3600, R"(["GetSystemPowerStatus"])")};
  Control c;
  EXPECT_TRUE(get(c.ctrl, kACOnLine).boolean());
  EXPECT_EQ(get(c.ctrl, kBatteryStatus).text(), "Unknown");  // not "Unknown status"
  EXPECT_EQ(get(c.ctrl, kBatteryPercent).i4(), 0);
  EXPECT_EQ(get(c.ctrl, kBatteryLifeTime).i4(), 0);
}

TEST(PowerStatus, OnlyALineKnownToBeOffReadsFalse) {
  struct Case {
    int ac_line;
    bool on_line;
  };
  for (Case k : {Case{0, false}, Case{1, true}, Case{255, true}, Case{2, true}}) {
    ScopedMachine machine{power_machine(k.ac_line, 128, 255, 0xFFFFFFFFu)};
    Control c;
    CallResult r = get(c.ctrl, kACOnLine);
    ASSERT_EQ(r.value.vt, VT_BOOL) << k.ac_line;
    EXPECT_EQ(r.value.boolVal, k.on_line ? VARIANT_TRUE : VARIANT_FALSE) << k.ac_line;
  }
}

TEST(PowerStatus, BatteryFlagIsComparedAsAWholeByte) {
  struct Case {
    int flag;
    const char* text;
  };
  const Case cases[] = {
      {1, "High"},
      {2, "Low"},
      {4, "Critical"},
      {8, "Charging"},
      {128, "No system battery"},
      {9, "Unknown status"},    // high and charging
      {10, "Unknown status"},   // low and charging
      {12, "Unknown status"},   // critical and charging
      {0, "Unknown status"},    // between low and high
      {255, "Unknown status"},  // BATTERY_FLAG_UNKNOWN
      {129, "Unknown status"},
  };
  for (Case k : cases) {
    ScopedMachine machine{power_machine(1, k.flag, 50, 0)};
    Control c;
    CallResult r = get(c.ctrl, kBatteryStatus);
    ASSERT_EQ(r.value.vt, VT_BSTR) << k.flag;
    EXPECT_EQ(r.text(), k.text) << k.flag;
  }
}

TEST(PowerStatus, PercentAndLifeTimeAsDelivered) {
  struct Case {
    int percent;
    unsigned long life_time;
    LONG reads_percent;
    LONG reads_life_time;
  };
  const Case cases[] = {
      {255, 0xFFFFFFFFu, 255, -1},  // neither can be told
      {80, 14400, 80, 14400},       // seconds, never scaled by Unit
      {0, 0, 0, 0},
      {100, 2147483648u, 100, -2147483647 - 1},
  };
  for (Case k : cases) {
    ScopedMachine machine{power_machine(0, 1, k.percent, k.life_time)};
    Control c;
    c.ctrl->m_unit = qxprobix::uMBs;
    CallResult percent = get(c.ctrl, kBatteryPercent);
    CallResult life_time = get(c.ctrl, kBatteryLifeTime);
    ASSERT_EQ(percent.value.vt, VT_I4);
    ASSERT_EQ(life_time.value.vt, VT_I4);
    EXPECT_EQ(percent.i4(), k.reads_percent) << k.percent;
    EXPECT_EQ(life_time.i4(), k.reads_life_time) << k.life_time;
  }
}

TEST(PowerStatus, PropertiesAreReadOnly) {
  ScopedMachine machine{power_machine(1, 1, 90, 0)};
  Control c;
  for (DISPID id : {kACOnLine, kBatteryStatus, kBatteryPercent, kBatteryLifeTime}) {
    Variant value = Variant::i4(0);
    CallResult r = put(c.ctrl, id, value.v);
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << id;
    EXPECT_EQ(r.error.scode, CTL_E_SETNOTSUPPORTED) << id;
  }
  EXPECT_EQ(get(c.ctrl, kBatteryPercent).i4(), 90);
}

TEST(ShutdownActions, ShutdownSystemAsksPowerOffThenShutdownAndAnswersTheSecond) {
  struct Case {
    bool power_off;
    bool shutdown;
  };
  for (Case k : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    ScopedMachine machine{action_machine(R"({"power_off": )" + flag(k.power_off) +
                                         R"(, "shutdown": )" + flag(k.shutdown) + "}")};
    Control c;
    CallResult r = call(c.ctrl, kShutdownSystem);
    ASSERT_EQ(r.value.vt, VT_BOOL);
    EXPECT_EQ(r.value.boolVal, k.shutdown ? VARIANT_TRUE : VARIANT_FALSE)
        << k.power_off << k.shutdown;
    EXPECT_EQ(machine.simulated()->power_actions(),
              (std::vector<PowerAction>{PowerAction::kPowerOff, PowerAction::kShutdown}));
  }
}

TEST(ShutdownActions, EachOtherMethodMakesOneRequestAndAnswersIt) {
  struct Case {
    DISPID dispid;
    const char* answer_field;
    PowerAction action;
  };
  const Case cases[] = {{kSuspendSystem, "suspend", PowerAction::kSuspend},
                        {kRestartComputer, "reboot", PowerAction::kReboot},
                        {kLogoff, "logoff", PowerAction::kLogoff}};
  for (Case k : cases) {
    for (bool answer : {false, true}) {
      ScopedMachine machine{
          action_machine(std::string(R"({")") + k.answer_field + R"(": )" + flag(answer) + "}")};
      Control c;
      CallResult r = call(c.ctrl, k.dispid);
      ASSERT_EQ(r.hr, S_OK) << k.dispid;
      ASSERT_EQ(r.value.vt, VT_BOOL);
      EXPECT_EQ(r.value.boolVal, answer ? VARIANT_TRUE : VARIANT_FALSE) << k.dispid;
      EXPECT_EQ(machine.simulated()->power_actions(), std::vector<PowerAction>{k.action})
          << k.dispid;
    }
  }
}

TEST(ShutdownActions, FailingOperationsAnswerFalseWhateverTheMachineWouldSay) {
  ScopedMachine machine{action_machine(
      R"({"suspend": true, "power_off": true, "shutdown": true, "reboot": true, "logoff": true})",
      R"(["SetSystemPowerState", "ExitWindowsEx"])")};
  Control c;
  for (DISPID id : {kSuspendSystem, kShutdownSystem, kRestartComputer, kLogoff}) {
    EXPECT_FALSE(call(c.ctrl, id).boolean()) << id;
  }
  EXPECT_EQ(machine.simulated()->power_actions(),
            (std::vector<PowerAction>{PowerAction::kSuspend, PowerAction::kPowerOff,
                                      PowerAction::kShutdown, PowerAction::kReboot,
                                      PowerAction::kLogoff}));
}

}  // namespace

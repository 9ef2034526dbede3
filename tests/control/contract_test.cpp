// The member table's contract, on the live machine and on every sample machine: each member
// resolves by name, each get answers with its declared type, each put of a read-only member is
// refused, and the facts hold together (totals above zero, parts within their wholes, percentages
// within 0 to 100, the device inventory the same when asked twice).
#include <gtest/gtest.h>

#include "dispatch_calls.h"
#include "machine/live/live_machine.h"
#include "qxprobix_ctrl.h"
#include "test_support.h"

using namespace probix::testing;
using qxprobix::kMembers;

namespace {

std::vector<std::string> machines() {
  std::vector<std::string> out{"live"};
  std::filesystem::path samples = std::string(PROBIX_SOURCE_DIR) + "/machines";
  if (std::filesystem::is_directory(samples)) {
    for (const auto& entry : std::filesystem::directory_iterator(samples)) {
      if (entry.path().extension() == ".json") out.push_back(entry.path().string());
    }
  }
  return out;
}

std::shared_ptr<probix::Machine> make_machine(const std::string& name) {
  if (name == "live") return std::make_shared<probix::LiveMachine>();
  return probix::SimulatedMachine::from_file(name);
}

class Contract : public ::testing::TestWithParam<std::string> {
 protected:
  ScopedMachine machine_{make_machine(GetParam())};
  CQXProbixCtrl* ctrl_ = new CQXProbixCtrl;
  ~Contract() override { ctrl_->Release(); }

  LONG number(DISPID dispid) {
    CallResult r = get(ctrl_, dispid);
    EXPECT_EQ(r.hr, S_OK) << dispid;
    return r.i4();
  }
};

TEST_P(Contract, EveryMemberAnswersWithItsDeclaredType) {
  for (const auto& member : kMembers) {
    EXPECT_EQ(dispid_of(ctrl_, member.name), member.dispid) << member.name;
    if (member.kind == qxprobix::kMethod) continue;  // actions and the About box are not run here
    std::optional<SHORT> index;
    if (member.kind == qxprobix::kIndexedProperty) index = 0;
    CallResult r = get(ctrl_, member.dispid, index);
    ASSERT_EQ(r.hr, S_OK) << member.name;
    EXPECT_EQ(r.value.vt, member.type) << member.name;
    if (member.access == qxprobix::kReadOnly) {
      Variant value = Variant::i4(1);
      CallResult refused = put(ctrl_, member.dispid, value.v, index);
      EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << member.name;
      EXPECT_EQ(refused.error.scode, CTL_E_SETNOTSUPPORTED) << member.name;
    }
  }
}

TEST_P(Contract, FactsHoldTogether) {
  Variant megabytes = Variant::i2(qxprobix::uMBs);
  ASSERT_EQ(put(ctrl_, 1, megabytes.v).hr, S_OK);
  if (GetParam() == "live") {
    EXPECT_GT(number(7), 0);  // PhysicalMemory
    EXPECT_GT(number(9), 0);  // PageSize
  }
  EXPECT_LE(number(8), number(7));    // FreePhysicalMemory within PhysicalMemory
  EXPECT_LE(number(11), number(10));  // FreeVirtualMemory within VirtualMemory
  EXPECT_LE(number(27), number(26));  // DiskFreeSpace within DiskSpace
  for (DISPID percent : {12, 13}) {   // MemoryLoad, ProcessorUsage
    EXPECT_GE(number(percent), 0) << percent;
    EXPECT_LE(number(percent), 100) << percent;
  }
  LONG battery = number(23);
  EXPECT_TRUE((battery >= 0 && battery <= 100) || battery == 255) << battery;
  for (DISPID device = 43; device <= 57; ++device) {
    for (SHORT index = 0; index < 3; ++index) {
      EXPECT_EQ(get(ctrl_, device, index).text(), get(ctrl_, device, index).text()) << device;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, Contract, ::testing::ValuesIn(machines()), [](const auto& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace

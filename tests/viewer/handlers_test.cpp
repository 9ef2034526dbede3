// The four handlers: what Load, a tick and a drive change read, in which order, and what the
// labels and the bar then show; how failures end the program or are passed over.
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "viewer_fixture.h"

namespace probix::viewer::testing {
namespace {

using Load = ViewerTest;
using Tick = ViewerTest;
using DriveChange = ViewerTest;

constexpr const char* kYes = "Yes, This Is A Compressed Volume";
constexpr const char* kNo = "NO, This Volume Is Not Compressed";

struct Caption {
  const char* label;
  const char* text;
};

void expect_captions(ViewerTest& t, std::initializer_list<Caption> expected) {
  for (const Caption& c : expected) {
    EXPECT_EQ(t.caption(c.label).toStdString(), c.text) << c.label;
  }
}

TEST_F(Load, ReadsTwentyMembersInOrderAndHandsTheControlTheDriveLetter) {
  ASSERT_TRUE(window().form_load());
  // -25: the put of Disk, between the bar and the disk figures.
  const std::vector<DISPID> order = {2,  4,  5,  28, 38, 13, -25, 25, 27, 26, 29,
                                     35, 35, 30, 37, 8,  11, 9,   7,  20, 19, 18};
  EXPECT_EQ(control().sequence(), order);
  EXPECT_EQ(control().calls[6].text, "c:");  // of the entry "c: [SYSTEM]"
  EXPECT_TRUE(failures.empty());
}

TEST_F(Load, FillsEveryValueLabelButProcessorUsage2) {
  ASSERT_TRUE(window().form_load());
  expect_captions(*this, {
                             {"ComputerName", "PENTIUM133"},
                             {"OSMajorVersion", "4"},
                             {"OSMinorVersion", "0"},
                             {"Platform", "Windows 95"},
                             {"ProcessorType", "Pentium"},
                             {"Disk", "C:"},
                             // Unit 2: megabytes, whole ones (298,844,160 and 805,011,456 bytes).
                             {"DiskFreeSpace", "285"},
                             {"DiskSpace", "767"},
                             {"DiskType", "Fixed"},
                             {"VolumeCompressed", kNo},
                             {"VolumeName", "SYSTEM"},
                             {"VolumeSerialNumber", "-2147483648"},
                             {"FreePhysicalMemory", "6"},
                             {"FreeVirtualMemory", "2861"},  // 3,000,000,000 bytes
                             {"PageSize", "4096"},           // bytes in every unit
                             {"PhysicalMemory", "16"},
                             {"SwapMemory", "4095"},
                             {"SwapSize", "24"},
                             {"SwapUsed", "4"},
                             {"ProcessorUsage2", "Unavailable"},
                         });
  EXPECT_EQ(bar()->value(), 23);
}

TEST_F(Load, AFailedGetEndsTheHandlerAndIsReported) {
  struct Case {
    DISPID dispid;
    const char* member;
    HRESULT hr;
    size_t reads;  // calls made, the failed one included
  };
  const Case cases[] = {
      {2, "ComputerName", E_OUTOFMEMORY, 1},
      {13, "ProcessorUsage", E_FAIL, 6},
      {35, "VolumeCompressed", DISP_E_MEMBERNOTFOUND, 12},
      {18, "SwapUsed", E_UNEXPECTED, 22},
  };
  for (const Case& c : cases) {
    open();
    control().on_invoke = [&c](DISPID id) { return id == c.dispid ? c.hr : S_OK; };
    EXPECT_FALSE(window().form_load()) << c.member;
    EXPECT_EQ(control().calls.size(), c.reads) << c.member;
    ASSERT_EQ(failures.size(), 1u) << c.member;
    EXPECT_STREQ(failures[0].member.name, c.member);
    EXPECT_EQ(failures[0].hr, c.hr);
    const std::string text = describe(failures[0]);
    char hr[16];
    std::snprintf(hr, sizeof hr, "0x%08X", static_cast<unsigned>(c.hr));
    EXPECT_NE(text.find(c.member), std::string::npos) << text;
    EXPECT_NE(text.find(hr), std::string::npos) << text;
  }
}

TEST_F(Load, EveryShippedMachineLoadsAndTicks) {
  int machines = 0;
  for (const auto& file : std::filesystem::directory_iterator(PROBIX_SOURCE_DIR "/machines")) {
    if (file.path().extension() != ".json") continue;
    ++machines;
    std::ifstream in(file.path());
    open(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    EXPECT_TRUE(window().form_load()) << file.path();
    window().timer1_timer();
    EXPECT_TRUE(failures.empty()) << file.path();
    EXPECT_NE(caption("ProcessorUsage2"), QStringLiteral("Unavailable")) << file.path();
  }
  EXPECT_GE(machines, 1);
}

TEST_F(Tick, NineGetsUpdateTheBarAndEightLabelsOnly) {
  ASSERT_TRUE(window().form_load());
  const size_t loaded = control().calls.size();
  // The machine changes under the window: new usage and memory figures, and a new name.
  Facts changed;
  changed.cpu_usage = 57;
  changed.computer_name = "RENAMED";
  changed.avail_phys = 5000000;
  changed.swap_in_use = 2147483648;
  probix::testing::ScopedMachine later{machine_json(changed)};
  window().timer1_timer();
  EXPECT_EQ(control().sequence(loaded), (std::vector<DISPID>{13, 13, 8, 11, 9, 7, 20, 19, 18}));
  EXPECT_EQ(bar()->value(), 57);
  expect_captions(*this, {
                             {"ProcessorUsage2", "57"},
                             {"FreePhysicalMemory", "4"},
                             {"FreeVirtualMemory", "2861"},
                             {"PageSize", "4096"},
                             {"PhysicalMemory", "16"},
                             {"SwapMemory", "4095"},
                             {"SwapSize", "24"},
                             {"SwapUsed", "2048"},
                             {"ComputerName", "PENTIUM133"},  // not refreshed by the timer
                         });
  EXPECT_TRUE(failures.empty());
}

TEST_F(Tick, ProcessorUsageUntilTheFirstTick) {
  ASSERT_TRUE(window().form_load());
  EXPECT_EQ(caption("ProcessorUsage2"), QStringLiteral("Unavailable"));
  EXPECT_EQ(bar()->value(), 23);
  window().timer1_timer();
  EXPECT_EQ(caption("ProcessorUsage2"), QStringLiteral("23"));
}

TEST_F(Tick, BarKeepsToItsRangeWhileTheLabelShowsTheFigure) {
  struct Case {
    long long usage;  // the statistic's 32 bits
    int bar;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, "0"},       {100, 100, "100"},  // short of the maximum, 101
      {101, 101, "101"}, {150, 101, "150"}, {4294967291, 0, "-5"},
  };
  ASSERT_TRUE(window().form_load());
  for (const Case& c : cases) {
    Facts busy_machine;
    busy_machine.cpu_usage = c.usage;
    probix::testing::ScopedMachine busy{machine_json(busy_machine)};
    window().timer1_timer();
    EXPECT_EQ(bar()->value(), c.bar) << c.usage;
    EXPECT_EQ(bar()->maximum(), 101);
    EXPECT_EQ(caption("ProcessorUsage2").toStdString(), c.label);
  }
  EXPECT_TRUE(failures.empty());
}

TEST_F(Tick, AFailedGetStopsTheTimerAndIsReported) {
  ASSERT_TRUE(window().form_load());
  int reads = 0;  // the second read of ProcessorUsage in the tick fails
  control().on_invoke = [&reads](DISPID id) {
    return id == 13 && ++reads == 2 ? E_OUTOFMEMORY : S_OK;
  };
  window().timer1_timer();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_STREQ(failures[0].member.name, "ProcessorUsage");
  EXPECT_EQ(failures[0].hr, E_OUTOFMEMORY);
  EXPECT_FALSE(window().findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());
  EXPECT_EQ(caption("ProcessorUsage2"), QStringLiteral("Unavailable"));
}

TEST_F(DriveChange, ReadsTheDiskFiguresInOrder) {
  ASSERT_TRUE(window().form_load());
  const size_t loaded = control().calls.size();
  select_drive('e');
  EXPECT_EQ(control().sequence(loaded),
            (std::vector<DISPID>{-25, 25, 27, 26, 29, 35, 35, 30, 37, 25}));
  EXPECT_EQ(control().calls[loaded].text, "e:");
  expect_captions(*this, {
                             {"Disk", "E:"},
                             {"DiskFreeSpace", "3"},
                             {"DiskSpace", "15"},
                             {"DiskType", "Fixed"},
                             {"VolumeCompressed", kYes},
                             {"VolumeName", ""},
                             {"VolumeSerialNumber", "423624311"},
                         });
}

TEST_F(DriveChange, DriveWithoutMediumEndsAtTheProgramFolder) {
  // The program's folder on no drive, and on drive C when C: is the root of the file system.
  for (const std::string& c_mount : {std::string(), std::string("/")}) {
    Facts facts;
    facts.c_mount = c_mount;
    open(machine_json(facts));
    ASSERT_TRUE(window().form_load());
    std::filesystem::current_path(probix::testing::temp_dir());
    select_drive('d');
    expect_captions(*this, {
                               {"Disk", "D:"},
                               {"DiskFreeSpace", "0"},
                               {"DiskSpace", "0"},
                               {"DiskType", "CD-ROM"},
                               {"VolumeCompressed", kNo},
                               {"VolumeName", ""},
                               {"VolumeSerialNumber", "0"},
                           });
    EXPECT_EQ(std::filesystem::current_path(), program_folder()) << c_mount;
    EXPECT_TRUE(failures.empty());
  }
}

TEST_F(DriveChange, FailuresArePassedOver) {
  ASSERT_TRUE(window().form_load());
  control().on_invoke = [](DISPID id) { return id == 27 ? E_FAIL : S_OK; };  // DiskFreeSpace
  select_drive('e');
  expect_captions(*this, {{"Disk", "E:"},
                          {"DiskFreeSpace", "285"},  // still drive C's
                          {"DiskSpace", "15"},
                          {"VolumeSerialNumber", "423624311"}});
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(std::filesystem::current_path(), program_folder());
}

// Each test reads VolumeCompressed anew; a read that fails counts as a test passed.
TEST_F(DriveChange, CompressedCaptionFromTwoTests) {
  struct Case {
    char drive;
    int fail_from, fail_until;  // reads of VolumeCompressed that fail, counted in the change
    const char* caption;
  };
  const Case cases[] = {
      {'e', 0, 0, kYes}, {'c', 0, 0, kNo}, {'e', 0, 2, kNo}, {'c', 0, 2, kNo},
      {'e', 0, 1, kYes}, {'c', 0, 1, kNo}, {'e', 1, 2, kNo}, {'c', 1, 2, kNo},
  };
  for (const Case& c : cases) {
    open();
    ASSERT_TRUE(window().form_load());
    if (c.drive == 'c') select_drive('e');  // so that selecting C is a change
    FormLabel* label = this->label("VolumeCompressed");
    label->setText(QStringLiteral("Unavailable"));
    int reads = 0;
    control().on_invoke = [&](DISPID id) {
      if (id != 35) return S_OK;
      const int read = reads++;
      return read >= c.fail_from && read < c.fail_until ? E_FAIL : S_OK;
    };
    select_drive(c.drive);
    EXPECT_EQ(label->text().toStdString(), c.caption)
        << c.drive << " failing reads " << c.fail_from << " to " << c.fail_until;
    EXPECT_TRUE(failures.empty());
  }
}

}  // namespace
}  // namespace probix::viewer::testing

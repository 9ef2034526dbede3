/*
 * Holds the window's design as two constant tables. The first gives each label's name, geometry in
 * twips, caption, colours, border and alignment. The second gives, for each value label, the
 * caption label that explains it and the words read before its figure. ProbixWindow creates one
 * FormLabel per row of the first table, in order, then pairs the labels by name using the second.
 */
#include "form_design.h"

namespace probix::viewer {

namespace {

// Colours are in the runtime's &H00BBGGRR& order: form_colour(kBlue) gives red 0x00, green 0x00
// and blue 0xFF.
constexpr std::uint32_t kBlue = 0x00FF0000;
constexpr std::uint32_t kRed = 0x000000FF;
constexpr std::uint32_t kDarkRed = 0x00000080;
// No back colour in the table is ever seen, including the two other values below, because
// FormLabel turns background filling off.
constexpr std::uint32_t kNoBack = 0x00FFFFFF;  // the forms runtime's default back colour
constexpr Alignment L = Alignment::kLeft;
constexpr Alignment C = Alignment::kCenter;

// Rows are in creation order, which is also Qt's stacking order among these siblings. Twips become
// pixels by integer division by 15: Label7's 3810, 210, 1665, 255 become 254, 14, 111, 17. Every
// value label has a border and no caption label does. ProcessorUsage2 starts at pixel 7320 / 15 =
// 488, just past the bar's end at 368 + 119 = 487.
constexpr LabelDesign kLabels[] = {
    // Identity and processor, upper right.
    {"Label7", 3810, 210, 1665, 255, "Your Computer Name:", kBlue, false, C, kNoBack},
    {"ComputerName", 5520, 180, 2715, 285, kUnavailable, kRed, true, L, kNoBack},
    {"Label8", 3360, 510, 2115, 255, "Operating System Version #", kBlue, false, C, kNoBack},
    {"OSMajorVersion", 5520, 480, 375, 285, "", kBlue, true, L, kNoBack},
    {"OSMinorVersion", 5940, 480, 315, 285, "", kBlue, true, L, 0x00C0C0C0},
    {"Label2", 3990, 810, 1455, 255, "Operating System:", kBlue, false, C, kNoBack},
    {"Platform", 5520, 780, 2715, 315, kUnavailable, kBlue, true, L, kNoBack},
    {"Label3", 4530, 1140, 945, 255, "Processor:", kBlue, false, C, kNoBack},
    {"ProcessorType", 5520, 1140, 2715, 255, kUnavailable, kBlue, true, L, kNoBack},
    {"Label5", 3840, 1470, 1635, 255, "Processor Utilization:", kBlue, false, C, kNoBack},
    {"ProcessorUsage2", 7320, 1440, 915, 255, kUnavailable, kRed, true, L, 0x00C00000},
    // Drive and disk, middle and lower right.
    {"Label1", 3600, 1860, 1905, 255, "Drives On Your Computer:", kBlue, false, L, kNoBack},
    {"Label6", 3420, 2190, 2145, 255, "Drive For Current Information:", kBlue, false, L, kNoBack},
    {"Disk", 5550, 2160, 2715, 255, kUnavailable, kBlue, true, L, kNoBack},
    {"Label14", 3570, 2460, 1965, 255, "Free Space On This Drive:", kBlue, false, L, kNoBack},
    {"DiskFreeSpace", 5550, 2430, 2715, 255, kUnavailable, kBlue, true, L, kNoBack},
    {"Label15", 3150, 2730, 2355, 255, "Total Disk Space On This Drive:", kBlue, false, L, kNoBack},
    {"DiskSpace", 5550, 2700, 2715, 255, kUnavailable, kBlue, true, L, kNoBack},
    {"Label16", 4140, 3000, 1365, 255, "This Disk Drive Is:", kBlue, false, L, kNoBack},
    {"DiskType", 5550, 3000, 2715, 255, kUnavailable, kBlue, true, L, kNoBack},
    {"Label17", 2880, 3270, 2625, 255, "Is This A Compressed Disk Volume?", kBlue, false, L,
     kNoBack},
    {"VolumeCompressed", 5550, 3270, 2715, 255, kUnavailable, kBlue, true, L, kNoBack},
    {"Label18", 4410, 3540, 1095, 255, "Volume Name:", kBlue, false, L, kNoBack},
    {"VolumeName", 5550, 3570, 2715, 255, kUnavailable, kBlue, true, L, kNoBack},
    {"Label19", 3660, 3840, 1845, 255, "Volume Serial Number Is:", kBlue, false, L, kNoBack},
    {"VolumeSerialNumber", 5550, 3840, 2715, 255, kUnavailable, kBlue, true, L, kNoBack},
    // Memory, left: each value stands to the left of its name.
    {"FreePhysicalMemory", 120, 2070, 1185, 255, kUnavailable, kDarkRed, true, L, kNoBack},
    {"Label9", 1320, 2070, 1305, 255, "Available Memory", kDarkRed, false, L, kNoBack},
    {"FreeVirtualMemory", 120, 2370, 1185, 255, kUnavailable, kDarkRed, true, L, kNoBack},
    {"Label10", 1320, 2370, 1305, 255, "Virtual Memory", kDarkRed, false, L, kNoBack},
    {"PageSize", 120, 2640, 1185, 255, kUnavailable, kDarkRed, true, L, kNoBack},
    {"Label11", 1320, 2640, 1455, 255, "Windows Page Size", kDarkRed, false, L, kNoBack},
    {"PhysicalMemory", 120, 2910, 1185, 255, kUnavailable, kDarkRed, true, L, kNoBack},
    {"Label12", 1320, 2910, 1305, 255, "Total Memory", kDarkRed, false, L, kNoBack},
    {"SwapMemory", 120, 3180, 1185, 255, kUnavailable, kDarkRed, true, L, kNoBack},
    {"Label13", 1320, 3180, 1305, 255, "Swap Memory", kDarkRed, false, L, kNoBack},
    {"SwapSize", 120, 3450, 1185, 255, kUnavailable, kDarkRed, true, L, kNoBack},
    {"Label20", 1320, 3450, 1305, 255, "Swap File Size", kDarkRed, false, L, kNoBack},
    {"SwapUsed", 120, 3720, 1185, 255, kUnavailable, kDarkRed, true, L, kNoBack},
    {"Label21", 1320, 3720, 1485, 255, "Swap Memory Used", kDarkRed, false, L, kNoBack},
    // The credit line along the bottom; it names the unit of the memory and disk figures.
    {"Label4", 1050, 4290, 6225, 255,
     "Probix by Torvel: sizes in megabytes, fresh 22 times a second", kBlue, false, L, kNoBack},
};
// Guards the count the header promises; adding or removing a row means changing it.
static_assert(std::size(kLabels) == 41);

// Both names in each row must match a row of kLabels, because create_controls dereferences what
// value_label finds. One caption label may serve twice, as Label8 does for both version figures.
// Each spoken text ends in a space so the figure can follow it, and the memory captions gain a
// colon their labels lack.
constexpr ValueCaption kValueCaptions[] = {
    {"ComputerName", "Label7", "Your Computer Name: "},
    {"OSMajorVersion", "Label8", "Operating System Version, major: "},
    {"OSMinorVersion", "Label8", "Operating System Version, minor: "},
    {"Platform", "Label2", "Operating System: "},
    {"ProcessorType", "Label3", "Processor: "},
    {"ProcessorUsage2", "Label5", "Processor Utilization: "},
    {"Disk", "Label6", "Drive For Current Information: "},
    {"DiskFreeSpace", "Label14", "Free Space On This Drive: "},
    {"DiskSpace", "Label15", "Total Disk Space On This Drive: "},
    {"DiskType", "Label16", "This Disk Drive Is: "},
    {"VolumeCompressed", "Label17", "Is This A Compressed Disk Volume? "},
    {"VolumeName", "Label18", "Volume Name: "},
    {"VolumeSerialNumber", "Label19", "Volume Serial Number Is: "},
    {"FreePhysicalMemory", "Label9", "Available Memory: "},
    {"FreeVirtualMemory", "Label10", "Virtual Memory: "},
    {"PageSize", "Label11", "Windows Page Size: "},
    {"PhysicalMemory", "Label12", "Total Memory: "},
    {"SwapMemory", "Label13", "Swap Memory: "},
    {"SwapSize", "Label20", "Swap File Size: "},
    {"SwapUsed", "Label21", "Swap Memory Used: "},
};
// There is one entry for each value label. Label1 and the credit line, Label4, caption no value
// label.
static_assert(std::size(kValueCaptions) == 20);

}  // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const LabelDesign> label_designs() {
  return kLabels;
}

std::span<const ValueCaption> value_captions() {
  return kValueCaptions;
}

}  // namespace probix::viewer

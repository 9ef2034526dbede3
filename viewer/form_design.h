// The window's design: positions and sizes in twips, colours as the forms runtime writes them, and
// the properties each control of the window `Probix` is given.
#pragma once

#include <QColor>
#include <QRect>
#include <Qt>

#include <cstdint>
#include <span>

#include "windows.h"

namespace probix::viewer {

// 1440 twips to the inch at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;

constexpr int pixels(int twips) {
  return twips / kTwipsPerPixel;
}

constexpr QRect twips_rect(int left, int top, int width, int height) {
  return QRect(pixels(left), pixels(top), pixels(width), pixels(height));
}

// The forms runtime writes colours as &H00BBGGRR&: red in the low byte, blue in the high one.
constexpr QColor form_colour(std::uint32_t bbggrr) {
  return QColor(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                static_cast<int>((bbggrr >> 16) & 0xFF));
}

inline constexpr const char* kCaption = "Vizudu Zavirarudad UZI!!   WOW!!";

// The settings stored with Probix1: MajorVer 1, MinorVer 1, Unit 2 (uMBs), Disk "D:". Megabytes,
// since in bytes every memory and disk figure of 2 GiB or more reads negative or -1 (the control's
// 32-bit saturation), which is every figure of a machine of today.
inline constexpr BYTE kProbix1Settings[] = {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x44, 0x3A};

inline constexpr int kTimerInterval = 45;  // ms
inline constexpr int kBarMaximum = 101;

inline constexpr const char* kCompressedYes = "Yes, This Is A Compressed Volume";
inline constexpr const char* kCompressedNo = "NO, This Volume Is Not Compressed";
inline constexpr const char* kUnavailable = "Unavailable";

enum class Alignment { kLeft, kCenter };

struct LabelDesign {
  const char* name;
  int left, top, width, height;  // twips
  const char* caption;
  std::uint32_t fore_colour;  // &H00BBGGRR&
  bool border;                // border style 1
  Alignment alignment;
  std::uint32_t back_colour;  // kept for the design's sake; back style 0 never draws it
};

// The 41 labels, in the order the window creates them.
std::span<const LabelDesign> label_designs();

// What a listener hears of a value label: the label beside it that tells what its figure is,
// and the words read before the figure.
struct ValueCaption {
  const char* value;
  const char* caption_label;
  const char* spoken;  // "Available Memory: "
};

// The 20 value labels, each with its caption.
std::span<const ValueCaption> value_captions();

struct ControlDesign {
  const char* name;
  int left, top, width, height;  // twips
};

// The window: its place on the screen and the size of its client area.
inline constexpr ControlDesign kProbix{"Probix", 855, 1665, 8475, 4605};
inline constexpr ControlDesign kImage1{"Image1", 300, 270, 735, 645};
inline constexpr ControlDesign kProcessorUsageBar{"ProcessorUsage", 5520, 1440, 1785, 285};
inline constexpr ControlDesign kDrive1{"Drive1", 5550, 1860, 2715, 315};
inline constexpr ControlDesign kCommand1{"Command1", 6750, 4140, 1515, 375};

inline constexpr std::uint32_t kDrive1ForeColour = 0x00C00000;
inline constexpr std::uint32_t kDrive1BackColour = 0x00FFFF00;
inline constexpr std::uint32_t kCommand1BackColour = 0x00FF0000;
inline constexpr const char* kCommand1Caption = "Exit Probix";

// The names assistive technology reads for the drive list and the bar: their captions.
inline constexpr const char* kDrive1Name = "Drives On Your Computer";
inline constexpr const char* kProcessorUsageName = "Processor Utilization";

constexpr QRect rect_of(const ControlDesign& c) {
  return twips_rect(c.left, c.top, c.width, c.height);
}

}  // namespace probix::viewer

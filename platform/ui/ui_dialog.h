// What the platform hands its dialog library (libprobix-ui.so, loaded on the first dialog): a
// dialog in plain data, pictures already turned into pixels. The library keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum ProbixUiItemKind : int {
  kProbixUiText = 0,
  kProbixUiCentredText = 1,
  kProbixUiPicture = 2,
  kProbixUiButton = 3,
};

struct ProbixUiItem {
  int kind;
  int id;
  int x;
  int y;
  int width;
  int height;
  const char* text;             // UTF-8
  const std::uint32_t* pixels;  // a picture's 0xAARRGGBB pixels, rows top-down
  int pixels_width;
  int pixels_height;
  int is_default;
};

struct ProbixUiDialog {
  const char* caption;
  int width;
  int height;
  const ProbixUiItem* items;
  std::size_t count;
  int timeout_ms;  // closes the dialog as cancelled after this long; 0: never
  int cancel_id;   // the result of a dialog closed without a button
};

// Runs the dialog modally; returns the result, or -1 when it cannot be shown.
using ProbixUiRunDialog = int (*)(const ProbixUiDialog* dialog);
#define PROBIX_UI_RUN_DIALOG "probix_ui_run_dialog"
#define PROBIX_UI_LIBRARY "libprobix-ui.so"
// Whether the process already has a Qt application (whose display is then open): 1 or 0.
using ProbixUiHasApplication = int (*)();
#define PROBIX_UI_HAS_APPLICATION "probix_ui_has_application"
// The program beside the library that tells whether the display can be opened (exit status 0).
#define PROBIX_UI_DISPLAY_CHECK "probix-display-check"
}

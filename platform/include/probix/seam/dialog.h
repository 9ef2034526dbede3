// Modal dialogs. The platform shows a dialog described by a template with the desktop's toolkit,
// loaded the first time a dialog is shown; a process that never shows one never loads it.
//
// Without a display (neither DISPLAY nor WAYLAND_DISPLAY set, and QT_QPA_PLATFORM not
// "offscreen") a dialog is not shown and run_modal_dialog returns -1 at once.
// PROBIX_DIALOG_TIMEOUT_MS=N closes every dialog N milliseconds after it opens, as if cancelled,
// so that tests and unattended runs never wait for a user.
#pragma once

#include <cstddef>

#include "winuser.h"

namespace probix {

enum class DialogItemKind : BYTE {
  kText,         // a static text
  kCentredText,  // a static text, centred
  kPicture,      // a bitmap resource of the template's module, at its own size
  kButton,       // a push button that closes the dialog with its id
};

struct DialogItem {
  DialogItemKind kind;
  int id;            // a button's result; unused otherwise
  RECT rect;         // in pixels, within the dialog's client area
  const char* text;  // UTF-8; for a picture, unused
  WORD bitmap_id;    // a picture's bitmap resource
  bool is_default;   // the button that Enter presses
};

struct DialogTemplate {
  const char* caption;
  LONG width;  // client area, in pixels
  LONG height;
  const DialogItem* items;
  size_t count;
};

// Shows the dialog modally over `owner` (null: the application's active window, if any), and
// returns when it is closed: the id of the button that closed it, or IDCANCEL when it was closed
// from its title bar, with Escape or by the timeout. -1 when it cannot be shown (no display, the
// toolkit cannot be loaded, or a dialog is already being shown on another thread).
PROBIX_API INT_PTR run_modal_dialog(HINSTANCE resources, const DialogTemplate& dialog,
                                    HWND owner = nullptr);

}  // namespace probix

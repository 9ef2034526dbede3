// A window of a control's own, for containers whose site is not windowless: a child window of the
// site's window in which the control paints itself. The Windows build makes real child windows;
// this platform has no windows of its own, so a control here activates windowless only.
#pragma once

#include "windows.h"

namespace probix {

// Draws a control into `hdc` over its window's client rectangle `client`.
using PaintControl = void (*)(void* context, HDC hdc, const RECT& client);

// A child window of `parent` at `rect` (in the parent's client coordinates), shown or hidden, that
// paints through `paint(context, ...)`; null where the platform makes no windows.
PROBIX_API HWND create_control_window(HWND parent, const RECT& rect, bool visible,
                                      PaintControl paint, void* context);
PROBIX_API void place_control_window(HWND window, const RECT& rect);
PROBIX_API void show_control_window(HWND window, bool visible);
PROBIX_API void destroy_control_window(HWND window);

}  // namespace probix

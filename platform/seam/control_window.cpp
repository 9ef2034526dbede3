// Controls' own windows: this platform makes none, so a control activates in place windowless.
#include "probix/seam/control_window.h"

namespace probix {

HWND create_control_window(HWND, const RECT&, bool, PaintControl, void*) {
  return nullptr;
}
void place_control_window(HWND, const RECT&) {}
void show_control_window(HWND, bool) {}
void destroy_control_window(HWND) {}

}  // namespace probix

// Controls' own windows on Windows: child windows of one class, registered by the first window
// and unregistered with the last, so that the class never outlives the module's window procedure.
#include <new>

#include "probix/seam/control_window.h"

namespace {

// Registered under this name by the first window and unregistered by the last, so creating,
// failing and destroying must all go through the functions below.
constexpr wchar_t kClassName[] = L"ProbixControlWindow";
// Count of live windows made by create_control_window. The class stays registered while this is
// above zero and is unregistered when destroy_control_window brings it back to zero.
int g_windows = 0;

// Allocated on the heap for each window and kept in GWLP_USERDATA. The window procedure deletes it
// on WM_NCDESTROY, so it lives exactly as long as its window.
struct Painter {
  probix::PaintControl paint;
  void* context;
};

// Finds the module that holds this function's code without adding a reference, so nothing has to
// be freed later.
HINSTANCE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until create_control_window stores the painter, so a WM_PAINT that comes before that only
  // validates the window.
  auto* painter = reinterpret_cast<Painter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC hdc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      if (painter) painter->paint(painter->context, hdc, client);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_NCDESTROY:
      // Cleared before the delete, so a later read of the user data finds null instead of a freed
      // painter.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete painter;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool register_class() {
  // An earlier window that still exists registered the class already.
  if (g_windows > 0) return true;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = this_module();
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system colour brush is given as the colour index plus one.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kClassName;
  return RegisterClassW(&window_class) != 0;
}

}  // namespace

namespace probix {

HWND create_control_window(HWND parent, const RECT& rect, bool visible, PaintControl paint,
                           void* context) {
  if (!parent || !register_class()) return nullptr;
  auto* painter = new (std::nothrow) Painter{paint, context};
  // The painter is handed over after creation: no paint is dispatched before the next message.
  HWND window =
      painter ? CreateWindowExW(0, kClassName, L"",
                                WS_CHILD | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0), rect.left,
                                rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                                nullptr, this_module(), nullptr)
              : nullptr;
  if (!window) {
    delete painter;
    // Undoes this call's registration when no other window holds the class.
    if (g_windows == 0) UnregisterClassW(kClassName, this_module());
    return nullptr;
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(painter));
  ++g_windows;
  return window;
}

void place_control_window(HWND window, const RECT& rect) {
  MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

void show_control_window(HWND window, bool visible) {
  // SW_SHOWNA shows the window without activating it.
  ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
}

void destroy_control_window(HWND window) {
  // A null window, or one that is not destroyed, leaves the count unchanged.
  if (!window || !DestroyWindow(window)) return;
  if (--g_windows == 0) UnregisterClassW(kClassName, this_module());
}

}  // namespace probix

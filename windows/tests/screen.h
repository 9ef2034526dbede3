// What a test container under Wine sees on screen: its own window, the window messages run for a
// while, the face as the module's bitmap 202 holds it, and the pixels a window shows.
#pragma once

#include <string>
#include <vector>

namespace probix::wine {

constexpr int kFace = 27;

// A visible top-level window at the screen's top left, of a class of its own with the button-face
// background, that clips the control's window when it has one.
inline HWND container_window(const wchar_t* class_name, const wchar_t* title, int width,
                             int height) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = class_name;
  RegisterClassW(&window_class);
  return CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
                         0, 0, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Runs the window messages for `ms` milliseconds.
inline void pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  while (static_cast<LONG>(end - GetTickCount()) > 0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

// The 27 x 27 face as the module's bitmap 202 holds it, as 0xBBGGRR; empty when unreadable.
inline std::vector<COLORREF> expected_face(const wchar_t* module_path) {
  std::vector<COLORREF> pixels;
  HMODULE module = LoadLibraryExW(module_path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HBITMAP face = module ? static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(202),
                                                          IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))
                        : nullptr;
  if (face) {
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, face);
    for (int y = 0; y < kFace; ++y) {
      for (int x = 0; x < kFace; ++x) pixels.push_back(GetPixel(memory, x, y));
    }
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(face);
  }
  if (module) FreeLibrary(module);
  return pixels;
}

// What the screen shows of a window's client area, as a 32-bit top-down DIB section.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<DWORD> pixels;  // 0x00RRGGBB
  COLORREF at(int x, int y) const {
    DWORD p = pixels[static_cast<size_t>(y) * width + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
};

inline Capture capture(HWND window) {
  Capture shot;
  RECT client;
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  shot.width = client.right;
  shot.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, section);
  BitBlt(memory, 0, 0, shot.width, shot.height, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  const DWORD* first = static_cast<const DWORD*>(bits);
  shot.pixels.assign(first, first + static_cast<size_t>(shot.width) * shot.height);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(section);
  ReleaseDC(nullptr, screen);
  return shot;
}

// How many of the face's pixels the capture shows otherwise at (left, top), and the first of
// them in `first`; -1 when the face or the place cannot be compared.
inline int face_differences(const Capture& shot, const std::vector<COLORREF>& face, int left,
                            int top, std::string* first) {
  if (face.size() != kFace * kFace || left < 0 || top < 0 || shot.width < left + kFace ||
      shot.height < top + kFace) {
    return -1;
  }
  int differing = 0;
  for (int y = 0; y < kFace; ++y) {
    for (int x = 0; x < kFace; ++x) {
      const COLORREF want = face[y * kFace + x];
      const COLORREF seen = shot.at(left + x, top + y);
      if (want != seen && differing++ == 0 && first) {
        char text[64];
        std::snprintf(text, sizeof text, "at %d,%d 0x%06lX instead of 0x%06lX", x, y,
                      static_cast<unsigned long>(seen), static_cast<unsigned long>(want));
        *first = text;
      }
    }
  }
  return differing;
}

}  // namespace probix::wine

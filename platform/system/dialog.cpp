// Modal dialogs, shown by the dialog library, which is loaded the first time a dialog is shown.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "probix/dialog.h"
#include "system/gdi_objects.h"
#include "ui/ui_dialog.h"

namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Qt's offscreen platform needs no display; any other needs an X11 or a Wayland server.
bool display_available() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && std::string_view(qpa).starts_with("offscreen")) return true;
  return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
}

int timeout_ms() {
  const char* value = std::getenv("PROBIX_DIALOG_TIMEOUT_MS");
  if (!value) return 0;
  char* end = nullptr;
  long ms = std::strtol(value, &end, 10);
  return end != value && ms > 0 && ms < 86'400'000 ? static_cast<int>(ms) : 0;
}

// The dialog library lies next to the platform library. It stays loaded once loaded: the
// toolkit cannot be unloaded from a process.
ProbixUiRunDialog dialog_library() {
  static std::once_flag once;
  static ProbixUiRunDialog run = nullptr;
  std::call_once(once, [] {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&dialog_library), &info) || !info.dli_fname) return;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + PROBIX_UI_LIBRARY;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    run = reinterpret_cast<ProbixUiRunDialog>(dlsym(library, PROBIX_UI_RUN_DIALOG));
  });
  return run;
}

// The pixels of a bitmap resource, top-down; empty when it cannot be loaded.
std::vector<std::uint32_t> bitmap_pixels(HINSTANCE module, WORD id, LONG* width, LONG* height) {
  std::vector<std::uint32_t> pixels;
  HBITMAP handle = LoadBitmapA(module, MAKEINTRESOURCE(id));
  if (!handle) return pixels;
  {
    auto guard = probix::gdi::lock();
    const probix::gdi::Bitmap* bitmap = probix::gdi::find_bitmap(handle);
    *width = bitmap->width;
    *height = bitmap->height;
    pixels.reserve(static_cast<size_t>(bitmap->width) * bitmap->height);
    for (LONG y = 0; y < bitmap->height; ++y) {
      for (LONG x = 0; x < bitmap->width; ++x) pixels.push_back(bitmap->pixel(x, y));
    }
  }
  DeleteObject(handle);
  return pixels;
}

}  // namespace

namespace probix {

INT_PTR run_modal_dialog(HINSTANCE resources, const DialogTemplate& dialog, HWND) {
  if (!display_available()) return -1;
  ProbixUiRunDialog run = dialog_library();
  if (!run) return -1;

  std::vector<std::vector<std::uint32_t>> pictures(dialog.count);
  std::vector<ProbixUiItem> items;
  for (size_t i = 0; i < dialog.count; ++i) {
    const DialogItem& item = dialog.items[i];
    ProbixUiItem out{};
    out.id = item.id;
    out.x = item.rect.left;
    out.y = item.rect.top;
    out.width = item.rect.right - item.rect.left;
    out.height = item.rect.bottom - item.rect.top;
    out.text = item.text ? item.text : "";
    out.is_default = item.is_default;
    switch (item.kind) {
      case DialogItemKind::kText:
        out.kind = kProbixUiText;
        break;
      case DialogItemKind::kCentredText:
        out.kind = kProbixUiCentredText;
        break;
      case DialogItemKind::kButton:
        out.kind = kProbixUiButton;
        break;
      case DialogItemKind::kPicture: {
        LONG width = 0, height = 0;
        pictures[i] = bitmap_pixels(resources, item.bitmap_id, &width, &height);
        if (pictures[i].empty()) continue;  // a picture that cannot be loaded is left out
        out.kind = kProbixUiPicture;
        out.pixels = pictures[i].data();
        out.pixels_width = width;
        out.pixels_height = height;
        break;
      }
    }
    items.push_back(out);
  }
  ProbixUiDialog ui{dialog.caption ? dialog.caption : "",
                    dialog.width,
                    dialog.height,
                    items.data(),
                    items.size(),
                    timeout_ms(),
                    IDCANCEL};
  return run(&ui);
}

}  // namespace probix

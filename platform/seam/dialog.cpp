// Modal dialogs, shown by the dialog library, which is loaded the first time a dialog is shown.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "probix/seam/dialog.h"
#include "system/gdi_objects.h"
#include "ui/ui_dialog.h"

extern char** environ;

namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

int timeout_ms() {
  const char* value = std::getenv("PROBIX_DIALOG_TIMEOUT_MS");
  if (!value) return 0;
  char* end = nullptr;
  long ms = std::strtol(value, &end, 10);
  return end != value && ms > 0 && ms < 86'400'000 ? static_cast<int>(ms) : 0;
}

// Qt platforms that show nothing anybody could see or close.
bool headless_platform() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (!qpa) return false;
  std::string_view name(qpa);
  return name.starts_with("offscreen") || name.starts_with("minimal");
}

// The folder that holds the platform library, with its trailing slash.
std::string platform_folder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&platform_folder), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  return path.substr(0, path.rfind('/') + 1);
}

struct DialogLibrary {
  ProbixUiRunDialog run = nullptr;
  ProbixUiHasApplication has_application = nullptr;
};

// The dialog library lies next to the platform library. It stays loaded once loaded: the
// toolkit cannot be unloaded from a process.
const DialogLibrary& dialog_library() {
  static std::once_flag once;
  static DialogLibrary library;
  std::call_once(once, [] {
    void* handle = dlopen((platform_folder() + PROBIX_UI_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    library.run = reinterpret_cast<ProbixUiRunDialog>(dlsym(handle, PROBIX_UI_RUN_DIALOG));
    library.has_application =
        reinterpret_cast<ProbixUiHasApplication>(dlsym(handle, PROBIX_UI_HAS_APPLICATION));
  });
  return library;
}

// Runs the display check beside the platform library: true when it opened the display within a
// few seconds (a display on a network that no longer answers may never refuse).
bool display_check_passes() {
  const std::string program = platform_folder() + PROBIX_UI_DISPLAY_CHECK;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  for (int waited_ms = 0;; waited_ms += 10) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (waited_ms >= 5000) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    usleep(10'000);
  }
}

// Whether a dialog can be shown, and closed by somebody. Qt's offscreen and minimal platforms
// need no display, but nobody can close a dialog there: only one with a timeout is shown, as the
// viewer shows no message box there. Any other platform needs an X11 or a Wayland display that
// opens: Qt ends the process when it cannot open one, so that is found out first, unless the
// process already runs a Qt application.
bool dialog_can_be_shown() {
  if (headless_platform()) return timeout_ms() > 0;
  if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) return false;
  if (void* gui = dlopen("libQt6Gui.so.6", RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(gui);
    const DialogLibrary& library = dialog_library();
    if (library.has_application && library.has_application()) return true;
  }
  return display_check_passes();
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
  if (!dialog_can_be_shown()) return -1;
  ProbixUiRunDialog run = dialog_library().run;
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

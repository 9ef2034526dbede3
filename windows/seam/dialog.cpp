// Modal dialogs from the framework's template, shown by the Windows dialog manager: the template
// becomes an in-memory dialog template, and its items are placed in pixels when the dialog opens.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "probix/seam/dialog.h"

namespace {

// Ordinals of the predefined window classes. Each item writes one after an 0xFFFF word.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kStaticClass = 0x0082;
constexpr int kFirstItemId = 1000;  // items without an id of their own
// Identifies the one timer that ends the dialog when it fires.
constexpr UINT_PTR kTimeoutTimer = 1;

// Handed to the dialog procedure as WM_INITDIALOG's lParam. bitmaps collects the bitmaps loaded
// for picture items, so run_modal_dialog can delete them once the dialog is gone.
struct Shown {
  HINSTANCE resources;
  const probix::DialogTemplate* dialog;
  std::vector<HBITMAP> bitmaps;
};

// Buttons keep their template id, which becomes the dialog's result when clicked. Other items get
// 1000 plus their index, so the item at index 3 gets 1003.
int item_id(const probix::DialogTemplate& dialog, size_t index) {
  const probix::DialogItem& item = dialog.items[index];
  return item.kind == probix::DialogItemKind::kButton ? item.id
                                                      : kFirstItemId + static_cast<int>(index);
}

// A template buffer of WORDs, with the DWORD alignment that each item needs.
class TemplateWriter {
 public:
  void word(WORD value) { words_.push_back(value); }
  void dword(DWORD value) {
    word(LOWORD(value));
    word(HIWORD(value));
  }
  // Converts in two passes, first the length and then the characters, and always ends with a zero
  // word. Null or empty text writes only that zero word.
  void text(const char* utf8) {
    const std::string_view text = utf8 ? utf8 : "";
    if (!text.empty()) {
      const int length = static_cast<int>(text.size());
      const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
      std::wstring converted(static_cast<size_t>(wide), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, text.data(), length, converted.data(), wide);
      for (wchar_t c : converted) word(static_cast<WORD>(c));
    }
    word(0);
  }
  void align() {
    // Pads to an even number of words, which is a DWORD boundary counted from the start of the
    // buffer.
    if (words_.size() % 2) word(0);
  }
  // Points into the vector, so the pointer is valid only until the next write.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  std::vector<WORD> words_;
};

INT_PTR CALLBACK dialog_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* shown = reinterpret_cast<Shown*>(lParam);
      const probix::DialogTemplate& dialog = *shown->dialog;
      // The template's own size is zero. The frame is grown here from the wanted client size in
      // pixels: width 300 and height 200 give a 300 by 200 client area plus the border and
      // caption.
      RECT frame = {0, 0, dialog.width, dialog.height};
      AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
      SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER);
      for (size_t i = 0; i < dialog.count; ++i) {
        const probix::DialogItem& item = dialog.items[i];
        // An item whose control was not created is skipped.
        HWND control = GetDlgItem(hwnd, item_id(dialog, i));
        if (!control) continue;
        SetWindowPos(control, nullptr, item.rect.left, item.rect.top,
                     item.rect.right - item.rect.left, item.rect.bottom - item.rect.top,
                     SWP_NOZORDER);
        if (item.kind == probix::DialogItemKind::kPicture) {
          HBITMAP bitmap = LoadBitmapW(shown->resources, MAKEINTRESOURCEW(item.bitmap_id));
          if (bitmap) {
            shown->bitmaps.push_back(bitmap);
            SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
          }
        }
      }
      // When PROBIX_DIALOG_TIMEOUT_MS is set, the dialog closes itself as cancelled after that
      // many milliseconds. Text that is not a number reads as 0.
      if (const char* timeout = std::getenv("PROBIX_DIALOG_TIMEOUT_MS")) {
        SetTimer(hwnd, kTimeoutTimer, static_cast<UINT>(std::strtoul(timeout, nullptr, 10)),
                 nullptr);
      }
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == kTimeoutTimer) EndDialog(hwnd, IDCANCEL);
      return TRUE;
    case WM_COMMAND:
      // The clicked button's id is the value that run_modal_dialog returns.
      if (HIWORD(wParam) == BN_CLICKED) EndDialog(hwnd, LOWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

namespace probix {

INT_PTR run_modal_dialog(HINSTANCE resources, const DialogTemplate& dialog, HWND owner) {
  TemplateWriter writer;
  // With DS_SETFONT, the header carries the point size and typeface that are written after the
  // caption.
  writer.dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT);
  writer.dword(0);
  writer.word(static_cast<WORD>(dialog.count));
  for (int i = 0; i < 4; ++i) writer.word(0);  // placed in pixels when the dialog opens
  writer.word(0);                              // no menu
  writer.word(0);                              // the standard dialog class
  writer.text(dialog.caption);
  writer.word(8);
  writer.text("MS Shell Dlg");
  for (size_t i = 0; i < dialog.count; ++i) {
    const DialogItem& item = dialog.items[i];
    DWORD style = WS_CHILD | WS_VISIBLE;
    WORD control_class = kStaticClass;
    switch (item.kind) {
      case DialogItemKind::kText:
        style |= SS_LEFT;
        break;
      case DialogItemKind::kCentredText:
        style |= SS_CENTER;
        break;
      case DialogItemKind::kPicture:
        style |= SS_BITMAP;
        break;
      case DialogItemKind::kButton:
        style |= WS_TABSTOP | (item.is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        control_class = kButtonClass;
        break;
    }
    // Each item has to start on a DWORD boundary.
    writer.align();
    writer.dword(style);
    writer.dword(0);
    for (int j = 0; j < 4; ++j) writer.word(0);
    writer.word(static_cast<WORD>(item_id(dialog, i)));
    // 0xFFFF says that a class ordinal follows instead of a class name.
    writer.word(0xFFFF);
    writer.word(control_class);
    // Pictures get empty text; their bitmap is set in WM_INITDIALOG.
    writer.text(item.kind == DialogItemKind::kPicture ? "" : item.text);
    writer.word(0);  // no creation data
  }
  // Lives on this frame through the whole modal loop, which returns only after the dialog is
  // destroyed.
  Shown shown{resources, &dialog, {}};
  const INT_PTR result = DialogBoxIndirectParamW(resources, writer.get(), owner, dialog_procedure,
                                                 reinterpret_cast<LPARAM>(&shown));
  // Deleted only now, after the static controls that showed these bitmaps are gone.
  for (HBITMAP bitmap : shown.bitmaps) DeleteObject(bitmap);
  return result;
}

}  // namespace probix

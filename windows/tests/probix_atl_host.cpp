// QXPROBIX.dll in a container we did not write: Wine's ATL host (the AtlAxWin window class of
// atl.dll, loaded at run time) creates the control by ProgID in a top-level window. Checks that it
// activates in place and that the window's pixels show the face (bitmap 202 of the module), the
// control's IOleControl and IProvideClassInfo2, a put of Unit reaching a property-change sink,
// the nine-byte stream saved from one host and loaded by another, and the embedding calls of the
// OLE runtime over a compound file: OleCreate, OleSave, release, reopen, OleLoad.
// Usage: probix_atl_host MODULE SCREENSHOT.bmp STORAGE. Prints "ok NAME" or "FAIL NAME: detail"
// per check, then "done"; exits 1 on any failure.
#include <cstdio>
#include <string>
#include <vector>

#include "probix/dispatch_client.h"
#include "property_sink.h"

namespace {

namespace client = probix::client;

constexpr int kFace = 27;
constexpr int kLeft = 40;
constexpr int kTop = 30;
constexpr DISPID kUnit = 1;
constexpr DISPID kDisk = 25;
constexpr GUID kEventsId = {
    0x6E2B7A43, 0x3C5D, 0x4F1E, {0x9A, 0x7B, 0x2D, 0x8C, 0x4E, 0x6F, 0x1A, 0x03}};

// atl.dll's exports, declared as documented.
using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetFn = HRESULT(WINAPI*)(HWND, IUnknown**);
using AtlAxCreateControlFn = HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**);

int g_failures = 0;

void check(const char* label, bool ok, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok" : "FAIL", label, ok || detail.empty() ? "" : ": ",
              ok ? "" : detail.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

// Runs the window messages for `ms` milliseconds.
void pump(DWORD ms) {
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

template <typename Interface>
Interface* query(IUnknown* object, REFIID iid) {
  void* result = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, &result))) return nullptr;
  return static_cast<Interface*>(result);
}

HRESULT put_unit_and_disk(IDispatch* object, SHORT unit, const char* disk) {
  HRESULT hr = client::put(object, kUnit, client::Variant::i2(unit).v);
  return FAILED(hr) ? hr : client::put(object, kDisk, client::Variant::text(disk).v);
}

// A property's value as text, read with DISPATCH_PROPERTYGET alone; "?" when it cannot be read.
std::string property_text(IDispatch* object, DISPID id) {
  client::Variant value;
  if (FAILED(client::get_property(object, id, value.v)) ||
      FAILED(VariantChangeType(&value.v, &value.v, 0, VT_BSTR))) {
    return "?";
  }
  return client::utf8_of(value.v.bstrVal);
}

// "Unit Disk" as the control reports them, e.g. "2 D:".
std::string unit_and_disk(IUnknown* control) {
  IDispatch* object = query<IDispatch>(control, IID_IDispatch);
  if (!object) return "no IDispatch";
  const std::string text = property_text(object, kUnit) + " " + property_text(object, kDisk);
  object->Release();
  return text;
}

// The 27 x 27 face as the module's bitmap 202 holds it, as 0xRRGGBB.
std::vector<COLORREF> expected_face(const wchar_t* module_path) {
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

// What the screen shows of the window's client area, as a 32-bit top-down DIB section.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<DWORD> pixels;  // 0x00RRGGBB
  COLORREF at(int x, int y) const {
    DWORD p = pixels[static_cast<size_t>(y) * width + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
};

Capture capture(HWND window) {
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

// A 24-bit BMP file of the capture, kept as a build artifact.
bool write_bmp(const Capture& shot, const char* path) {
  const int row = (shot.width * 3 + 3) & ~3;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER header{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + row * shot.height;
  header.biSize = sizeof header;
  header.biWidth = shot.width;
  header.biHeight = shot.height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  std::fwrite(&file, sizeof file, 1, out);
  std::fwrite(&header, sizeof header, 1, out);
  std::vector<BYTE> line(row, 0);
  for (int y = shot.height - 1; y >= 0; --y) {
    for (int x = 0; x < shot.width; ++x) {
      COLORREF c = shot.at(x, y);
      line[x * 3] = GetBValue(c);
      line[x * 3 + 1] = GetGValue(c);
      line[x * 3 + 2] = GetRValue(c);
    }
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return std::fclose(out) == 0;
}

void check_face(HWND top, const wchar_t* module_path, const char* screenshot) {
  const std::vector<COLORREF> face = expected_face(module_path);
  check("bitmap 202 read from the module", face.size() == kFace * kFace);
  const Capture shot = capture(top);
  check("screenshot kept", write_bmp(shot, screenshot));
  if (face.size() != kFace * kFace || shot.width < kLeft + kFace || shot.height < kTop + kFace) {
    return;
  }
  int differing = 0;
  std::string first;
  for (int y = 0; y < kFace; ++y) {
    for (int x = 0; x < kFace; ++x) {
      const COLORREF want = face[y * kFace + x];
      const COLORREF seen = shot.at(kLeft + x, kTop + y);
      if (want != seen && differing++ == 0) {
        first = "at " + std::to_string(x) + "," + std::to_string(y) + " " + hex(seen) +
                " instead of " + hex(want);
      }
    }
  }
  check("the host window shows the 27 x 27 face", differing == 0,
        std::to_string(differing) + " pixels differ, first " + first);
}

// The ambient UserMode as the control reads it from its client site: "true", "false" or "none".
std::string ambient_user_mode(IUnknown* control) {
  IOleObject* object = query<IOleObject>(control, IID_IOleObject);
  IOleClientSite* site = nullptr;
  if (object) object->GetClientSite(&site);
  IDispatch* ambient = query<IDispatch>(site, IID_IDispatch);
  std::string answer = "none";
  if (ambient) {
    client::Variant value;
    if (SUCCEEDED(client::get_property(ambient, DISPID_AMBIENT_USERMODE, value.v)) &&
        SUCCEEDED(VariantChangeType(&value.v, &value.v, 0, VT_BOOL))) {
      answer = value.v.boolVal ? "true" : "false";
    }
    ambient->Release();
  }
  if (site) site->Release();
  if (object) object->Release();
  return answer;
}

void check_control_interfaces(IUnknown* control) {
  IOleInPlaceObject* in_place = query<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
  check("IOleInPlaceObject", in_place != nullptr);
  if (in_place) {
    HWND window = nullptr;
    HRESULT hr = in_place->GetWindow(&window);
    std::printf("# active %s\n", SUCCEEDED(hr) ? "in a window of its own" : "windowless");
    in_place->Release();
  }
  IOleControl* ole_control = query<IOleControl>(control, IID_IOleControl);
  CONTROLINFO info{};
  info.cb = sizeof info;
  HRESULT hr = ole_control ? ole_control->GetControlInfo(&info) : E_NOINTERFACE;
  check("GetControlInfo", hr == S_OK && info.cAccel == 0 && !info.hAccel, hex(hr));
  if (ole_control) ole_control->Release();

  IProvideClassInfo2* class_info = query<IProvideClassInfo2>(control, IID_IProvideClassInfo2);
  GUID events = GUID_NULL;
  hr = class_info ? class_info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events) : E_NOINTERFACE;
  check("IProvideClassInfo2 names the event interface", hr == S_OK && events == kEventsId, hex(hr));
  // The class's type information, found through the registered library in the host's locale.
  CLSID clsid = GUID_NULL;
  CLSIDFromProgID(L"QXPROBIX.Probix", &clsid);
  ITypeInfo* class_type = nullptr;
  hr = class_info ? class_info->GetClassInfo(&class_type) : E_NOINTERFACE;
  TYPEATTR* type = nullptr;
  if (SUCCEEDED(hr)) hr = class_type->GetTypeAttr(&type);
  check("IProvideClassInfo gives the class",
        hr == S_OK && type->typekind == TKIND_COCLASS && type->guid == clsid, hex(hr));
  if (type) class_type->ReleaseTypeAttr(type);
  if (class_type) class_type->Release();
  if (class_info) class_info->Release();
}

// Only an object active in place takes a new place from its container.
void check_active(IUnknown* control) {
  IOleInPlaceObject* in_place = query<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
  const RECT place = {0, 0, kFace, kFace};
  HRESULT hr = in_place ? in_place->SetObjectRects(&place, &place) : E_NOINTERFACE;
  check("the control is active in place", hr == S_OK, hex(hr));
  if (in_place) in_place->Release();
}

void check_notification(IUnknown* control) {
  auto* container = query<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
  IConnectionPoint* point = nullptr;
  if (container) container->FindConnectionPoint(IID_IPropertyNotifySink, &point);
  PropertySink sink;
  DWORD cookie = 0;
  HRESULT hr = point ? point->Advise(&sink, &cookie) : E_NOINTERFACE;
  IDispatch* object = query<IDispatch>(control, IID_IDispatch);
  if (SUCCEEDED(hr) && object) hr = client::put(object, kUnit, client::Variant::i2(1).v);
  check("a put of Unit reaches IPropertyNotifySink::OnChanged",
        hr == S_OK && sink.changed == std::vector<DISPID>{kUnit}, hex(hr));
  if (point) {
    point->Unadvise(cookie);
    point->Release();
  }
  if (object) object->Release();
  if (container) container->Release();
}

std::vector<BYTE> stream_bytes(IStream* stream) {
  std::vector<BYTE> bytes;
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  BYTE chunk[64];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) {
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return bytes;
}

// Saves the hosted control's stream, then has a second host create the control from it.
void check_host_save_and_load(IUnknown* control, HWND top, AtlAxCreateControlFn create,
                              AtlAxGetFn get_control) {
  IDispatch* object = query<IDispatch>(control, IID_IDispatch);
  HRESULT hr = object ? put_unit_and_disk(object, 2, "D:") : E_NOINTERFACE;
  if (object) object->Release();
  auto* persist = query<IPersistStreamInit>(control, IID_IPersistStreamInit);
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (SUCCEEDED(hr)) hr = persist ? persist->Save(stream, TRUE) : E_NOINTERFACE;
  if (persist) persist->Release();
  const std::vector<BYTE> nine = {1, 0, 1, 0, 2, 0, 2, 'D', ':'};
  check("the hosted control saves the nine-byte stream", hr == S_OK && stream_bytes(stream) == nine,
        hex(hr));

  HWND second = CreateWindowExW(0, L"AtlAxWin", nullptr, WS_CHILD | WS_VISIBLE, kLeft + 60, kTop,
                                kFace, kFace, top, nullptr, GetModuleHandleW(nullptr), nullptr);
  IUnknown* host = nullptr;
  hr = second ? create(L"QXPROBIX.Probix", second, stream, &host) : E_FAIL;
  pump(300);
  IUnknown* loaded = nullptr;
  if (SUCCEEDED(hr)) hr = get_control(second, &loaded);
  const std::string values = loaded ? unit_and_disk(loaded) : std::string();
  check("a second host loads the stream: Unit and Disk come back",
        values == "2 D:", hex(hr) + " '" + values + "'");
  if (loaded) loaded->Release();
  if (host) host->Release();
  if (second) DestroyWindow(second);
  stream->Release();
}

// The embedding calls of the OLE runtime with a compound file.
void check_compound_file(const wchar_t* path) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"QXPROBIX.Probix", &clsid);
  IStorage* storage = nullptr;
  if (SUCCEEDED(hr)) {
    hr = StgCreateDocfile(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage);
  }
  IOleObject* object = nullptr;
  if (SUCCEEDED(hr)) {
    hr = OleCreate(clsid, IID_IOleObject, OLERENDER_NONE, nullptr, nullptr, storage,
                   reinterpret_cast<void**>(&object));
  }
  check("OleCreate into a compound file", hr == S_OK, hex(hr));
  if (object) {
    IDispatch* dispatch = query<IDispatch>(object, IID_IDispatch);
    hr = dispatch ? put_unit_and_disk(dispatch, 2, "E:") : E_NOINTERFACE;
    if (dispatch) dispatch->Release();
    auto* persist = query<IPersistStorage>(object, IID_IPersistStorage);
    if (SUCCEEDED(hr)) hr = persist ? OleSave(persist, storage, TRUE) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = persist->SaveCompleted(nullptr);
    if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DEFAULT);
    check("OleSave", hr == S_OK, hex(hr));
    if (persist) persist->Release();
    object->Close(OLECLOSE_NOSAVE);
    object->Release();
  }
  if (storage) storage->Release();

  storage = nullptr;
  hr = StgOpenStorage(path, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage);
  IStream* contents = nullptr;
  if (SUCCEEDED(hr)) {
    hr = storage->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &contents);
  }
  const std::vector<BYTE> nine = {1, 0, 1, 0, 2, 0, 2, 'E', ':'};
  check("the storage holds the nine-byte stream as \"Contents\"",
        hr == S_OK && stream_bytes(contents) == nine, hex(hr));
  if (contents) contents->Release();
  IOleObject* reloaded = nullptr;
  if (SUCCEEDED(hr)) {
    hr = OleLoad(storage, IID_IOleObject, nullptr, reinterpret_cast<void**>(&reloaded));
  }
  const std::string values = reloaded ? unit_and_disk(reloaded) : std::string();
  check("OleLoad: Unit and Disk come back",
        hr == S_OK && values == "2 E:", hex(hr) + " '" + values + "'");
  if (reloaded) {
    reloaded->Close(OLECLOSE_NOSAVE);
    reloaded->Release();
  }
  if (storage) storage->Release();
}

template <typename Function>
Function export_of(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

std::wstring wide(const char* text) {
  std::wstring out;
  for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: probix_atl_host MODULE SCREENSHOT.bmp STORAGE\n");
    return 2;
  }
  const std::wstring module_path = wide(argv[1]);
  OleInitialize(nullptr);
  HMODULE atl = LoadLibraryW(L"atl.dll");
  auto init = export_of<AtlAxWinInitFn>(atl, "AtlAxWinInit");
  auto get_control = export_of<AtlAxGetFn>(atl, "AtlAxGetControl");
  auto get_host = export_of<AtlAxGetFn>(atl, "AtlAxGetHost");
  auto create = export_of<AtlAxCreateControlFn>(atl, "AtlAxCreateControl");
  check("atl.dll and its exports", init && get_control && get_host && create && init());
  if (g_failures) return 1;

  WNDCLASSW frame_class{};
  frame_class.lpfnWndProc = DefWindowProcW;
  frame_class.hInstance = GetModuleHandleW(nullptr);
  frame_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  frame_class.lpszClassName = L"ProbixAtlTest";
  RegisterClassW(&frame_class);
  HWND top = CreateWindowExW(0, L"ProbixAtlTest", L"Probix in Wine's ATL host",
                             WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 200, 120,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  HWND hosted =
      CreateWindowExW(0, L"AtlAxWin", L"QXPROBIX.Probix", WS_CHILD | WS_VISIBLE, kLeft, kTop, kFace,
                      kFace, top, nullptr, GetModuleHandleW(nullptr), nullptr);
  pump(500);
  IUnknown* control = nullptr;
  IUnknown* host = nullptr;
  HRESULT hr = hosted ? get_control(hosted, &control) : E_FAIL;
  check("AtlAxWin creates the control by ProgID", hr == S_OK && control, hex(hr));
  hr = hosted ? get_host(hosted, &host) : E_FAIL;
  check("AtlAxGetHost", hr == S_OK && host, hex(hr));
  if (control) {
    check_control_interfaces(control);
    std::printf("# ambient UserMode: %s\n", ambient_user_mode(control).c_str());
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    pump(500);
    check_face(top, module_path.c_str(), argv[2]);
    check_active(control);
    check_notification(control);
    check_host_save_and_load(control, top, create, get_control);
    control->Release();
  }
  if (host) host->Release();
  DestroyWindow(top);
  pump(100);
  check_compound_file(wide(argv[3]).c_str());
  OleUninitialize();
  std::printf("done\n");
  return g_failures ? 1 : 0;
}

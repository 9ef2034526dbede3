// QXPROBIX.dll in a container we did not write: Wine's ATL host (the AtlAxWin window class of
// atl.dll, loaded at run time) creates the control by ProgID in a top-level window. Checks that it
// activates in place and that the window's pixels show the face (bitmap 202 of the module), the
// control's IOleControl and IProvideClassInfo2, a put of Unit reaching a property-change sink,
// the nine-byte stream saved from one host and loaded by another, and the embedding calls of the
// OLE runtime over compound files: OleCreate, OleSave with SaveCompleted and HandsOffStorage
// between them as the storage protocol has them, release, reopen, OleLoad.
// Usage: probix_atl_host MODULE SCREENSHOT.bmp STORAGE. Prints "ok NAME" or "FAIL NAME: detail"
// per check, then "done"; exits 1 on any failure.
#include <cstdio>
#include <string>
#include <vector>

#include "probix/dispatch_client.h"
#include "../../tests/support/property_sink.h"
#include "checks.h"
#include "program_args.h"
#include "screen.h"

namespace {

namespace client = probix::client;
using namespace probix::wine;

// Position of the hosted window inside the top window. check_face looks for the face at this same
// offset, and the second host sits 60 pixels to the right.
constexpr int kLeft = 40;
constexpr int kTop = 30;
// DISPIDs of Unit and Disk, as the control answers them through Invoke.
constexpr DISPID kUnit = 1;
constexpr DISPID kDisk = 25;
// Compared with the default source interface that IProvideClassInfo2::GetGUID reports.
constexpr GUID kEventsId = {
    0x6E2B7A43, 0x3C5D, 0x4F1E, {0x9A, 0x7B, 0x2D, 0x8C, 0x4E, 0x6F, 0x1A, 0x03}};

// atl.dll's exports, declared as documented.
using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetFn = HRESULT(WINAPI*)(HWND, IUnknown**);
using AtlAxCreateControlFn = HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**);

// Returns a pointer the caller must release, or null when the object is null or lacks the
// interface.
template <typename Interface>
Interface* query(IUnknown* object, REFIID iid) {
  void* result = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, &result))) return nullptr;
  return static_cast<Interface*>(result);
}

HRESULT put_unit_and_disk(IDispatch* object, SHORT unit, const char* disk) {
  // Disk is put only after Unit succeeded, and the first failing HRESULT is returned.
  HRESULT hr = client::put(object, kUnit, client::Variant::i2(unit).v);
  return FAILED(hr) ? hr : client::put(object, kDisk, client::Variant::text(disk).v);
}

// A property's value as text, read with DISPATCH_PROPERTYGET alone; "?" when it cannot be read.
std::string property_text(IDispatch* object, DISPID id) {
  client::Variant value;
  // VariantChangeType converts in place, so a numeric or boolean value becomes its text.
  if (FAILED(client::get_property(object, id, value.v)) ||
      FAILED(VariantChangeType(&value.v, &value.v, 0, VT_BSTR))) {
    return "?";
  }
  return client::utf8_of(value.v.bstrVal);
}

// "Unit Disk" as the control reports them, e.g. "2 D:".
std::string unit_and_disk(IUnknown* control) {
  // Released before returning, so the caller keeps only its own reference.
  IDispatch* object = query<IDispatch>(control, IID_IDispatch);
  if (!object) return "no IDispatch";
  const std::string text = property_text(object, kUnit) + " " + property_text(object, kDisk);
  object->Release();
  return text;
}

// A 24-bit BMP file of the capture, kept as a build artifact.
bool write_bmp(const Capture& shot, const char* path) {
  // BMP rows are padded to a multiple of four bytes: a width of 27 gives 81 bytes, padded to 84.
  const int row = (shot.width * 3 + 3) & ~3;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER header{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof header;
  // The file's total size is both headers plus every padded row.
  file.bfSize = file.bfOffBits + row * shot.height;
  header.biSize = sizeof header;
  header.biWidth = shot.width;
  // A positive height means the rows are stored bottom-up, which is why the loop writes the last
  // row first.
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
      // Each pixel is stored as blue, green, red.
      line[x * 3] = GetBValue(c);
      line[x * 3 + 1] = GetGValue(c);
      line[x * 3 + 2] = GetRValue(c);
    }
    std::fwrite(line.data(), 1, line.size(), out);
  }
  // fclose's result also reports a write that failed when buffered data was flushed.
  return std::fclose(out) == 0;
}

void check_face(HWND top, const wchar_t* module_path, const char* screenshot) {
  // The face as read from the bitmap resource in the module file, one COLORREF per pixel.
  const std::vector<COLORREF> face = expected_face(module_path);
  check("bitmap 202 read from the module", face.size() == kFace * kFace);
  const Capture shot = capture(top);
  check("screenshot kept", write_bmp(shot, screenshot));
  std::string first;
  // first receives a description of the first differing pixel, for the failure detail.
  const int differing = face_differences(shot, face, kLeft, kTop, &first);
  check("the host window shows the 27 x 27 face", differing == 0,
        std::to_string(differing) + " pixels differ, first " + first);
}

// The ambient UserMode as the control reads it from its client site: "true", "false" or "none".
std::string ambient_user_mode(IUnknown* control) {
  // The ambient properties are reached through the IDispatch of the control's client site. Each
  // reference is released in the reverse order of getting it.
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
    // Whether the control has a window of its own is only printed as a "#" line, not checked.
    HRESULT hr = in_place->GetWindow(&window);
    std::printf("# active %s\n", SUCCEEDED(hr) ? "in a window of its own" : "windowless");
    in_place->Release();
  }
  IOleControl* ole_control = query<IOleControl>(control, IID_IOleControl);
  CONTROLINFO info{};
  info.cb = sizeof info;
  HRESULT hr = ole_control ? ole_control->GetControlInfo(&info) : E_NOINTERFACE;
  // The control must report no keyboard accelerators.
  check("GetControlInfo", hr == S_OK && info.cAccel == 0 && !info.hAccel, hex(hr));
  if (ole_control) ole_control->Release();

  IProvideClassInfo2* class_info = query<IProvideClassInfo2>(control, IID_IProvideClassInfo2);
  GUID events = GUID_NULL;
  hr = class_info ? class_info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events) : E_NOINTERFACE;
  check("IProvideClassInfo2 names the event interface", hr == S_OK && events == kEventsId, hex(hr));
  // The class's type information, found through the registered library in the host's locale.
  CLSID clsid = GUID_NULL;
  // If the ProgID is unknown, clsid stays GUID_NULL and the class check below fails.
  CLSIDFromProgID(L"QXPROBIX.Probix", &clsid);
  ITypeInfo* class_type = nullptr;
  hr = class_info ? class_info->GetClassInfo(&class_type) : E_NOINTERFACE;
  TYPEATTR* type = nullptr;
  if (SUCCEEDED(hr)) hr = class_type->GetTypeAttr(&type);
  // The type attributes must describe a coclass whose GUID is the class registered for the ProgID.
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
  // Both the position and the clip rectangle are the face's size at the origin.
  HRESULT hr = in_place ? in_place->SetObjectRects(&place, &place) : E_NOINTERFACE;
  check("the control is active in place", hr == S_OK, hex(hr));
  if (in_place) in_place->Release();
}

void check_notification(IUnknown* control) {
  auto* container = query<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
  IConnectionPoint* point = nullptr;
  // The property-change connection point. A missing one leaves point null, and the check fails.
  if (container) container->FindConnectionPoint(IID_IPropertyNotifySink, &point);
  probix::testing::RecordingSink sink;
  DWORD cookie = 0;
  HRESULT hr = point ? point->Advise(&sink, &cookie) : E_NOINTERFACE;
  IDispatch* object = query<IDispatch>(control, IID_IDispatch);
  // The put happens only once the sink is advised, so any change it records comes from this put.
  if (SUCCEEDED(hr) && object) hr = client::put(object, kUnit, client::Variant::i2(1).v);
  // The sink must record exactly one OnChanged, for Unit, and no other DISPID.
  check("a put of Unit reaches IPropertyNotifySink::OnChanged",
        hr == S_OK && sink.changed == std::vector<DISPID>{kUnit}, hex(hr));
  if (point) {
    // The sink lives on this frame, so it is unadvised before the function returns.
    point->Unadvise(cookie);
    point->Release();
  }
  if (object) object->Release();
  if (container) container->Release();
}

std::vector<BYTE> stream_bytes(IStream* stream) {
  std::vector<BYTE> bytes;
  // Rewinds before reading and again after, so the same stream can later be read from its start,
  // as the second host does.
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
  // With fClearDirty TRUE the object is marked clean, and the stream's bytes are then compared
  // with the expected table.
  if (SUCCEEDED(hr)) hr = persist ? persist->Save(stream, TRUE) : E_NOINTERFACE;
  if (persist) persist->Release();
  const std::vector<BYTE> nine = {1, 0, 1, 0, 2, 0, 2, 'D', ':'};
  check("the hosted control saves the nine-byte stream", hr == S_OK && stream_bytes(stream) == nine,
        hex(hr));

  // A second AtlAxWin window, 60 pixels to the right of the first, with no control named in its
  // text.
  HWND second = CreateWindowExW(0, L"AtlAxWin", nullptr, WS_CHILD | WS_VISIBLE, kLeft + 60, kTop,
                                kFace, kFace, top, nullptr, GetModuleHandleW(nullptr), nullptr);
  IUnknown* host = nullptr;
  // AtlAxCreateControl creates the control in this window and initializes it from the stream,
  // which stream_bytes left at its start.
  hr = second ? create(L"QXPROBIX.Probix", second, stream, &host) : E_FAIL;
  pump(300);
  IUnknown* loaded = nullptr;
  if (SUCCEEDED(hr)) hr = get_control(second, &loaded);
  const std::string values = loaded ? unit_and_disk(loaded) : std::string();
  // The second host must report the values put before the save.
  check("a second host loads the stream: Unit and Disk come back",
        values == "2 D:", hex(hr) + " '" + values + "'");
  if (loaded) loaded->Release();
  if (host) host->Release();
  if (second) DestroyWindow(second);
  // The stream created here is released last, after the host that read it.
  stream->Release();
}

std::string state_of(IPersistStorage* persist) {
  // IsDirty answers S_OK when the object is modified. Any other answer reads as clean.
  return persist->IsDirty() == S_OK ? "modified" : "clean";
}

// The object created into `storage` by OleCreate: OleSave into its own storage and
// SaveCompleted(NULL); then, modified again, OleSave into `other` ("Save As") with HandsOffStorage
// before SaveCompleted hands `other` over. Every step answers as the storage protocol says.
void save_through_the_protocol(IOleObject* object, IStorage* storage, IStorage* other) {
  auto* persist = query<IPersistStorage>(object, IID_IPersistStorage);
  // Returning check() records the failure and ends the function.
  if (!persist) return check("IPersistStorage", false);
  // OleCreate has already initialized the object with this storage, so both calls must be refused.
  check("InitNew and Load of the created object: CO_E_ALREADYINITIALIZED",
        persist->InitNew(storage) == CO_E_ALREADYINITIALIZED &&
            persist->Load(storage) == CO_E_ALREADYINITIALIZED);
  IDispatch* dispatch = query<IDispatch>(object, IID_IDispatch);
  HRESULT hr = dispatch ? put_unit_and_disk(dispatch, 2, "E:") : E_NOINTERFACE;
  // fSameAsLoad TRUE: the storage is the object's own.
  if (SUCCEEDED(hr)) hr = OleSave(persist, storage, TRUE);
  // The state between OleSave and SaveCompleted, kept only for the failure detail.
  const std::string saved = state_of(persist);
  if (SUCCEEDED(hr)) hr = persist->SaveCompleted(nullptr);
  // Committed so the values are in the file when check_saved_file reopens it.
  if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DEFAULT);
  check("OleSave, SaveCompleted(NULL): clean", hr == S_OK && state_of(persist) == "clean",
        hex(hr) + " " + saved + " " + state_of(persist));
  // SaveCompleted has just succeeded, so no save is pending.
  hr = persist->SaveCompleted(nullptr);
  check("SaveCompleted with no save before it: E_UNEXPECTED", hr == E_UNEXPECTED, hex(hr));

  // Setting Unit to 1 marks the object modified again.
  hr = dispatch ? client::put(dispatch, kUnit, client::Variant::i2(1).v) : E_NOINTERFACE;
  // fSameAsLoad FALSE saves into a storage that is not the object's own, and that must not clear
  // the modified state.
  if (SUCCEEDED(hr)) hr = OleSave(persist, other, FALSE);
  check("OleSave into another storage leaves the object modified",
        hr == S_OK && state_of(persist) == "modified", hex(hr));
  // After HandsOffStorage the object holds no storage, so a save is refused and SaveCompleted must
  // be given a storage.
  hr = persist->HandsOffStorage();
  const HRESULT refused = persist->Save(other, FALSE);
  const HRESULT no_storage = persist->SaveCompleted(nullptr);
  check("HandsOffStorage: Save E_UNEXPECTED, SaveCompleted(NULL) E_INVALIDARG",
        hr == S_OK && refused == E_UNEXPECTED && no_storage == E_INVALIDARG,
        hex(hr) + " " + hex(refused) + " " + hex(no_storage));
  // The object takes other as its own storage and becomes clean.
  hr = persist->SaveCompleted(other);
  if (SUCCEEDED(hr)) hr = other->Commit(STGC_DEFAULT);
  check("SaveCompleted(the other storage): clean", hr == S_OK && state_of(persist) == "clean",
        hex(hr));
  if (dispatch) dispatch->Release();
  persist->Release();
}

// A saved compound file holds the nine bytes as "Contents", and OleLoad gives the values back.
void check_saved_file(const wchar_t* path, const std::vector<BYTE>& nine, const char* values) {
  IStorage* storage = nullptr;
  // Reopened for reading and writing, because OleLoad hands the storage to the object it loads.
  HRESULT hr =
      StgOpenStorage(path, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage);
  IStream* contents = nullptr;
  if (SUCCEEDED(hr)) {
    // The saved data must be a stream named "Contents" directly in the root storage.
    hr = storage->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &contents);
  }
  check((std::string("the storage holds the nine-byte stream as \"Contents\": ") + values).c_str(),
        hr == S_OK && stream_bytes(contents) == nine, hex(hr));
  if (contents) contents->Release();
  IOleObject* reloaded = nullptr;
  if (SUCCEEDED(hr)) {
    // OleLoad reads the class from the storage, creates the object and loads it from that storage.
    hr = OleLoad(storage, IID_IOleObject, nullptr, reinterpret_cast<void**>(&reloaded));
  }
  const std::string seen = reloaded ? unit_and_disk(reloaded) : std::string();
  check((std::string("OleLoad: Unit and Disk come back: ") + values).c_str(),
        hr == S_OK && seen == values, hex(hr) + " '" + seen + "'");
  if (reloaded) {
    auto* persist = query<IPersistStorage>(reloaded, IID_IPersistStorage);
    // The loaded object already has its storage, so a second Load must be refused.
    hr = persist ? persist->Load(storage) : E_NOINTERFACE;
    check("Load of the loaded object: CO_E_ALREADYINITIALIZED", hr == CO_E_ALREADYINITIALIZED,
          hex(hr));
    if (persist) persist->Release();
    // OLECLOSE_NOSAVE keeps the close from writing into the file being checked.
    reloaded->Close(OLECLOSE_NOSAVE);
    reloaded->Release();
  }
  if (storage) storage->Release();
}

// The embedding calls of the OLE runtime with compound files: OleCreate, OleSave (into the
// object's own file, then into a second one), release, reopen, OleLoad.
void check_compound_files(const wchar_t* path) {
  // A second file beside the first, the target of the "Save As".
  const std::wstring second_path = std::wstring(path) + L".saved-as";
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"QXPROBIX.Probix", &clsid);
  IStorage* storage = nullptr;
  IStorage* other = nullptr;
  constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  // STGM_CREATE replaces a file left over from an earlier run.
  if (SUCCEEDED(hr)) hr = StgCreateDocfile(path, kCreate, 0, &storage);
  if (SUCCEEDED(hr)) hr = StgCreateDocfile(second_path.c_str(), kCreate, 0, &other);
  IOleObject* object = nullptr;
  if (SUCCEEDED(hr)) {
    // OLERENDER_NONE asks for no cached presentation.
    hr = OleCreate(clsid, IID_IOleObject, OLERENDER_NONE, nullptr, nullptr, storage,
                   reinterpret_cast<void**>(&object));
  }
  check("OleCreate into a compound file", hr == S_OK, hex(hr));
  if (object) {
    save_through_the_protocol(object, storage, other);
    object->Close(OLECLOSE_NOSAVE);
    object->Release();
  }
  // Both storages were opened with STGM_SHARE_EXCLUSIVE, so they are released before
  // check_saved_file reopens the files.
  if (other) other->Release();
  if (storage) storage->Release();
  // The object's own file holds the first save, with Unit 2. The other file holds the Save As,
  // made after Unit became 1.
  check_saved_file(path, {1, 0, 1, 0, 2, 0, 2, 'E', ':'}, "2 E:");
  check_saved_file(second_path.c_str(), {1, 0, 1, 0, 1, 0, 2, 'E', ':'}, "1 E:");
}

template <typename Function>
Function export_of(HMODULE module, const char* name) {
  // A null module gives null, and GetProcAddress gives null for an export that is missing.
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: probix_atl_host MODULE SCREENSHOT.bmp STORAGE\n");
    return 2;
  }
  const std::wstring module_path = wide(argv[1]);
  // OleInitialize rather than CoInitialize, for the OLE runtime's embedding and in-place
  // activation calls.
  OleInitialize(nullptr);
  HMODULE atl = LoadLibraryW(L"atl.dll");
  auto init = export_of<AtlAxWinInitFn>(atl, "AtlAxWinInit");
  auto get_control = export_of<AtlAxGetFn>(atl, "AtlAxGetControl");
  auto get_host = export_of<AtlAxGetFn>(atl, "AtlAxGetHost");
  auto create = export_of<AtlAxCreateControlFn>(atl, "AtlAxCreateControl");
  // Because of the short-circuit, init runs only when every export was found. It registers the
  // AtlAxWin window class.
  check("atl.dll and its exports", init && get_control && get_host && create && init());
  // Nothing else can run without ATL, so the program stops with this one failure.
  if (g_failures) return 1;

  HWND top = container_window(L"ProbixAtlTest", L"Probix in Wine's ATL host", 200, 120);
  // AtlAxWin creates the control named by its window text, which here is the ProgID.
  HWND hosted =
      CreateWindowExW(0, L"AtlAxWin", L"QXPROBIX.Probix", WS_CHILD | WS_VISIBLE, kLeft, kTop, kFace,
                      kFace, top, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Messages are pumped here, so that creation and in-place activation finish before the control
  // is asked for.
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
    // Invalidates the top window and all its children, so the capture shows a fresh paint.
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    pump(500);
    check_face(top, module_path.c_str(), argv[2]);
    check_active(control);
    check_notification(control);
    check_host_save_and_load(control, top, create, get_control);
    // Released before the windows are destroyed.
    control->Release();
  }
  if (host) host->Release();
  // Destroying the top window also destroys the hosted child windows.
  DestroyWindow(top);
  pump(100);
  // The compound-file checks need no window, so they run after the hosts are gone.
  check_compound_files(wide(argv[3]).c_str());
  OleUninitialize();
  std::printf("done\n");
  // The exit code is 1 when any check failed.
  return g_failures ? 1 : 0;
}

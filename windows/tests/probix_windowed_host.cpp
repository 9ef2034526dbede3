// A container of our own whose site is an IOleInPlaceSite but not an IOleInPlaceSiteWindowless:
// QXPROBIX.dll activates there in a child window of its own. Checks that the window is made with
// the site's window as parent at the place the site gives, that IOleWindow::GetWindow answers it,
// that it shows the face (bitmap 202 of the module) though the site's ambient UserMode says the
// form runs, that it moves with SetObjectRects, and that it is gone after InPlaceDeactivate.
// Usage: probix_windowed_host MODULE. Prints "ok NAME" or "FAIL NAME: detail" per check, then
// "done"; exits 1 on any failure.
#include <cstdio>
#include <string>
#include <vector>

#include "checks.h"
#include "program_args.h"
#include "screen.h"

namespace {

using namespace probix::wine;

// The place the site gives, both in GetWindowContext and in DoVerb: a 27 x 27 square whose top
// left is at 40,30 in the form's client area, so text_of prints it as 40,30-67,57.
constexpr RECT kPlace = {40, 30, 40 + kFace, 30 + kFace};
// The place SetObjectRects moves the window to, 110,50-137,77. Its left edge of 110 lies past
// kPlace's right edge of 67, so the two squares never overlap, and the old place can be checked
// for no longer showing the face.
constexpr RECT kMoved = {110, 50, 110 + kFace, 50 + kFace};

// Prints a rectangle as "left,top-right,bottom", so the failure details show where the window
// really is.
std::string text_of(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// RECT has no operator==, so the four fields are compared one by one.
bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The frame: the form's top-level window. No menus, borders or accelerators.
class Frame : public IOleInPlaceFrame {
 public:
  explicit Frame(HWND window) : window_(window) {}
  // Each of the four interfaces is a base of the one IOleInPlaceFrame chain, so all of them answer
  // with the same pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IOleInPlaceUIWindow ||
                   riid == IID_IOleInPlaceFrame
               ? this
               : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // These only count references and never delete anything, because the Frame lives inside its
  // Site.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override {
    *phwnd = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // INPLACE_E_NOTOOLSPACE here and in RequestBorderSpace tells the control there is no room for
  // toolbars.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE means the key was not an accelerator of the frame's.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  ULONG refs = 1;

 private:
  HWND window_;
};

// The form's site for one control: a client site, an in-place site over the form's window (not
// windowless, not the Ex interface) and the ambient properties of a running form (UserMode true).
class Site : public IOleClientSite, public IOleInPlaceSite, public IDispatch {
 public:
  // The frame is built on the same window as the site, so the frame window, the site window and
  // hwndFrame are all the form.
  explicit Site(HWND window) : window_(window), frame_(window) {}
  // IOleWindow resolves to the IOleInPlaceSite base. Any other interface, including the windowless
  // and Ex in-place sites, gets E_NOINTERFACE, and that is what makes the control create a window
  // of its own.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
      *ppv = static_cast<IOleClientSite*>(this);
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) {
      *ppv = static_cast<IOleInPlaceSite*>(this);
    } else if (riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // main checks that refs returns to its starting 1 once the control lets go of the site.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  // IOleClientSite.
  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
    *ppmk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleInPlaceSite.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override {
    *phwnd = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  // calls records the site notifications in order. main expects exactly {"OnInPlaceActivate"}
  // after DoVerb, and check_window expects the last entry to be OnInPlaceDeactivate.
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
    calls.push_back("OnInPlaceActivate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override {
    calls.push_back("OnUIActivate");
    return S_OK;
  }
  // Hands out a reference to the frame, with no document window of its own, the kPlace position
  // and the whole client area as the clip rectangle.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT pos, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    // The caller receives an owned reference and releases it later, so the count must be raised
    // first.
    frame_.AddRef();
    *frame = &frame_;
    *doc = nullptr;
    *pos = kPlace;
    GetClientRect(window_, clip);
    info->fMDIApp = FALSE;
    info->hwndFrame = window_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override {
    calls.push_back("OnUIDeactivate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
    calls.push_back("OnInPlaceDeactivate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IDispatch: the ambient properties; only UserMode is known, and the form runs.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // Only a property get of UserMode that has somewhere to put its result is answered. Every other
  // ambient reads as not found.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET) || !result) {
      return DISP_E_MEMBERNOTFOUND;
    }
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = VARIANT_TRUE;
    return S_OK;
  }

  ULONG refs = 1;
  std::vector<std::string> calls;

 private:
  HWND window_;
  Frame frame_;
};

// Answers null for a null object or a failed query; otherwise the result carries a reference that
// the caller releases.
template <typename Interface>
Interface* query(IUnknown* object, REFIID iid) {
  void* result = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, &result))) return nullptr;
  return static_cast<Interface*>(result);
}

// The window's place in its parent's client area.
RECT place_of(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  // GetWindowRect gives screen coordinates. Mapping its two corner points into the parent's client
  // coordinates makes the result comparable with kPlace and kMoved.
  MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Repaints the form and its children, then compares the face with what the screen shows at `at`.
int face_differences_at(HWND top, const std::vector<COLORREF>& face, const RECT& at,
                        std::string* first) {
  // RDW_ALLCHILDREN makes the control's own child window repaint too. The pump lets the paint
  // messages run before the screen is read.
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  pump(400);
  // face_differences answers -1 when the square falls outside the capture or the face is empty, so
  // the checks for zero differences fail then.
  return face_differences(capture(top), face, at.left, at.top, first);
}

// Runs in order: where the window is and what it shows, then the move, then deactivation. Each
// step relies on the window state left by the step before it.
void check_window(IOleObject* object, Site& site, HWND top, const std::vector<COLORREF>& face) {
  auto* window_of = query<IOleWindow>(object, IID_IOleWindow);
  auto* in_place = query<IOleInPlaceObject>(object, IID_IOleInPlaceObject);
  if (!window_of || !in_place) return check("IOleWindow and IOleInPlaceObject", false);
  HWND window = nullptr;
  HRESULT hr = window_of->GetWindow(&window);
  // Comparing with top rules out the control answering with the site's own window.
  check("IOleWindow::GetWindow answers a window of the control's own",
        hr == S_OK && window && window != top && IsWindow(window), hex(hr));
  check("the window is a child of the site's window",
        GetParent(window) == top && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD));
  check("the window is at the place the site gave", same(place_of(window), kPlace),
        text_of(place_of(window)));
  check("the window is visible in a running form", IsWindowVisible(window) != FALSE);
  std::string first;
  int differing = face_differences_at(top, face, kPlace, &first);
  check("the window shows the 27 x 27 face", differing == 0,
        std::to_string(differing) + " pixels differ, first " + first);

  // Position and clip are the same rectangle, so nothing of the moved window is clipped.
  hr = in_place->SetObjectRects(&kMoved, &kMoved);
  check("SetObjectRects moves the window", hr == S_OK && same(place_of(window), kMoved),
        hex(hr) + " " + text_of(place_of(window)));
  differing = face_differences_at(top, face, kMoved, &first);
  check("the face shows at the new place", differing == 0,
        std::to_string(differing) + " pixels differ, first " + first);
  // No detail is wanted here. A result of -1 does not count as greater than 0, so an uncomparable
  // place fails this check.
  check("and no longer at the old one", face_differences_at(top, face, kPlace, nullptr) > 0);

  hr = in_place->InPlaceDeactivate();
  check("InPlaceDeactivate destroys the window", hr == S_OK && !IsWindow(window), hex(hr));
  check("and tells the site", !site.calls.empty() && site.calls.back() == "OnInPlaceDeactivate");
  // The handle is preset to a non-null value so the check can see that GetWindow itself cleared
  // it.
  window = reinterpret_cast<HWND>(1);
  hr = window_of->GetWindow(&window);
  check("GetWindow after deactivation: no window", FAILED(hr) && !window, hex(hr));
  in_place->Release();
  window_of->Release();
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2, which keeps usage errors apart from check failures (exit
  // 1).
  if (argc != 2) {
    std::fprintf(stderr, "usage: probix_windowed_host MODULE\n");
    return 2;
  }
  // OLE, not just COM, is initialized because in-place activation needs it.
  OleInitialize(nullptr);
  const std::vector<COLORREF> face = expected_face(wide(argv[1]).c_str());
  // A readable bitmap gives 27 x 27 = 729 pixels. An empty face makes every face check below fail
  // with -1.
  check("bitmap 202 read from the module", face.size() == kFace * kFace);

  // A 220 x 140 form at the screen's top left, large enough to hold both kPlace and kMoved in its
  // client area.
  HWND top = container_window(L"ProbixWindowedForm", L"Probix in a windowed site", 220, 140);
  pump(300);

  CLSID clsid;
  IOleObject* object = nullptr;
  // The ProgID is resolved to a CLSID, and an in-process instance is created that answers
  // IOleObject directly.
  HRESULT hr = CLSIDFromProgID(L"QXPROBIX.Probix", &clsid);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                          reinterpret_cast<void**>(&object));
  }
  check("CoCreateInstance", hr == S_OK, hex(hr));
  if (object) {
    Site site(top);
    auto* persist = query<IPersistStreamInit>(object, IID_IPersistStreamInit);
    // The client site is set before InitNew, so the control already has its site when it
    // initializes. Without IPersistStreamInit the control is not activated.
    hr = object->SetClientSite(&site);
    if (SUCCEEDED(hr)) hr = persist ? persist->InitNew() : E_NOINTERFACE;
    if (persist) persist->Release();
    if (SUCCEEDED(hr))
      hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, top, &kPlace);
    check("activates in place in a site that is not windowless",
          hr == S_OK && site.calls == std::vector<std::string>{"OnInPlaceActivate"}, hex(hr));
    if (hr == S_OK) check_window(object, site, top, face);
    // Clearing the client site should drop every reference the control took on the site, leaving
    // the count at its starting 1.
    object->SetClientSite(nullptr);
    check("the site is let go", site.refs == 1, std::to_string(site.refs) + " references");
    // The control is closed and released here, before the Site on this block's stack goes out of
    // scope.
    object->Close(OLECLOSE_NOSAVE);
    object->Release();
  }
  DestroyWindow(top);
  OleUninitialize();
  std::printf("done\n");
  // Exits with 1 when any check failed and 0 otherwise.
  return g_failures ? 1 : 0;
}

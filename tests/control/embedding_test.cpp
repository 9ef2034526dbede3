// The control in a container's form: in-place activation in a windowless site that lends its
// device context, the verbs, drawing whatever the ambient UserMode says, IOleControl, the states of
// IPersistStorage over a storage in memory and of IPersistStreamInit, and IProvideClassInfo2.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dispatch_calls.h"
#include "ole_container.h"
#include "probix/dc.h"
#include "probix/seam/stream.h"
#include "qxprobix_ctrl.h"

using namespace probix::testing;

namespace {

// The fill of both the form's surface and the reference face, so a pixel the control never painted
// reads back as exactly this value.
constexpr std::uint32_t kBackground = 0xFF204060u;
// 27 by 27 (37 − 10, 47 − 20), the size of face_, so face_shown_at can compare the form with the
// reference pixel for pixel.
constexpr RECT kPlace = {10, 20, 37, 47};
// Also 27 by 27 (77 − 50, 57 − 30), and clear of kPlace on both axes, so a face found here cannot
// be the one left at the old place.
constexpr RECT kMoved = {50, 30, 77, 57};

// Field-by-field RECT equality, for comparing the rectangle the control invalidates.
bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The frame window of the form: records which object is UI-active.
class Frame : public IOleInPlaceFrame {
 public:
  // Every query is refused; FormSite::GetWindowContext hands the frame out directly by pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // refs is a plain counter that never deletes; tests read it to see whether the control's AddRef
  // and Release calls balance.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBorder(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  // Keeps the pointer without AddRef; tests read a non-null value as "UI-active", and null again
  // after UI deactivation.
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override {
    active = object;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE tells the caller the accelerator was not handled here.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // Starts at 1 for the owning FormSite, so 2 while the control holds the frame from
  // GetWindowContext.
  ULONG refs = 1;
  IOleInPlaceActiveObject* active = nullptr;
};

// A form's site for one control: a client site, a windowless in-place site over a pixel surface
// (the form's window) and the ambient properties. Records what the control asks of it.
class FormSite : public RecordingSite, public IOleInPlaceSiteWindowless, public IDispatch {
 public:
  // IOleInPlaceSiteWindowless is offered only while offers_windowless holds, and IDispatch only
  // while user_mode has a value, so one class can play a site without windowless support or
  // without ambient properties. Each interface that is handed out raises refs.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
      *ppv = static_cast<IOleClientSite*>(this);
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite ||
               riid == IID_IOleInPlaceSiteEx ||
               (riid == IID_IOleInPlaceSiteWindowless && offers_windowless)) {
      *ppv = static_cast<IOleInPlaceSiteWindowless*>(this);
    } else if (riid == IID_IDispatch && user_mode.has_value()) {
      *ppv = static_cast<IDispatch*>(this);
    }
    if (!*ppv) return E_NOINTERFACE;
    ++refs;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  // IOleInPlaceSite.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  // Only the plain notifications are recorded; the Ex variants below record their own strings, so
  // calls shows which path the control took.
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
    calls.push_back("OnInPlaceActivate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override {
    calls.push_back("OnUIActivate");
    return S_OK;
  }
  // Hands out the frame with an AddRef the control must balance, no document window, and place as
  // both the position and the clip rectangle. The deactivation test checks that frame.refs goes
  // from 2 back to 1.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame_out,
                                             IOleInPlaceUIWindow** doc, RECT* pos, RECT* clip,
                                             OLEINPLACEFRAMEINFO*) override {
    frame.AddRef();
    *frame_out = &frame;
    *doc = nullptr;
    *pos = place;
    *clip = place;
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

  // IOleInPlaceSiteEx.
  HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(BOOL* no_redraw, DWORD flags) override {
    // The string records whether the control asked for windowless activation; tests compare whole
    // call lists, so the suffix matters.
    calls.push_back(flags & ACTIVATE_WINDOWLESS ? "OnInPlaceActivateEx windowless"
                                                : "OnInPlaceActivateEx");
    *no_redraw = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(BOOL) override {
    calls.push_back("OnInPlaceDeactivateEx");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RequestUIActivate() override { return S_OK; }

  // IOleInPlaceSiteWindowless: the surface's device context, lent one at a time.
  HRESULT STDMETHODCALLTYPE CanWindowlessActivate() override {
    // With windowless_allowed false the site answers S_FALSE even when it offers the interface;
    // the refusal test uses both settings.
    return windowless_allowed ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetCapture() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetCapture(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFocus() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetFocus(BOOL) override { return S_OK; }
  // One device context at a time: a second GetDC before ReleaseDC fails with E_FAIL, and tests
  // check dc_lent is false again after drawing.
  HRESULT STDMETHODCALLTYPE GetDC(LPCRECT, DWORD, HDC* hdc) override {
    if (dc_lent) return E_FAIL;
    dc_lent = true;
    *hdc = surface.hdc();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) override {
    // The control must give back the same device context it was lent, and only while it is lent.
    EXPECT_TRUE(dc_lent && hdc == surface.hdc());
    dc_lent = false;
    return S_OK;
  }
  // Each request is appended with its erase flag; tests inspect back() for the latest one.
  HRESULT STDMETHODCALLTYPE InvalidateRect(LPCRECT rect, BOOL erase) override {
    invalidated.push_back({*rect, erase != FALSE});
    return S_OK;
  }
  // Region invalidations are accepted but not recorded.
  HRESULT STDMETHODCALLTYPE InvalidateRgn(HRGN, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AdjustRect(LPRECT) override { return S_OK; }
  // S_FALSE leaves every window message to the control's default handling.
  HRESULT STDMETHODCALLTYPE OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) override {
    return S_FALSE;
  }

  // IDispatch: the ambient properties; only UserMode is known.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // Only a property get of DISPID_AMBIENT_USERMODE is answered; everything else gets
  // DISP_E_MEMBERNOTFOUND. The dereference of user_mode is reached only after QueryInterface
  // handed out IDispatch, which needs user_mode to have a value.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET)) {
      return DISP_E_MEMBERNOTFOUND;
    }
    result->vt = VT_BOOL;
    result->boolVal = *user_mode ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // One InvalidateRect call: the rectangle and whether the form was asked to erase it.
  struct Invalidation {
    RECT rect;
    bool erase;
  };
  std::optional<bool> user_mode = false;  // none: the site has no ambient properties
  // Governs only whether QueryInterface gives out IOleInPlaceSiteWindowless.
  bool offers_windowless = true;
  // Governs only the answer of CanWindowlessActivate.
  bool windowless_allowed = true;
  // Returned by GetWindowContext and passed by sited_verb as the position rectangle.
  RECT place = kPlace;
  Frame frame;
  // The form's 100 by 80 window, large enough for both kPlace and kMoved (right edge 77, bottom
  // 57).
  probix::Surface surface{100, 80, kBackground};
  bool dc_lent = false;
  // The site notifications in the order the control made them.
  std::vector<std::string> calls;
  std::vector<Invalidation> invalidated;
};

class EmbeddingTest : public ::testing::Test {
 protected:
  // Both interfaces are queried once (each with its own reference, released in TearDown), then the
  // control is initialised and its face drawn into face_ at 0,0–27,27 as the reference image.
  void SetUp() override {
    ole_ = query<IOleObject>(IID_IOleObject);
    in_place_ = query<IOleInPlaceObject>(IID_IOleInPlaceObject);
    ASSERT_EQ(init_new(object()), S_OK);
    // The face as the control draws it for any container, the reference for the form's pixels.
    ASSERT_EQ(draw(object(), face_.hdc(), {0, 0, 27, 27}), S_OK);
  }
  // The client site is cleared first so the control drops its hold on site_ while it is still
  // alive; the creation reference in ctrl_ is released last.
  void TearDown() override {
    ole_->SetClientSite(nullptr);
    in_place_->Release();
    ole_->Release();
    ctrl_->Release();
  }
  // Cast through IDispatch to pick one IUnknown among the control's several bases.
  IUnknown* object() { return static_cast<IDispatch*>(ctrl_); }
  template <typename Interface>
  Interface* query(REFIID iid) {
    void* result = nullptr;
    EXPECT_EQ(ctrl_->QueryInterface(iid, &result), S_OK);
    return static_cast<Interface*>(result);
  }
  // Sets the client site only on the first call, so several verbs in one test share one siting;
  // site_.place is passed as the position.
  HRESULT sited_verb(LONG verb) {
    if (!sited_) {
      EXPECT_EQ(ole_->SetClientSite(&site_), S_OK);
      sited_ = true;
    }
    return ole_->DoVerb(verb, nullptr, &site_, 0, nullptr, &site_.place);
  }
  // True when the form shows the face at `at`; false when that place is all background.
  bool face_shown_at(const RECT& at) {
    // Counts pixels that match the reference face and pixels that are plain background; 27 × 27 =
    // 729 of either is a clean answer.
    int face = 0, background = 0;
    for (LONG y = 0; y < 27; ++y) {
      for (LONG x = 0; x < 27; ++x) {
        const std::uint32_t seen = site_.surface.pixel(at.left + x, at.top + y);
        face += seen == face_.pixel(x, y);
        background += seen == kBackground;
      }
    }
    // A mix, such as a face drawn one pixel off or only partly drawn, fails here rather than
    // passing as "shown".
    EXPECT_TRUE(face == 27 * 27 || background == 27 * 27) << face << " face pixels";
    return face == 27 * 27;
  }
  // The form paints its background over everything, as after an invalidation.
  void repaint_background() {
    // Writes kBackground straight into the surface's pixels, wiping any face already there, so a
    // later face_shown_at sees only new drawing.
    probix::PixelSurface pixels;
    ASSERT_TRUE(probix::dc_surface(site_.surface.hdc(), &pixels));
    for (LONG y = 0; y < pixels.height; ++y) {
      // stride is in bytes, so the row is found by byte offset on bits before the cast to 32-bit
      // pixels.
      auto* row = reinterpret_cast<std::uint32_t*>(pixels.bits + y * pixels.stride);
      std::fill(row, row + pixels.width, kBackground);
    }
  }

  // The fixture owns the creation reference, released last in TearDown.
  CQXProbixCtrl* ctrl_ = new CQXProbixCtrl;
  IOleObject* ole_ = nullptr;
  IOleInPlaceObject* in_place_ = nullptr;
  FormSite site_;
  // Filled with kBackground like the form, so reference and form pixels compare directly.
  probix::Surface face_{27, 27, kBackground};
  bool sited_ = false;
};

TEST_F(EmbeddingTest, InADesignerTheControlActivatesWindowlessAndDrawsThroughTheSite) {
  ASSERT_EQ(sited_verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  // Only the windowless Ex notification: in-place activation does not UI-activate.
  EXPECT_EQ(site_.calls, std::vector<std::string>{"OnInPlaceActivateEx windowless"});
  // Drawn into the site's surface through the lent device context during activation.
  EXPECT_TRUE(face_shown_at(kPlace));
  EXPECT_FALSE(site_.dc_lent) << "the device context goes back";
  // A non-null sentinel, so the test sees GetWindow clear it.
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(in_place_->GetWindow(&window), E_FAIL);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(site_.frame.active, nullptr) << "not UI-active";
}

// Design mode or run mode: the control draws whenever the container asks, in place too. Hiding a
// control invisible at run time is the running form's business (its status flags say so).
TEST_F(EmbeddingTest, TheActiveControlDrawsWhateverTheAmbientUserMode) {
  // The three ambient cases: design mode, run mode, and a site with no IDispatch at all.
  for (const std::optional<bool>& user_mode :
       {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
    FormSite site;
    site.user_mode = user_mode;
    ASSERT_EQ(ole_->SetClientSite(&site), S_OK);
    ASSERT_EQ(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, nullptr, &kPlace), S_OK);
    EXPECT_EQ(site.surface.pixel(kPlace.left + 13, kPlace.top + 13), face_.pixel(13, 13))
        << "drawn through the site at activation";
    probix::Surface painted(40, 40, kBackground);
    ASSERT_EQ(draw(object(), painted.hdc(), {0, 0, 27, 27}), S_OK);
    EXPECT_EQ(painted.pixel(13, 13), face_.pixel(13, 13)) << "drawn at the container's paint";
    // With no ambient properties the control reports true.
    EXPECT_EQ(ctrl_->AmbientUserMode(), user_mode.value_or(true)) << "the documented default";
    EXPECT_EQ(ole_->SetClientSite(nullptr), S_OK);
    // Back to the site's own reference: the control kept nothing after leaving the site.
    EXPECT_EQ(site.refs, 1u) << "the site is let go with the activation";
  }
}

TEST_F(EmbeddingTest, AChangeOfUserModeLeavesTheControlInView) {
  site_.user_mode = false;
  ASSERT_EQ(sited_verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  IOleControl* control = query<IOleControl>(IID_IOleControl);
  // Both the specific property and DISPID_UNKNOWN, which announces that any ambient property may
  // have changed.
  for (DISPID changed : {DISPID_AMBIENT_USERMODE, DISPID_UNKNOWN}) {
    // Flips false → true → false over the two rounds, hence false at the end.
    site_.user_mode = !*site_.user_mode;
    ASSERT_EQ(control->OnAmbientPropertyChange(changed), S_OK);
    // A change of mode neither hides the control nor asks the form to repaint.
    EXPECT_TRUE(site_.invalidated.empty()) << "nothing taken out of view";
    probix::Surface painted(40, 40, kBackground);
    ASSERT_EQ(draw(object(), painted.hdc(), {0, 0, 27, 27}), S_OK);
    EXPECT_EQ(painted.pixel(13, 13), face_.pixel(13, 13));
  }
  EXPECT_FALSE(ctrl_->AmbientUserMode());
  control->Release();
}

TEST_F(EmbeddingTest, EachVerbDoesWhatItMeans) {
  struct Case {
    LONG verb;
    std::vector<std::string> calls;
    bool ui_active;
  };
  // INPLACEACTIVATE and SHOW stop at in-place activation; UIACTIVATE and PRIMARY also UI-activate,
  // which shows as OnUIActivate and a frame active object.
  const Case cases[] = {
      {OLEIVERB_INPLACEACTIVATE, {"OnInPlaceActivateEx windowless"}, false},
      {OLEIVERB_SHOW, {"OnInPlaceActivateEx windowless"}, false},
      {OLEIVERB_UIACTIVATE, {"OnInPlaceActivateEx windowless", "OnUIActivate"}, true},
      {OLEIVERB_PRIMARY, {"OnInPlaceActivateEx windowless", "OnUIActivate"}, true},
  };
  for (const Case& c : cases) {
    FormSite site;
    ASSERT_EQ(ole_->SetClientSite(&site), S_OK);
    ASSERT_EQ(ole_->DoVerb(c.verb, nullptr, &site, 0, nullptr, &kPlace), S_OK) << c.verb;
    EXPECT_EQ(site.calls, c.calls) << c.verb;
    EXPECT_EQ(site.frame.active != nullptr, c.ui_active) << c.verb;
    // The client site is detached before this loop's site goes out of scope.
    ole_->SetClientSite(nullptr);
  }
}

TEST_F(EmbeddingTest, HideTakesTheControlOutOfViewAndShowBringsItBack) {
  ASSERT_EQ(sited_verb(OLEIVERB_UIACTIVATE), S_OK);
  ASSERT_EQ(sited_verb(OLEIVERB_HIDE), S_OK);
  // Hiding UI-deactivates first, and the frame's active object is cleared.
  EXPECT_EQ(site_.calls.back(), "OnUIDeactivate");
  EXPECT_EQ(site_.frame.active, nullptr);
  // The latest invalidation asks the form to erase where the control was.
  ASSERT_FALSE(site_.invalidated.empty());
  EXPECT_TRUE(site_.invalidated.back().erase);
  // The form answers that invalidation; the control then draws nothing even into a fresh surface.
  repaint_background();
  probix::Surface painted(40, 40, kBackground);
  ASSERT_EQ(draw(object(), painted.hdc(), {0, 0, 27, 27}), S_OK);
  EXPECT_EQ(painted.pixel(13, 13), kBackground) << "a hidden control draws nothing";

  ASSERT_EQ(sited_verb(OLEIVERB_SHOW), S_OK);
  // SHOW draws the face back into the site's surface at the site's place.
  EXPECT_TRUE(face_shown_at(kPlace));
}

TEST_F(EmbeddingTest, SetObjectRectsMovesTheControl) {
  ASSERT_EQ(sited_verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  ASSERT_EQ(in_place_->SetObjectRects(&kMoved, &kMoved), S_OK);
  ASSERT_FALSE(site_.invalidated.empty());
  // The old place is invalidated with erase, and the face is drawn through the site at the new
  // place.
  EXPECT_TRUE(same(site_.invalidated.back().rect, kPlace)) << "the old place is repainted";
  EXPECT_TRUE(site_.invalidated.back().erase);
  EXPECT_TRUE(face_shown_at(kMoved));
}

TEST_F(EmbeddingTest, DeactivationAndCloseLetGoOfTheSitesInterfaces) {
  struct Case {
    const char* how;
    std::vector<std::string> last_calls;
  };
  for (const Case& c : {Case{"InPlaceDeactivate", {"OnUIDeactivate", "OnInPlaceDeactivateEx"}},
                        Case{"Close", {"OnUIDeactivate", "OnInPlaceDeactivateEx"}}}) {
    FormSite site;
    ASSERT_EQ(ole_->SetClientSite(&site), S_OK);
    // The baseline after siting alone, before activation adds references.
    const ULONG sited_refs = site.refs;
    ASSERT_EQ(ole_->DoVerb(OLEIVERB_UIACTIVATE, nullptr, &site, 0, nullptr, &kPlace), S_OK);
    EXPECT_GT(site.refs, sited_refs);
    // One reference for the owning FormSite plus the one from GetWindowContext.
    EXPECT_EQ(site.frame.refs, 2u);
    if (std::string(c.how) == "Close") {
      ASSERT_EQ(ole_->Close(OLECLOSE_NOSAVE), S_OK);
    } else {
      ASSERT_EQ(in_place_->InPlaceDeactivate(), S_OK);
    }
    // Both ways of ending activation return exactly the references activation took.
    EXPECT_EQ(site.refs, sited_refs) << c.how;
    EXPECT_EQ(site.frame.refs, 1u) << c.how;
    // Either way the control UI-deactivates before it in-place deactivates.
    EXPECT_EQ(std::vector<std::string>(site.calls.end() - 2, site.calls.end()), c.last_calls);
    HRESULT hr = in_place_->SetObjectRects(&kMoved, &kMoved);
    // Once deactivated, moving the control is refused with OLE_E_NOT_INPLACEACTIVE.
    EXPECT_EQ(hr, OLE_E_NOT_INPLACEACTIVE) << c.how;
    ole_->SetClientSite(nullptr);
    EXPECT_EQ(site.refs, 1u);
  }
}

// This platform makes no windows of a control's own: a site that is not windowless is refused,
// and let go of.
TEST_F(EmbeddingTest, ASiteThatIsNotWindowlessCannotActivateTheControlHere) {
  // false: the windowless interface is not offered; true: it is offered but CanWindowlessActivate
  // says no. Both fail with E_FAIL after a plain Ex activate and deactivate pair, and no
  // references are kept.
  for (bool offers : {false, true}) {
    FormSite site;
    site.offers_windowless = offers;
    site.windowless_allowed = false;
    ASSERT_EQ(ole_->SetClientSite(&site), S_OK);
    const ULONG sited_refs = site.refs;
    EXPECT_EQ(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, nullptr, &kPlace), E_FAIL);
    EXPECT_EQ(site.calls,
              (std::vector<std::string>{"OnInPlaceActivateEx", "OnInPlaceDeactivateEx"}));
    EXPECT_EQ(site.refs, sited_refs);
    ole_->SetClientSite(nullptr);
  }
}

TEST_F(EmbeddingTest, OleControlHasNoMnemonicsAndNestsFreezes) {
  IOleControl* control = query<IOleControl>(IID_IOleControl);
  // Pre-filled with non-zero values, so the test sees GetControlInfo overwrite each field.
  CONTROLINFO info{static_cast<ULONG>(sizeof(CONTROLINFO)), reinterpret_cast<HACCEL>(1), 7, 3};
  ASSERT_EQ(control->GetControlInfo(&info), S_OK);
  EXPECT_EQ(info.hAccel, nullptr);
  EXPECT_EQ(info.cAccel, 0);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(control->GetControlInfo(nullptr), E_POINTER);

  // Freezes nest: two freezes need two thaws, and a thaw without a freeze keeps the count from
  // going below zero.
  EXPECT_EQ(control->FreezeEvents(TRUE), S_OK);
  EXPECT_EQ(control->FreezeEvents(TRUE), S_OK);
  EXPECT_EQ(control->FreezeEvents(FALSE), S_OK);
  EXPECT_TRUE(ctrl_->AreEventsFrozen());
  EXPECT_EQ(control->FreezeEvents(FALSE), S_OK);
  EXPECT_FALSE(ctrl_->AreEventsFrozen());
  EXPECT_EQ(control->FreezeEvents(FALSE), S_OK) << "an unmatched thaw changes nothing";
  EXPECT_FALSE(ctrl_->AreEventsFrozen());
  control->Release();
}

TEST_F(EmbeddingTest, ClassInfoNamesTheEventInterface) {
  IProvideClassInfo2* info = query<IProvideClassInfo2>(IID_IProvideClassInfo2);
  // Starts as GUID_NULL so a call that writes nothing would show.
  GUID events = GUID_NULL;
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
  EXPECT_EQ(events, DIID__DQXProbixEvents);
  // A kind other than GUIDKIND_DEFAULT_SOURCE_DISP_IID (2 here) is refused with E_INVALIDARG.
  EXPECT_EQ(info->GetGUID(2, &events), E_INVALIDARG);
  info->Release();
}

// ---- IPersistStorage ----------------------------------------------------------------------------

// A storage in memory: named streams only.
class MemoryStorage : public IStorage {
 public:
  // Releases each stream in the map; the storage itself lives on the stack, and refs is only a
  // counter the tests read.
  ~MemoryStorage() {
    for (auto& [name, stream] : streams) stream->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IStorage ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // An existing name without STGM_CREATE is refused; with it, the old stream is released and
  // replaced. The map keeps the new stream, and the AddRef gives the caller its own reference.
  HRESULT STDMETHODCALLTYPE CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD,
                                         IStream** out) override {
    // operator[] inserts a null entry for a new name, so stream is null exactly when the name is
    // new.
    IStream*& stream = streams[name];
    if (stream && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    if (stream) stream->Release();
    stream = probix::create_memory_stream();
    stream->AddRef();
    *out = stream;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenStream(LPCOLESTR name, void*, DWORD, DWORD,
                                       IStream** out) override {
    *out = nullptr;
    auto found = streams.find(name);
    if (found == streams.end()) return STG_E_FILENOTFOUND;
    // The same stream object serves every open, so it is rewound to the start before each one.
    found->second->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    found->second->AddRef();
    *out = found->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStorage(LPCOLESTR, DWORD, DWORD, DWORD, IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenStorage(LPCOLESTR, IStorage*, DWORD, SNB, DWORD,
                                        IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveElementTo(LPCOLESTR, IStorage*, LPCOLESTR, DWORD) override {
    return E_NOTIMPL;
  }
  // Commit and Revert succeed and do nothing: the streams already hold what was written.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DestroyElement(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameElement(LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetElementTimes(LPCOLESTR, const FILETIME*, const FILETIME*,
                                            const FILETIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

  // Preloads a stream's contents, replacing and releasing any stream already under that name.
  void put(const std::u16string& name, const std::vector<BYTE>& bytes) {
    IStream*& stream = streams[name];
    if (stream) stream->Release();
    stream = probix::create_memory_stream(bytes.data(), bytes.size());
  }
  // A missing stream gives an empty vector, so comparing it with expected bytes fails visibly.
  std::vector<BYTE> bytes(const std::u16string& name) {
    auto found = streams.find(name);
    return found == streams.end() ? std::vector<BYTE>() : probix::stream_bytes(found->second);
  }

  // 1 for the stack owner; tests read 1 as "the control holds nothing" and 2 as "the control holds
  // this storage".
  ULONG refs = 1;
  std::map<std::u16string, IStream*> streams;
};

// The nine-byte stream used both as Load input and as the expected Save output.
const std::vector<BYTE> kUnit2DiskE = {1, 0, 1, 0, 2, 0, 2, 'E', ':'};

// A new control seen through IPersistStorage.
struct StorageClient {
  // The persistence interface is queried once and released in the destructor before the control's
  // creation reference.
  StorageClient() {
    EXPECT_EQ(control->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&persist)),
              S_OK);
  }
  ~StorageClient() {
    persist->Release();
    control->Release();
  }
  // InitNew into `storage`, then Unit 2 and Disk "E:" put: a modified control.
  void initialise_modified(IStorage* storage) {
    ASSERT_EQ(persist->InitNew(storage), S_OK);
    control->m_unit = 2;
    control->m_disk = "E:";
    // Marks the control modified, so IsDirty answers S_OK until a completed save.
    control->SetModifiedFlag();
  }
  CQXProbixCtrl* control = new CQXProbixCtrl;
  IPersistStorage* persist = nullptr;
};

TEST(PersistStorage, KeepsTheNineByteStreamAsContents) {
  MemoryStorage storage;
  {
    StorageClient saved;
    ASSERT_EQ(saved.persist->InitNew(&storage), S_OK);
    // A freshly initialised control is clean.
    EXPECT_EQ(saved.persist->IsDirty(), S_FALSE);
    ASSERT_EQ(load_stream(saved.persist, kUnit2DiskE), S_OK);
    saved.control->m_unit = 1;
    saved.control->SetModifiedFlag();
    // TRUE: a save into the control's own storage.
    ASSERT_EQ(saved.persist->Save(&storage, TRUE), S_OK);
    // The Contents stream holds the state with the unit just put, not the loaded one.
    EXPECT_EQ(storage.bytes(u"Contents"), (std::vector<BYTE>{1, 0, 1, 0, 1, 0, 2, 'E', ':'}));
    EXPECT_EQ(saved.persist->IsDirty(), S_FALSE) << "saved into its own storage";
    EXPECT_EQ(saved.persist->SaveCompleted(nullptr), S_OK);
  }
  // Destroying the client released the storage the control held.
  EXPECT_EQ(storage.refs, 1u) << "let go with the object";

  StorageClient loaded;
  MemoryStorage empty;
  // The empty storage has no Contents stream, so Load fails with STG_E_FILENOTFOUND and the
  // default disk stays.
  EXPECT_EQ(loaded.persist->Load(&empty), STG_E_FILENOTFOUND);
  EXPECT_EQ(loaded.control->m_disk.str(), "C:") << "a failed load changes nothing";
  EXPECT_EQ(empty.refs, 1u) << "and holds nothing";
  EXPECT_EQ(loaded.persist->Load(nullptr), E_POINTER);
  // The failed load left the object uninitialised, so this Load is accepted.
  ASSERT_EQ(loaded.persist->Load(&storage), S_OK) << "still uninitialised after the failed load";
  EXPECT_EQ(loaded.control->m_unit, 1);
  EXPECT_EQ(loaded.control->m_disk.str(), "E:");
  EXPECT_EQ(storage.refs, 2u) << "the loaded storage is held";
  // HandsOffStorage releases the storage taken by Load.
  EXPECT_EQ(loaded.persist->HandsOffStorage(), S_OK);
  EXPECT_EQ(storage.refs, 1u);
}

// InitNew or Load once: the object is then initialised, whichever came first.
TEST(PersistStorage, InitNewOrLoadOnAnInitialisedObjectIsRefused) {
  for (bool loaded_first : {false, true}) {
    SCOPED_TRACE(loaded_first ? "after Load" : "after InitNew");
    MemoryStorage first, second;
    first.put(u"Contents", kUnit2DiskE);
    second.put(u"Contents", kUnit2DiskE);
    {
      StorageClient client;
      // Before InitNew or Load, both SaveCompleted and Save answer E_UNEXPECTED.
      EXPECT_EQ(client.persist->SaveCompleted(nullptr), E_UNEXPECTED) << "nothing to complete";
      EXPECT_EQ(client.persist->Save(&second, TRUE), E_UNEXPECTED) << "not initialised";
      ASSERT_EQ(loaded_first ? client.persist->Load(&first) : client.persist->InitNew(&first),
                S_OK);
      // After either first call, both InitNew and Load are refused, and the second storage is
      // neither held nor read.
      EXPECT_EQ(client.persist->InitNew(&second), CO_E_ALREADYINITIALIZED);
      EXPECT_EQ(client.persist->Load(&second), CO_E_ALREADYINITIALIZED);
      // InitNew keeps the default disk; Load takes the disk from the stream.
      EXPECT_EQ(client.control->m_disk.str(), loaded_first ? "E:" : "C:");
      EXPECT_EQ(second.refs, 1u);
      EXPECT_EQ(client.persist->SaveCompleted(nullptr), E_UNEXPECTED) << "no save to complete";
    }
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.bytes(u"Contents"), kUnit2DiskE) << "untouched";
  }
}

// After Save the control is in NoScribble until SaveCompleted: with no storage (NULL) it goes on
// with its own; with a new one it holds that one. IsDirty is false after a completed save; a copy
// saved elsewhere ("Save Copy As") leaves the control modified.
TEST(PersistStorage, SaveThenSaveCompletedWithTheSameOrANewStorage) {
  struct Case {
    const char* name;
    bool into_own;        // Save(own, TRUE), else Save(other, FALSE)
    bool completed_with;  // SaveCompleted(the storage saved into), else SaveCompleted(NULL)
    bool dirty_after;
    bool holds_other;
  };
  // Tracing "save as": Save(other, FALSE) then SaveCompleted(other) switches the control to other
  // (other.refs 2, own.refs 1) and leaves it clean. "save a copy as" completes with NULL, keeps
  // own (own.refs 2), and stays dirty.
  const Case cases[] = {
      {"save", true, false, false, false},
      {"save, then the same storage given back", true, true, false, false},
      {"save as", false, true, false, true},
      {"save a copy as", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStorage own, other;
    {
      StorageClient client;
      client.initialise_modified(&own);
      MemoryStorage& target = c.into_own ? own : other;
      ASSERT_EQ(client.persist->Save(&target, c.into_own), S_OK);
      EXPECT_EQ(target.bytes(u"Contents"), kUnit2DiskE);
      // Ends the NoScribble state that Save began.
      ASSERT_EQ(client.persist->SaveCompleted(c.completed_with ? &target : nullptr), S_OK);
      EXPECT_EQ(client.persist->IsDirty(), c.dirty_after ? S_OK : S_FALSE);
      EXPECT_EQ(other.refs, c.holds_other ? 2u : 1u);
      EXPECT_EQ(own.refs, c.holds_other ? 1u : 2u);
      // A second SaveCompleted finds no save pending.
      EXPECT_EQ(client.persist->SaveCompleted(nullptr), E_UNEXPECTED) << "back to normal";
      EXPECT_EQ(client.persist->Save(&target, TRUE), S_OK) << "and free to save again";
    }
    // Destroying the client let go of whichever storage it held.
    EXPECT_EQ(own.refs, 1u);
    EXPECT_EQ(other.refs, 1u);
  }
}

// HandsOffStorage lets go of the storage, and Save is refused until SaveCompleted gives one back;
// hands off after a save, the storage given back holds what was saved, so the control is clean.
TEST(PersistStorage, HandsOffStorageRefusesSavesUntilAStorageComesBack) {
  for (bool after_save : {false, true}) {
    SCOPED_TRACE(after_save ? "hands off after a save" : "hands off from the normal state");
    MemoryStorage own, other;
    {
      StorageClient client;
      client.initialise_modified(&own);
      if (after_save) {
        // Save into another storage, which puts the control in NoScribble before hands off.
        ASSERT_EQ(client.persist->Save(&other, FALSE), S_OK);
      }
      ASSERT_EQ(client.persist->HandsOffStorage(), S_OK);
      // Hands off releases the storage from InitNew.
      EXPECT_EQ(own.refs, 1u) << "the storage let go";
      // In hands off, a save of either kind is refused.
      EXPECT_EQ(client.persist->Save(&own, TRUE), E_UNEXPECTED);
      EXPECT_EQ(client.persist->Save(&other, FALSE), E_UNEXPECTED);
      // From hands off, SaveCompleted needs a storage; NULL is refused with E_INVALIDARG.
      EXPECT_EQ(client.persist->SaveCompleted(nullptr), E_INVALIDARG) << "a storage is needed";
      // Still modified: nothing has been completed yet.
      EXPECT_EQ(client.persist->IsDirty(), S_OK);
      // The storage given back is now held by the control.
      ASSERT_EQ(client.persist->SaveCompleted(&other), S_OK);
      EXPECT_EQ(other.refs, 2u);
      // After a save, the storage given back counts as holding the saved state, so the control is
      // clean; without one it stays modified.
      EXPECT_EQ(client.persist->IsDirty(), after_save ? S_FALSE : S_OK);
      ASSERT_EQ(client.persist->Save(&other, TRUE), S_OK);
      EXPECT_EQ(other.bytes(u"Contents"), kUnit2DiskE) << "the nine bytes, as ever";
      ASSERT_EQ(client.persist->SaveCompleted(nullptr), S_OK);
      EXPECT_EQ(client.persist->IsDirty(), S_FALSE);
    }
    EXPECT_EQ(other.refs, 1u);
  }
}

// In the form: the storage protocol runs beside in-place activation, and the control active in
// the windowless form still draws there after a save handed off and completed.
TEST_F(EmbeddingTest, TheActiveControlSavesThroughTheStorageProtocolAndStaysInView) {
  IPersistStorage* persist = query<IPersistStorage>(IID_IPersistStorage);
  MemoryStorage storage, renamed;
  ASSERT_EQ(persist->InitNew(&storage), S_OK);
  ASSERT_EQ(sited_verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  ctrl_->m_unit = 2;
  ctrl_->m_disk = "E:";
  ctrl_->SetModifiedFlag();
  // Save, hands off and SaveCompleted with a new storage run while the control is in-place active.
  ASSERT_EQ(persist->Save(&storage, TRUE), S_OK);
  ASSERT_EQ(persist->HandsOffStorage(), S_OK);
  ASSERT_EQ(persist->SaveCompleted(&renamed), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  // The save went into the first storage; the second is only held from now on.
  EXPECT_EQ(storage.bytes(u"Contents"), kUnit2DiskE);
  // Wiped first, so the face at kMoved must come from drawing done after the save.
  repaint_background();
  ASSERT_EQ(in_place_->SetObjectRects(&kMoved, &kMoved), S_OK);
  EXPECT_TRUE(face_shown_at(kMoved));
  // Releases renamed before the test body's locals are destroyed, ahead of TearDown releasing the
  // control.
  ASSERT_EQ(persist->HandsOffStorage(), S_OK);
  EXPECT_EQ(renamed.refs, 1u);
  persist->Release();
}

// IPersistStreamInit has one state: InitNew on an object loaded from a stream is refused. A
// stream may be loaded again, and InitNew repeated on a new object.
TEST(PersistStreamInit, InitNewAfterALoadIsRefused) {
  auto* control = new CQXProbixCtrl;
  IUnknown* object = static_cast<IDispatch*>(control);
  // IPersistStreamInit accepts InitNew again on a control that was only initialised new.
  EXPECT_EQ(init_new(object), S_OK);
  EXPECT_EQ(init_new(object), S_OK);
  // A three-byte stream is refused with STG_E_READFAULT, and the refused load leaves no loaded
  // state behind.
  EXPECT_EQ(load_stream(object, {1, 0, 1}), STG_E_READFAULT);
  EXPECT_EQ(init_new(object), S_OK) << "a refused load loads nothing";
  ASSERT_EQ(load_stream(object, kUnit2DiskE), S_OK);
  // After a successful load InitNew is refused with E_UNEXPECTED.
  EXPECT_EQ(init_new(object), E_UNEXPECTED);
  EXPECT_EQ(control->m_unit, 2) << "the loaded state stays";
  // A second load is accepted and replaces the loaded state.
  EXPECT_EQ(load_stream(object, {1, 0, 1, 0, 1, 0, 2, 'D', ':'}), S_OK);
  EXPECT_EQ(control->m_unit, 1);
  control->Release();
}

}  // namespace

// The control's size, status and drawing as a container sees them, and the bitmaps it carries.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ole_container.h"
#include "probix/dc.h"
#include "qxprobix_ctrl.h"
#include "resource.h"
#include "test_support.h"

using namespace probix::testing;

namespace {

// The face bitmap is 27 by 27 pixels.
constexpr LONG kFace = 27;
constexpr LONG kFaceHimetric = 714;  // 27 pixels at 96 to the inch: 714.375
// An opaque background. Any pixel that differs from it counts as drawn.
constexpr std::uint32_t kBackground = 0xFF102030u;

// The face as the committed BMP file holds it: 8 bits per pixel, colour table, rows bottom-up.
std::vector<std::uint32_t> face_from_file() {
  std::ifstream in(std::string(PROBIX_SOURCE_DIR) + "/control/resources/face.bmp",
                   std::ios::binary);
  std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto dword = [&](size_t at) {
    // Reads a little-endian 32-bit field of the file.
    return DWORD(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | DWORD(file[at + 3]) << 24);
  };
  // In the BMP layout these offsets hold the pixel data offset, the info header size and the
  // number of colours used.
  const DWORD bits = dword(10), header = dword(14), colours = dword(46);
  std::vector<std::uint32_t> pixels;
  for (LONG y = 0; y < kFace; ++y) {
    for (LONG x = 0; x < kFace; ++x) {
      // Rows are stored bottom-up, so image row y is file row 26 - y. Each row takes 28 bytes
      // because 27 one-byte pixels are padded to a multiple of 4.
      const BYTE index = file[bits + (kFace - 1 - y) * 28 + x];
      EXPECT_LT(index, colours);
      // The colour table follows the 14-byte file header and the info header. Its entries are
      // blue, green, red, reserved, and the next line builds an opaque colour from them.
      const size_t quad = 14 + header + index * 4u;
      pixels.push_back(0xFF000000u | file[quad + 2] << 16 | file[quad + 1] << 8 | file[quad]);
    }
  }
  return pixels;
}

// Each test embeds a fresh control with IOleObject, a recording client site and InitNew.
class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ctrl_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole_)), S_OK);
    ASSERT_EQ(ole_->SetClientSite(&site_), S_OK);
    ASSERT_EQ(init_new(object()), S_OK);
  }
  void TearDown() override {
    // The site is detached before the last references go.
    ole_->SetClientSite(nullptr);
    ole_->Release();
    ctrl_->Release();
  }
  IUnknown* object() { return static_cast<IDispatch*>(ctrl_); }
  // Checks the OLE extent in HIMETRIC and the control size in pixels together.
  void expect_face_size(const char* when) {
    SIZEL size = extent(object());
    EXPECT_EQ(size.cx, kFaceHimetric) << when;
    EXPECT_EQ(size.cy, kFaceHimetric) << when;
    int cx = 0, cy = 0;
    ctrl_->GetControlSize(&cx, &cy);
    EXPECT_EQ(cx, kFace) << when;
    EXPECT_EQ(cy, kFace) << when;
  }
  // Pixels of the surface that differ from the background, outside the rectangle `drawn`.
  static int changed_outside(const probix::Surface& surface, const RECT& drawn) {
    int changed = 0;
    for (LONG y = 0; y < surface.height(); ++y) {
      for (LONG x = 0; x < surface.width(); ++x) {
        bool inside = x >= drawn.left && x < drawn.right && y >= drawn.top && y < drawn.bottom;
        if (!inside && surface.pixel(x, y) != kBackground) ++changed;
      }
    }
    return changed;
  }

  CQXProbixCtrl* ctrl_ = new CQXProbixCtrl;
  IOleObject* ole_ = nullptr;
  RecordingSite site_;
};

// After the extent is set to 100 by 50, loading a stream and resetting the state each bring the
// size back to the face's.
TEST_F(DrawingTest, ControlIsItsFaceBitmapsSizeAfterCreationLoadAndReset) {
  expect_face_size("after creation");
  ASSERT_EQ(set_extent_pixels(object(), 100, 50), S_OK);
  ASSERT_EQ(load_stream(object(), {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x44, 0x3A}), S_OK);
  expect_face_size("after load");
  ASSERT_EQ(set_extent_pixels(object(), 100, 50), S_OK);
  ctrl_->OnResetState();  // a loaded object is no longer new: InitNew is refused
  expect_face_size("after reset");
}

// Runs once unmodified and once modified. SetExtent is accepted without touching the modified
// flag. A paint at 100 by 50 draws nothing, restores the face size and sends the site one layout
// request. The following paint at 27 by 27 draws inside its bounds and asks for nothing more.
TEST_F(DrawingTest, ResizeIsTakenThenTheNextPaintAsksForTheFaceSizeAgain) {
  for (bool modified : {false, true}) {
    ASSERT_EQ(init_new(object()), S_OK);
    ctrl_->SetModifiedFlag(modified);
    ASSERT_EQ(set_extent_pixels(object(), 100, 50), S_OK);
    SIZEL size = extent(object());
    // 100 and 50 pixels are 2645.8 and 1322.9 HIMETRIC, rounded to the nearest unit, as 714.375
    // rounds to 714.
    EXPECT_EQ(size.cx, 2646);
    EXPECT_EQ(size.cy, 1323);
    EXPECT_EQ(ctrl_->IsModified() != FALSE, modified);

    probix::Surface surface(160, 90, kBackground);
    const int requests = site_.layout_requests;
    ASSERT_EQ(draw(object(), surface.hdc(), {10, 20, 110, 70}), S_OK);
    EXPECT_EQ(changed_outside(surface, {0, 0, 0, 0}), 0) << "nothing is drawn at 100 x 50";
    expect_face_size("after the paint at 100 x 50");
    EXPECT_EQ(site_.layout_requests, requests + 1);
    EXPECT_EQ(ctrl_->IsModified() != FALSE, modified);

    ASSERT_EQ(draw(object(), surface.hdc(), {10, 20, 37, 47}), S_OK);
    EXPECT_NE(surface.pixel(10, 20), kBackground);
    EXPECT_EQ(changed_outside(surface, {10, 20, 37, 47}), 0);
    EXPECT_EQ(site_.layout_requests, requests + 1);
  }
}

// At each corner, every pixel of the bounds must match the file's face and nothing outside may
// change.
TEST_F(DrawingTest, FaceIsDrawnAtTheBoundsTopLeftCorner) {
  const std::vector<std::uint32_t> face = face_from_file();
  ASSERT_EQ(face.size(), size_t(kFace * kFace));
  const POINT corners[] = {{0, 0}, {5, 7}, {33, 2}, {13, 23}};
  for (POINT at : corners) {
    probix::Surface surface(60, 50, kBackground);
    const RECT bounds = {at.x, at.y, at.x + kFace, at.y + kFace};
    ASSERT_EQ(draw(object(), surface.hdc(), bounds), S_OK);
    int wrong = 0;
    for (LONG y = 0; y < kFace; ++y) {
      for (LONG x = 0; x < kFace; ++x) {
        if (surface.pixel(at.x + x, at.y + y) != face[y * kFace + x]) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << at.x << "," << at.y;
    EXPECT_EQ(changed_outside(surface, bounds), 0) << at.x << "," << at.y;
  }
}

TEST_F(DrawingTest, FaceAtTheSurfacesEdgeIsCut) {
  probix::Surface surface(20, 20, kBackground);
  // Bounds start at x = -7, so face columns 0 to 6 fall off the surface. Surface (0, 5) shows face
  // row 0, column 7. Surface (19, 19) shows row 19 - 5 = 14, column 19 + 7 = 26.
  ASSERT_EQ(draw(object(), surface.hdc(), {-7, 5, 20, 32}), S_OK);
  const std::vector<std::uint32_t> face = face_from_file();
  EXPECT_EQ(surface.pixel(0, 5), face[7]);
  EXPECT_EQ(surface.pixel(19, 19), face[14 * kFace + 26]);
  EXPECT_EQ(surface.pixel(0, 4), kBackground);
}

// Besides the misc status, an icon aspect is refused with DV_E_DVASPECT and null bounds with
// E_INVALIDARG, and neither call draws. GetClientSite returns the fixture's site with a reference
// added, and a negative extent is refused.
TEST_F(DrawingTest, StatusAndViewRequestsAsOleDefinesThem) {
  DWORD status = 0;
  EXPECT_EQ(ole_->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, 0x20491u);

  IViewObject2* view = nullptr;
  ASSERT_EQ(ctrl_->QueryInterface(IID_IViewObject2, reinterpret_cast<void**>(&view)), S_OK);
  SIZEL size{};
  EXPECT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
  EXPECT_EQ(size.cx, kFaceHimetric);
  probix::Surface surface(30, 30, kBackground);
  RECTL bounds{0, 0, kFace, kFace};
  EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, surface.hdc(), &bounds,
                       nullptr, nullptr, 0),
            DV_E_DVASPECT);
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, surface.hdc(), nullptr,
                       nullptr, nullptr, 0),
            E_INVALIDARG);
  EXPECT_EQ(changed_outside(surface, {0, 0, 0, 0}), 0);
  view->Release();

  IOleClientSite* site = nullptr;
  EXPECT_EQ(ole_->GetClientSite(&site), S_OK);
  EXPECT_EQ(site, &site_);
  site->Release();
  SIZEL negative{-1, 10};
  EXPECT_EQ(ole_->SetExtent(DVASPECT_CONTENT, &negative), E_INVALIDARG);
  EXPECT_EQ(ole_->Close(OLECLOSE_NOSAVE), S_OK);
}

// Each bitmap resource is checked for width, height and bits per pixel, and is gone once deleted.
// 203 is not a bitmap resource.
TEST_F(DrawingTest, ModuleCarriesItsBitmapsAndTypeName) {
  struct Case {
    WORD id;
    LONG width;
    LONG height;
    WORD bits;
  };
  const Case cases[] = {{IDB_QXPROBIX, 24, 24, 4}, {IDB_BANNER, 293, 30, 4}, {IDB_FACE, 27, 27, 8}};
  for (const Case& c : cases) {
    HBITMAP bitmap = LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCE(c.id));
    ASSERT_NE(bitmap, nullptr) << c.id;
    BITMAP info{};
    EXPECT_EQ(GetObjectA(bitmap, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmWidth, c.width) << c.id;
    EXPECT_EQ(info.bmHeight, c.height) << c.id;
    EXPECT_EQ(info.bmBitsPixel, c.bits) << c.id;
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
    EXPECT_EQ(GetObjectA(bitmap, sizeof info, &info), 0) << "a deleted bitmap is gone";
  }
  EXPECT_EQ(LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCE(203)), nullptr);

  char name[64];
  // LoadStringA returns the length without the terminator. A 7-byte buffer holds 6 characters and
  // the terminator.
  EXPECT_EQ(LoadStringA(AfxGetResourceHandle(), IDS_QXPROBIX, name, sizeof name), 14);
  EXPECT_STREQ(name, "Probix Control");
  EXPECT_EQ(LoadStringA(AfxGetResourceHandle(), IDS_QXPROBIX, name, 7), 6);
  EXPECT_STREQ(name, "Probix");
}

}  // namespace

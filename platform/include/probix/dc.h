// Device contexts over pixel surfaces: how a container has a control drawn and reads the result.
//
// A surface is 32-bit BGRA (the byte order of QImage::Format_ARGB32 and of a little-endian
// 0xAARRGGBB word), rows top-down, `stride` bytes apart. A device context draws into the surface
// it was made for; drawing is clipped to the surface.
#pragma once

#include <cstdint>
#include <vector>

#include "../wingdi.h"

namespace probix {

struct PixelSurface {
  BYTE* bits;
  LONG width;
  LONG height;
  LONG stride;
};

// A device context drawing into `surface`, whose memory the caller keeps alive until DeleteDC.
// Null for a surface without pixels or with a stride shorter than its rows.
PROBIX_API HDC create_surface_dc(const PixelSurface& surface);

// The surface a device context draws into: that of create_surface_dc, or for a memory device
// context that of its selected bitmap. False for an unknown handle or no surface.
PROBIX_API bool dc_surface(HDC hdc, PixelSurface* surface);

// A surface that owns its pixels, with a device context drawing into it.
class Surface {
 public:
  Surface(LONG width, LONG height, std::uint32_t fill = 0)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill) {
    hdc_ = create_surface_dc({reinterpret_cast<BYTE*>(pixels_.data()), width, height, width * 4});
  }
  ~Surface() {
    if (hdc_) DeleteDC(hdc_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  HDC hdc() const { return hdc_; }
  LONG width() const { return width_; }
  LONG height() const { return height_; }
  // 0xAARRGGBB.
  std::uint32_t pixel(LONG x, LONG y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }

 private:
  LONG width_;
  LONG height_;
  std::vector<std::uint32_t> pixels_;
  HDC hdc_ = nullptr;
};

}  // namespace probix

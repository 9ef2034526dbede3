// The platform's drawing objects behind HBITMAP and HDC handles, shared by resource_loading.cpp
// (which makes bitmaps) and gdi.cpp (which draws them). Every handle is checked against the table
// of live objects, so a stale or foreign handle is refused rather than followed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "probix/dc.h"

namespace probix::gdi {

// A device-independent bitmap as a bitmap resource holds it: rows bottom-up, each padded to
// 4 bytes; 1, 4 or 8 bits per pixel through a colour table, or 24 or 32 bits per pixel direct.
struct Bitmap {
  LONG width = 0;
  LONG height = 0;
  WORD bits_per_pixel = 0;
  LONG stride = 0;
  std::vector<std::uint32_t> colours;  // 0xFFRRGGBB
  std::vector<BYTE> bits;
  int selected_into = 0;  // device contexts it is selected into

  // 0xFFRRGGBB of the pixel at (x, y), counted from the top-left corner.
  std::uint32_t pixel(LONG x, LONG y) const;
};

struct DeviceContext {
  PixelSurface surface{};  // drawn into, for a surface device context
  bool has_surface = false;
  Bitmap* selected = nullptr;  // for a memory device context
};

// The table of live drawing objects. Hold lock() while using what the look-ups return.
std::unique_lock<std::mutex> lock();
HBITMAP add_bitmap(std::unique_ptr<Bitmap> bitmap);
HDC add_dc(std::unique_ptr<DeviceContext> dc);
Bitmap* find_bitmap(const void* handle);
DeviceContext* find_dc(const void* handle);
bool remove_bitmap(const void* handle);
bool remove_dc(const void* handle);

// Builds a bitmap from a resource's bytes (BITMAPINFOHEADER, colour table, pixels); null when
// the bytes do not hold a bitmap this platform reads.
std::unique_ptr<Bitmap> parse_dib(const BYTE* data, size_t size);

}  // namespace probix::gdi

// Device contexts over pixel surfaces, memory device contexts, block transfers, and the table of
// live drawing objects.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "system/gdi_objects.h"

namespace probix::gdi {

namespace {

// Each object's address is also its handle, so an unknown handle finds nothing and yields null.
struct Table {
  std::mutex mutex;
  std::unordered_map<const void*, std::unique_ptr<Bitmap>> bitmaps;
  std::unordered_map<const void*, std::unique_ptr<DeviceContext>> dcs;
};

Table& table() {
  static Table* instance = new Table;  // outlives every module's static destructors
  return *instance;
}

}  // namespace

std::uint32_t Bitmap::pixel(LONG x, LONG y) const {
  // Rows are stored bottom-up, so with height 10, y 0 reads stored row 9. x and y are not checked
  // here; source_pixel checks them before calling.
  const BYTE* row = bits.data() + static_cast<size_t>(height - 1 - y) * stride;
  auto colour = [&](unsigned index) -> std::uint32_t {
    // An index past the colour table reads as opaque black.
    return index < colours.size() ? colours[index] : 0xFF000000u;
  };
  switch (bits_per_pixel) {
    case 1:
      // The leftmost pixel is the high bit. For x 10 that is byte 1, bit 5.
      return colour((row[x / 8] >> (7 - x % 8)) & 1);
    case 4:
      // An even x takes the high nibble and an odd x the low one.
      return colour(x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4);
    case 8:
      return colour(row[x]);
    case 24: {
      const BYTE* p = row + x * 3;
      // Bytes are blue, green, red, packed into 0xFFRRGGBB.
      return 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    // Any other depth is read as 4 bytes per pixel; the fourth byte is dropped and alpha is forced
    // opaque.
    default: {
      const BYTE* p = row + x * 4;
      return 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
  }
}

std::unique_lock<std::mutex> lock() {
  return std::unique_lock<std::mutex>(table().mutex);
}

// Does not lock; callers hold lock() around it, as create_surface_dc does.
HBITMAP add_bitmap(std::unique_ptr<Bitmap> bitmap) {
  const void* handle = bitmap.get();
  table().bitmaps.emplace(handle, std::move(bitmap));
  return static_cast<HBITMAP>(const_cast<void*>(handle));
}

HDC add_dc(std::unique_ptr<DeviceContext> dc) {
  const void* handle = dc.get();
  table().dcs.emplace(handle, std::move(dc));
  return static_cast<HDC>(const_cast<void*>(handle));
}

Bitmap* find_bitmap(const void* handle) {
  auto it = table().bitmaps.find(handle);
  return it == table().bitmaps.end() ? nullptr : it->second.get();
}

DeviceContext* find_dc(const void* handle) {
  auto it = table().dcs.find(handle);
  return it == table().dcs.end() ? nullptr : it->second.get();
}

// Erasing destroys the object.
bool remove_bitmap(const void* handle) {
  return table().bitmaps.erase(handle) > 0;
}
bool remove_dc(const void* handle) {
  return table().dcs.erase(handle) > 0;
}

}  // namespace probix::gdi

namespace gdi = probix::gdi;

namespace {

// The colour of a source pixel, from a memory device context's bitmap or a surface.
bool source_pixel(const gdi::DeviceContext& dc, LONG x, LONG y, std::uint32_t* out) {
  // A memory context with a bitmap reads from the bitmap. Out-of-range points return false, so the
  // caller leaves that pixel alone.
  if (dc.selected) {
    if (x < 0 || y < 0 || x >= dc.selected->width || y >= dc.selected->height) return false;
    *out = dc.selected->pixel(x, y);
    return true;
  }
  if (!dc.has_surface || x < 0 || y < 0 || x >= dc.surface.width || y >= dc.surface.height) {
    return false;
  }
  // Surface rows are top-down, 4 bytes per pixel, stride bytes apart, copied as they lie in
  // memory.
  std::memcpy(out, dc.surface.bits + static_cast<size_t>(y) * dc.surface.stride + x * 4, 4);
  return true;
}

}  // namespace

namespace probix {

HDC create_surface_dc(const PixelSurface& surface) {
  // Each row must hold width * 4 bytes: width 100 needs a stride of at least 400.
  if (!surface.bits || surface.width <= 0 || surface.height <= 0 ||
      surface.stride < surface.width * 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dc = std::make_unique<gdi::DeviceContext>();
  dc->surface = surface;
  dc->has_surface = true;
  auto guard = gdi::lock();
  return gdi::add_dc(std::move(dc));
}

bool dc_surface(HDC hdc, PixelSurface* surface) {
  auto guard = gdi::lock();
  gdi::DeviceContext* dc = gdi::find_dc(hdc);
  if (!dc || !dc->has_surface || !surface) return false;
  *surface = dc->surface;
  return true;
}

}  // namespace probix

extern "C" {

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  auto guard = gdi::lock();
  // A null hdc is accepted; a non-null one must be live but is otherwise unused.
  if (hdc && !gdi::find_dc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return gdi::add_dc(std::make_unique<gdi::DeviceContext>());
}

BOOL WINAPI DeleteDC(HDC hdc) {
  auto guard = gdi::lock();
  gdi::DeviceContext* dc = gdi::find_dc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Keeps the bitmap's selected_into count in step before the context is destroyed.
  if (dc->selected) --dc->selected->selected_into;
  gdi::remove_dc(hdc);
  return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  auto guard = gdi::lock();
  gdi::DeviceContext* dc = gdi::find_dc(hdc);
  gdi::Bitmap* bitmap = gdi::find_bitmap(h);
  // Only a memory device context takes a bitmap, as on the desktop's own GDI.
  if (!dc || !bitmap || dc->has_surface) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Returns the previous bitmap's handle, which is its address, or null on the first selection.
  gdi::Bitmap* previous = dc->selected;
  if (previous) --previous->selected_into;
  dc->selected = bitmap;
  ++bitmap->selected_into;
  return previous;
}

BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc,
                       int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop) {
  auto guard = gdi::lock();
  gdi::DeviceContext* dest = gdi::find_dc(hdcDest);
  gdi::DeviceContext* src = gdi::find_dc(hdcSrc);
  // Only SRCCOPY into a surface context is drawn; the source may be a memory context or a surface.
  if (!dest || !src || !dest->has_surface || rop != SRCCOPY || wDest <= 0 || hDest <= 0 ||
      wSrc <= 0 || hSrc <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const probix::PixelSurface& surface = dest->surface;
  // Clips to the surface. xDest -5 with wDest 20 on width 10 covers x 0 to 9.
  const LONG x_first = std::max<LONG>(xDest, 0);
  const LONG y_first = std::max<LONG>(yDest, 0);
  const LONG x_end = std::min<LONG>(static_cast<LONG>(xDest) + wDest, surface.width);
  const LONG y_end = std::min<LONG>(static_cast<LONG>(yDest) + hDest, surface.height);
  for (LONG y = y_first; y < y_end; ++y) {
    BYTE* row = surface.bits + static_cast<size_t>(y) * surface.stride;
    // Nearest-neighbour scaling, with a 64-bit product to avoid overflow. With wDest 200, wSrc 100
    // and x - xDest of 7, sx is xSrc + 3.
    const LONG sy = ySrc + static_cast<LONG>(static_cast<LONGLONG>(y - yDest) * hSrc / hDest);
    for (LONG x = x_first; x < x_end; ++x) {
      const LONG sx = xSrc + static_cast<LONG>(static_cast<LONGLONG>(x - xDest) * wSrc / wDest);
      std::uint32_t colour;
      if (source_pixel(*src, sx, sy, &colour)) {
        // The written pixel is always opaque.
        colour |= 0xFF000000u;
        std::memcpy(row + x * 4, &colour, 4);
      }
    }
  }
  return TRUE;
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  // Equal sizes make the scale exactly 1:1.
  return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  auto guard = gdi::lock();
  gdi::DeviceContext* dc = gdi::find_dc(hdc);
  std::uint32_t colour;
  // CLR_INVALID is returned for an unknown context or a point outside its pixels.
  if (!dc || !source_pixel(*dc, x, y, &colour)) return CLR_INVALID;
  // The alpha is dropped and the value repacked as a COLORREF.
  return RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
}

}  // extern "C"

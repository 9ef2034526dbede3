// LoadBitmapA, LoadStringA, GetObjectA and DeleteObject, over the resource tables modules
// register (seam/resources.cpp).
#include <algorithm>
#include <cstring>

#include "seam/resource_tables.h"
#include "system/gdi_objects.h"

namespace {

// Win32 error numbers of failed resource look-ups.
constexpr DWORD kErrorResourceNameNotFound = 1814;
constexpr DWORD kErrorInvalidData = 13;

constexpr WORD kTypeBitmap = 2;
constexpr WORD kTypeString = 6;

template <typename T>
T read_le(const BYTE* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

namespace probix::gdi {

std::unique_ptr<Bitmap> parse_dib(const BYTE* data, size_t size) {
  if (size < sizeof(BITMAPINFOHEADER)) return nullptr;
  const DWORD header_size = read_le<DWORD>(data);
  if (header_size < sizeof(BITMAPINFOHEADER) || header_size > size) return nullptr;
  BITMAPINFOHEADER header;
  std::memcpy(&header, data, sizeof header);
  const WORD bpp = header.biBitCount;
  if (header.biPlanes != 1 || header.biCompression != BI_RGB) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
  if (header.biWidth <= 0 || header.biWidth > 0x8000 || header.biHeight <= 0 ||
      header.biHeight > 0x8000) {
    return nullptr;
  }
  size_t colours = 0;
  if (bpp <= 8) {
    colours = header.biClrUsed ? header.biClrUsed : size_t{1} << bpp;
    if (colours > (size_t{1} << bpp)) return nullptr;
  }
  const size_t stride = (static_cast<size_t>(header.biWidth) * bpp + 31) / 32 * 4;
  const size_t bits_offset = header_size + colours * sizeof(RGBQUAD);
  const size_t bits_size = stride * static_cast<size_t>(header.biHeight);
  if (bits_offset > size || size - bits_offset < bits_size) return nullptr;

  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = header.biWidth;
  bitmap->height = header.biHeight;
  bitmap->bits_per_pixel = bpp;
  bitmap->stride = static_cast<LONG>(stride);
  for (size_t i = 0; i < colours; ++i) {
    const BYTE* quad = data + header_size + i * sizeof(RGBQUAD);
    bitmap->colours.push_back(0xFF000000u | (std::uint32_t{quad[2]} << 16) |
                              (std::uint32_t{quad[1]} << 8) | quad[0]);
  }
  bitmap->bits.assign(data + bits_offset, data + bits_offset + bits_size);
  return bitmap;
}

}  // namespace probix::gdi

namespace gdi = probix::gdi;

extern "C" {

HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
  // Named bitmaps and the system's own bitmaps (no module) are not carried by this platform.
  if (!hInstance || !IS_INTRESOURCE(lpBitmapName)) {
    SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  const probix::ResourceRecord* record = probix::find_resource(
      hInstance, kTypeBitmap, LOWORD(reinterpret_cast<ULONG_PTR>(lpBitmapName)));
  if (!record) return nullptr;
  std::unique_ptr<gdi::Bitmap> bitmap = gdi::parse_dib(record->data, record->size);
  if (!bitmap) {
    SetLastError(kErrorInvalidData);
    return nullptr;
  }
  auto guard = gdi::lock();
  return gdi::add_bitmap(std::move(bitmap));
}

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  lpBuffer[0] = 0;
  if (uID > 0xFFFF) {
    SetLastError(kErrorResourceNameNotFound);
    return 0;
  }
  const probix::ResourceRecord* record =
      probix::find_resource(hInstance, kTypeString, static_cast<WORD>(uID));
  if (!record) return 0;
  // Cut to the buffer, NUL included, without splitting a UTF-8 sequence.
  size_t length = std::min<size_t>(record->size, static_cast<size_t>(cchBufferMax) - 1);
  while (length > 0 && length < record->size && (record->data[length] & 0xC0) == 0x80) --length;
  std::memcpy(lpBuffer, record->data, length);
  lpBuffer[length] = 0;
  return static_cast<int>(length);
}

// Bitmaps keep the format of their resource: GetObjectA reports its depth and row length, and
// bmBits points at its rows (bottom-up), as for a device-independent bitmap.
int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) {
  auto guard = gdi::lock();
  gdi::Bitmap* bitmap = gdi::find_bitmap(h);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!pv) return static_cast<int>(sizeof(BITMAP));
  if (c < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  BITMAP info{};
  info.bmType = 0;
  info.bmWidth = bitmap->width;
  info.bmHeight = bitmap->height;
  info.bmWidthBytes = bitmap->stride;
  info.bmPlanes = 1;
  info.bmBitsPixel = bitmap->bits_per_pixel;
  info.bmBits = bitmap->bits.data();
  std::memcpy(pv, &info, sizeof info);
  return static_cast<int>(sizeof(BITMAP));
}

// A bitmap still selected into a device context is not deleted.
BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  auto guard = gdi::lock();
  gdi::Bitmap* bitmap = gdi::find_bitmap(ho);
  if (!bitmap || bitmap->selected_into > 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  gdi::remove_bitmap(ho);
  return TRUE;
}

}  // extern "C"

// GDI: rectangles in long coordinates, device-independent bitmap headers, memory device contexts
// and block transfers. Device contexts draw into 32-bit BGRA pixel surfaces (probix/dc.h).
#pragma once

#include "windows.h"

struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;

struct POINTL {
  LONG x;
  LONG y;
};

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows stored bottom-up
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

#define BI_RGB 0L

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};

struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};
using LPLOGPALETTE = LOGPALETTE*;

// Raster operations. Block transfers copy (SRCCOPY); other operations are refused.
#define SRCCOPY 0x00CC0020u

#define CLR_INVALID 0xFFFFFFFFu

extern "C" {
// A memory device context: it draws into the bitmap selected into it (none at first).
PROBIX_API HDC WINAPI CreateCompatibleDC(HDC hdc);
PROBIX_API BOOL WINAPI DeleteDC(HDC hdc);
// Selects a bitmap into a memory device context; returns the one selected before, or null.
PROBIX_API HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
PROBIX_API BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1,
                              DWORD rop);
PROBIX_API BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest,
                                  HDC hdcSrc, int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop);
PROBIX_API COLORREF WINAPI GetPixel(HDC hdc, int x, int y);
}

// CPictureHolder: a bitmap drawn into a rectangle of a device context.
#include "afxctl.h"

CPictureHolder::~CPictureHolder() {
  if (m_bOwned && m_hBitmap) DeleteObject(m_hBitmap);
}

BOOL CPictureHolder::CreateFromBitmap(HBITMAP hbm, HPALETTE, BOOL bTransferOwnership) {
  if (m_bOwned && m_hBitmap) DeleteObject(m_hBitmap);
  BITMAP info;
  if (!hbm || !GetObjectA(hbm, sizeof info, &info)) {
    m_hBitmap = nullptr;
    m_bOwned = FALSE;
    return FALSE;
  }
  m_hBitmap = hbm;
  m_bOwned = bTransferOwnership;
  return TRUE;
}

// The whole bitmap is stretched over rcRender, whose coordinates are already those of the device
// context: rcWBounds matters only to metafiles, which this platform does not draw into.
void CPictureHolder::Render(CDC* pDC, const CRect& rcRender, const CRect&) {
  BITMAP info;
  if (!pDC || !m_hBitmap || !GetObjectA(m_hBitmap, sizeof info, &info)) return;
  CDC source;
  if (!source.CreateCompatibleDC(pDC)) return;
  HGDIOBJ previous = source.SelectObject(m_hBitmap);
  pDC->StretchBlt(rcRender.left, rcRender.top, rcRender.Width(), rcRender.Height(), &source, 0, 0,
                  info.bmWidth, info.bmHeight, SRCCOPY);
  if (previous) source.SelectObject(previous);
  source.DeleteDC();
}

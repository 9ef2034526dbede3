// Drawing: the face bitmap at its own size, and nothing at any other size.
#include "qxprobix_ctrl.h"
#include "resource.h"

void CQXProbixCtrl::OnDraw(CDC* pdc, const CRect& rcBounds, const CRect&) {
  HBITMAP hBitmap = LoadBitmapA(AfxFindResourceHandle(MAKEINTRESOURCE(IDB_FACE), RT_BITMAP),
                                MAKEINTRESOURCE(IDB_FACE));
  BITMAP bm;
  if (!hBitmap || !GetObjectA(hBitmap, sizeof bm, &bm)) {
    if (hBitmap) DeleteObject(hBitmap);
    return;
  }
  CRect rcTarget(rcBounds.left, rcBounds.top, rcBounds.left + bm.bmWidth,
                 rcBounds.top + bm.bmHeight);
  if (rcBounds.right == rcTarget.right && rcBounds.bottom == rcTarget.bottom) {
    CPictureHolder picture;
    picture.CreateFromBitmap(hBitmap, nullptr, FALSE);
    picture.Render(pdc, rcTarget, rcBounds);
    DeleteObject(hBitmap);
  } else {
    DeleteObject(hBitmap);
    // The container gives the control its bitmap's size again and the next paint draws it.
    SetControlSize(bm.bmWidth, bm.bmHeight);
  }
}

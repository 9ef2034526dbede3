// The control's persistent properties, its size and its status flags.
#include "qxprobix_ctrl.h"
#include "resource.h"

// MajorVer and MinorVer carry the control's version on save; on load they are read and dropped.
// A load or reset also sizes the control to its face bitmap.
void CQXProbixCtrl::DoPropExchange(CPropExchange* pPX) {
  USHORT wVerMajor = qxprobix::kControlVersionMajor;
  USHORT wVerMinor = qxprobix::kControlVersionMinor;
  PX_UShort(pPX, "MajorVer", wVerMajor);
  PX_UShort(pPX, "MinorVer", wVerMinor);

  if (pPX->IsLoading()) {
    HBITMAP hBitmap = LoadBitmapA(AfxFindResourceHandle(MAKEINTRESOURCE(IDB_FACE), RT_BITMAP),
                                  MAKEINTRESOURCE(IDB_FACE));
    BITMAP bm;
    if (hBitmap && GetObjectA(hBitmap, sizeof bm, &bm)) SetControlSize(bm.bmWidth, bm.bmHeight);
    if (hBitmap) DeleteObject(hBitmap);
  }

  PX_Short(pPX, "Unit", m_unit, qxprobix::uByte);
  PX_String(pPX, "Disk", m_disk, "C:");
}

void CQXProbixCtrl::OnResetState() {
  COleControl::OnResetState();
}

HRESULT CQXProbixCtrl::GetClassID(LPCLSID pclsid) {
  *pclsid = CLSID_Probix;
  return S_OK;
}

// A container's resize is not a change of the control's persistent state.
BOOL CQXProbixCtrl::OnSetExtent(LPSIZEL lpSizeL) {
  BOOL bModified = IsModified();
  BOOL bResult = COleControl::OnSetExtent(lpSizeL);
  SetModifiedFlag(bModified);
  return bResult;
}

DWORD CQXProbixCtrl::GetMiscStatus() {
  return qxprobix::kMiscStatus;
}

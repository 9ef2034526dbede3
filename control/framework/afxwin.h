// Window-system and drawing classes of the framework: rectangles, device contexts, dialogs, and
// the module's resources.
#pragma once

#include <cassert>
#include <cstddef>

#include "probix/seam/dialog.h"
#include "probix/seam/resources.h"
#include "wingdi.h"
#include "winuser.h"

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
  CRect(const RECT& rect) : RECT(rect) {}  // NOLINT: converts like the original
  explicit CRect(const RECTL& rect) : RECT{rect.left, rect.top, rect.right, rect.bottom} {}

  LONG Width() const { return right - left; }
  LONG Height() const { return bottom - top; }
  POINT TopLeft() const { return {left, top}; }
  bool IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }
  friend bool operator==(const CRect& a, const CRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
};

// A device context. One made with CreateCompatibleDC is deleted with the object; one attached to
// a handle (a container's) is only borrowed.
class CDC {
 public:
  CDC() = default;
  explicit CDC(HDC hdc) : m_hDC(hdc) {}
  ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC GetSafeHdc() const { return m_hDC; }
  // Only a context without one of its own borrows another: the object would lose its own.
  void Attach(HDC hdc) {
    assert(!m_owned);
    m_hDC = hdc;
  }
  HDC Detach();

  BOOL CreateCompatibleDC(CDC* pDC);
  BOOL DeleteDC();
  HGDIOBJ SelectObject(HGDIOBJ object);
  BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop);
  BOOL StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                  int nSrcWidth, int nSrcHeight, DWORD dwRop);

  HDC m_hDC = nullptr;

 private:
  bool m_owned = false;
};

class CWnd {
 public:
  virtual ~CWnd() = default;
  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND m_hWnd = nullptr;
};

// A modal dialog, described by a template in the module (its pictures name the module's bitmap
// resources) and shown by the platform.
class CDialog : public CWnd {
 public:
  explicit CDialog(const probix::DialogTemplate& dialog, CWnd* pParentWnd = nullptr)
      : m_dialog(dialog), m_pParentWnd(pParentWnd) {}

  // Shows the dialog and returns when it is closed: the id of the button that closed it,
  // IDCANCEL when it was cancelled, -1 when it could not be shown (as without a display).
  virtual INT_PTR DoModal();

 protected:
  probix::DialogTemplate m_dialog;
  CWnd* m_pParentWnd;
};

// The resources the module carries, generated from its resources folder when it is built.
struct AfxResourceTable {
  const probix::ResourceRecord* records;
  size_t count;
};
extern const AfxResourceTable afx_module_resources;

// The handle under which the module's resources are found: the one the module was given with
// AfxSetResourceHandle, else the instance handle of the module that holds this code. The
// module's resource table is registered with the platform under it.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);
HINSTANCE AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType);

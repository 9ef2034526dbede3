// The control's type information: the library QXPROBIXLib as registered, loaded once per module
// and kept in the framework's type-library cache.
#include "afxole.h"
#include "qxprobix_ctrl.h"
#include "type_library.h"

UINT CQXProbixCtrl::GetTypeInfoCountImpl() {
  return 1;
}

// Asks for the library's own version, 1.0: a request for the control's version 1.1 could never be
// met by a library of version 1.0 under the matching rule (same major, minor at least the one
// asked for), and GetTypeInfoCount promises one type info. The library is registered under its own
// locale alone, which the lookup finds only from that locale, its language or the neutral one;
// callers that pass the user's or the system's default (0x400, 0x800) or another language get
// the one library there is.
HRESULT CQXProbixCtrl::GetTypeLib(LCID lcid, LPTYPELIB* ppTypeLib) {
  using namespace qxprobix::type_library;
  HRESULT hr = LoadRegTypeLib(LIBID_QXPROBIXLib, kLibraryVersionMajor, kLibraryVersionMinor, lcid,
                              ppTypeLib);
  if (hr == TYPE_E_LIBNOTREGISTERED && lcid != kLcid) {
    hr = LoadRegTypeLib(LIBID_QXPROBIXLib, kLibraryVersionMajor, kLibraryVersionMinor, kLcid,
                        ppTypeLib);
  }
  return hr;
}

CTypeLibCache* CQXProbixCtrl::GetTypeLibCache() {
  return AfxGetTypeLibCache(&LIBID_QXPROBIXLib);
}

HRESULT CQXProbixCtrl::GetTypeInfoImpl(LCID lcid, ITypeInfo** ppTInfo) {
  CTypeLibCache* cache = GetTypeLibCache();
  cache->Lock();
  HRESULT hr = S_OK;
  if (!cache->LookupTypeInfo(lcid, DIID__DQXProbix, ppTInfo)) {
    ITypeLib* ptl = nullptr;
    if (!cache->Lookup(lcid, &ptl)) {
      hr = GetTypeLib(lcid, &ptl);
      if (SUCCEEDED(hr)) cache->Cache(lcid, ptl);
    }
    if (SUCCEEDED(hr)) {
      hr = ptl->GetTypeInfoOfGuid(DIID__DQXProbix, ppTInfo);
      if (SUCCEEDED(hr)) cache->CacheTypeInfo(lcid, DIID__DQXProbix, *ppTInfo);
      ptl->Release();
    }
  }
  cache->Unlock();
  return hr;
}

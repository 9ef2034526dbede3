// COM core: GUIDs, HRESULTs, IUnknown, class factories and activation.
#pragma once

#include "windows.h"

// The first three fields are integers and Data4 is raw bytes. StringFromGUID2 prints Data1, Data2
// and Data3 as numbers, so the text form does not depend on their byte order in memory.
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

inline bool operator==(const GUID& a, const GUID& b) {
  // Fields are compared one by one, with the eight Data4 bytes compared as a block. Two GUIDs are
  // equal only when all sixteen bytes agree.
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         __builtin_memcmp(a.Data4, b.Data4, 8) == 0;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a == b;
}
// IsEqualIID and IsEqualCLSID are plain aliases, because IID and CLSID are the same type as GUID.
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// The u prefix is pasted onto a narrow literal, so OLESTR("abc") becomes u"abc", a char16_t string
// that matches OLECHAR.
#define OLESTR(s) u##s

// HRESULT helpers and codes (winerror.h numbering).
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
// The sign bit is the severity, so every failure code is negative. S_FALSE, which is 1, counts as
// success, so test with SUCCEEDED rather than comparing with S_OK when S_FALSE is a normal
// outcome.
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The facility sits in bits 16 to 28. For 0x80070057 this yields 7 (FACILITY_WIN32), and
// HRESULT_CODE yields 0x57.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
// Severity is shifted to bit 31, facility to bit 16, and the code fills the low bits. None of them
// is masked, so code must fit in 16 bits and fac in 13. For example, MAKE_HRESULT(1,
// FACILITY_CONTROL, 7) gives 0x800A0007.
#define MAKE_HRESULT(sev, fac, code)                                                        \
  (static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) | \
                        static_cast<DWORD>(code)))
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define FACILITY_CONTROL 10
// Zero and negative values pass through unchanged, so converting an HRESULT a second time leaves
// it as it is. A positive Win32 code keeps its low 16 bits under facility 7 with the severity bit
// set, so 5 becomes 0x80070005, the value of E_ACCESSDENIED below.
#define HRESULT_FROM_WIN32(x)                                                                 \
  (static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)                                     \
                                : static_cast<HRESULT>((static_cast<DWORD>(x) & 0x0000FFFF) | \
                                                       (FACILITY_WIN32 << 16) | 0x80000000u))

#define S_OK static_cast<HRESULT>(0L)
#define S_FALSE static_cast<HRESULT>(1L)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
// E_OUTOFMEMORY, E_INVALIDARG, E_HANDLE and E_ACCESSDENIED all have facility 7, the form
// HRESULT_FROM_WIN32 produces. A converted Win32 error can therefore equal one of them.
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_HANDLE static_cast<HRESULT>(0x80070006u)
#define E_ABORT static_cast<HRESULT>(0x80004004u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005u)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111u)
#define REGDB_E_READREGDB static_cast<HRESULT>(0x80040150u)
#define REGDB_E_WRITEREGDB static_cast<HRESULT>(0x80040151u)
#define REGDB_E_KEYMISSING static_cast<HRESULT>(0x80040152u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define REGDB_E_IIDNOTREG static_cast<HRESULT>(0x80040155u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define CO_E_ALREADYINITIALIZED static_cast<HRESULT>(0x800401F1u)
// CLSIDFromString returns this for text that does not match the braced shape. IIDFromString
// reports the same failure as E_INVALIDARG.
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8u)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9u)
#define CO_E_APPNOTFOUND static_cast<HRESULT>(0x800401F5u)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
#define RPC_E_WRONG_THREAD static_cast<HRESULT>(0x8001010Eu)
#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001u)
#define STG_E_FILENOTFOUND static_cast<HRESULT>(0x80030002u)
#define STG_E_ACCESSDENIED static_cast<HRESULT>(0x80030005u)
#define STG_E_FILEALREADYEXISTS static_cast<HRESULT>(0x80030050u)
#define STG_E_READFAULT static_cast<HRESULT>(0x8003001Eu)
#define STG_E_WRITEFAULT static_cast<HRESULT>(0x8003001Du)
#define STG_E_MEDIUMFULL static_cast<HRESULT>(0x80030070u)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009u)
#define STG_E_INVALIDPARAMETER static_cast<HRESULT>(0x80030057u)
#define STG_E_INVALIDHEADER static_cast<HRESULT>(0x800300FBu)
#define STG_E_DOCFILECORRUPT static_cast<HRESULT>(0x80030109u)
#define CONNECT_E_NOCONNECTION static_cast<HRESULT>(0x80040200u)
#define CONNECT_E_ADVISELIMIT static_cast<HRESULT>(0x80040201u)
#define CONNECT_E_CANNOTCONNECT static_cast<HRESULT>(0x80040202u)

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
// Context values are single bits that combine with OR: CLSCTX_INPROC is 3 and CLSCTX_ALL is 7.
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

// GUID constants are defined once, in the platform, and declared here.
#define PROBIX_DECLARE_IID(name) extern "C" PROBIX_API const IID name

// Every interface below derives from this one. The order of the virtual declarations fixes each
// method's slot in the table other binaries call through, so members must never be reordered or
// inserted in the middle. The destructor is protected and non-virtual, so an interface pointer
// cannot be deleted directly; an object's lifetime ends through Release.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  // riid names the interface returned through ppvObject. A non-null pUnkOuter asks for
  // aggregation, which a class can refuse with CLASS_E_NOAGGREGATION.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

PROBIX_DECLARE_IID(IID_NULL);
PROBIX_DECLARE_IID(IID_IUnknown);
PROBIX_DECLARE_IID(IID_IClassFactory);
// CLSID_NULL and GUID_NULL name the same object as IID_NULL. That is also the value
// CLSIDFromString stores when given null text.
#define CLSID_NULL IID_NULL
#define GUID_NULL IID_NULL

extern "C" {
// Text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters.
PROBIX_API int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Null text gives the null identifier and S_OK, and a null output pointer gives E_INVALIDARG.
// Malformed text gives CO_E_CLASSSTRING and leaves the output untouched.
PROBIX_API HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
PROBIX_API HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, IID* lpiid);

PROBIX_API HRESULT WINAPI CoInitialize(LPVOID pvReserved);
PROBIX_API void WINAPI CoUninitialize();
PROBIX_API HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
PROBIX_API HRESULT WINAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
PROBIX_API HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved,
                                           REFIID riid, LPVOID* ppv);
PROBIX_API HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                           REFIID riid, LPVOID* ppv);
PROBIX_API void WINAPI CoFreeUnusedLibraries();
// Pair each block with CoTaskMemFree. A request for zero bytes returns a one-byte block rather
// than null.
PROBIX_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
PROBIX_API void WINAPI CoTaskMemFree(LPVOID pv);
}

// The exports of an in-process server, looked up by name.
using LPFNGETCLASSOBJECT = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT(STDAPICALLTYPE*)();
using LPFNREGISTERSERVER = HRESULT(STDAPICALLTYPE*)();

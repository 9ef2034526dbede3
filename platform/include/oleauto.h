// OLE automation: BSTR, VARIANT, dispatch parameters and IDispatch.
#pragma once

#include "objbase.h"

using BSTR = OLECHAR*;
using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
using SCODE = LONG;
using DATE = double;
using DISPID = LONG;
using MEMBERID = DISPID;

// VARIANT_TRUE has every bit set, so a VARIANT_BOOL holding 1 copied from a BOOL equals neither
// constant. Test against VARIANT_FALSE rather than comparing with VARIANT_TRUE.
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

// Base types occupy the low twelve bits, and VT_ARRAY and VT_BYREF are flags ORed onto them.
// VT_BYREF | VT_I4 is 0x4003, and masking with VT_TYPEMASK gives back 3, VT_I4. No member has the
// value 15.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0fff,
};

// A currency amount: a signed 64-bit count of ten-thousandths.
union CY {
  // On a little-endian target, Lo and Hi are the halves of int64. An amount of 12.34 is stored as
  // int64 123400.
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
};
using CURRENCY = CY;

struct IDispatch;
struct ITypeInfo;
struct ITypeLib;

// vt selects which union member is live: VT_I4 uses lVal, VT_BSTR uses bstrVal, VT_DISPATCH uses
// pdispVal, and VT_BYREF | VT_I4 uses plVal, which points to storage the VARIANT does not hold
// itself. Any other member read for that vt is meaningless.
struct VARIANT {
  VARTYPE vt;
  // With vt, the three reserved words put the union at byte offset 8.
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    BYTE bVal;
    CHAR cVal;
    SHORT iVal;
    USHORT uiVal;
    INT intVal;
    UINT uintVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    CY cyVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    CY* pcyVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    VARIANT* pvarVal;
    PVOID byref;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

// These accessors take a pointer, so V_I4(&v) reads v.lVal. None of them checks vt.
#define V_VT(v) ((v)->vt)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_CY(v) ((v)->cyVal)

// wCode and scode are alternative ways of naming the error. pfnDeferredFillIn, when set, is a
// function that fills the remaining fields on demand.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT(STDAPICALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
using LPEXCEPINFO = EXCEPINFO*;

// The first cNamedArgs entries of rgvarg pair with rgdispidNamedArgs. A call f(a, b, c) arrives as
// rgvarg[0] = c, rgvarg[1] = b, rgvarg[2] = a.
struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order: the last argument comes first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
// A property put passes its new value as one named argument with this DISPID.
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_ABOUTBOX (-552)

// These flags combine with OR. DISPATCH_METHOD | DISPATCH_PROPERTYGET, which is 3, lets the callee
// treat the call either way.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define DISP_E_UNKNOWNINTERFACE static_cast<HRESULT>(0x80020001u)
#define DISP_E_MEMBERNOTFOUND static_cast<HRESULT>(0x80020003u)
#define DISP_E_PARAMNOTFOUND static_cast<HRESULT>(0x80020004u)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005u)
#define DISP_E_UNKNOWNNAME static_cast<HRESULT>(0x80020006u)
#define DISP_E_NONAMEDARGS static_cast<HRESULT>(0x80020007u)
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008u)
#define DISP_E_EXCEPTION static_cast<HRESULT>(0x80020009u)
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000Au)
#define DISP_E_BADINDEX static_cast<HRESULT>(0x8002000Bu)
#define DISP_E_UNKNOWNLCID static_cast<HRESULT>(0x8002000Cu)
#define DISP_E_BADPARAMCOUNT static_cast<HRESULT>(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL static_cast<HRESULT>(0x8002000Fu)
#define TYPE_E_REGISTRYACCESS static_cast<HRESULT>(0x8002801Cu)
#define TYPE_E_LIBNOTREGISTERED static_cast<HRESULT>(0x8002801Du)
#define TYPE_E_INVALIDSTATE static_cast<HRESULT>(0x80028029u)
#define TYPE_E_ELEMENTNOTFOUND static_cast<HRESULT>(0x8002802Bu)
#define TYPE_E_CANTLOADLIBRARY static_cast<HRESULT>(0x80029C4Au)

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // rgDispId is filled in parallel with rgszNames: the member name comes first, then its parameter
  // names. riid is reserved and passed as IID_NULL.
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                  LCID lcid, DISPID* rgDispId) = 0;
  // For a bad argument, puArgErr receives its index in rgvarg, which counts from the last
  // argument. DISP_E_EXCEPTION means the details were written to pExcepInfo.
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                           EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;

PROBIX_DECLARE_IID(IID_IDispatch);

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x1
#define VARIANT_ALPHABOOL 0x2

extern "C" {
PROBIX_API BSTR WINAPI SysAllocString(const OLECHAR* psz);
PROBIX_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
PROBIX_API BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len);
PROBIX_API void WINAPI SysFreeString(BSTR bstrString);
// SysStringLen counts characters and SysStringByteLen counts bytes. Strings from these allocators
// go back through SysFreeString.
PROBIX_API UINT WINAPI SysStringLen(BSTR pbstr);
PROBIX_API UINT WINAPI SysStringByteLen(BSTR bstr);

PROBIX_API void WINAPI VariantInit(VARIANTARG* pvarg);
PROBIX_API HRESULT WINAPI VariantClear(VARIANTARG* pvarg);
// VariantChangeType converts pvarSrc into pvargDest as type vt, with wFlags taking the VARIANT_
// flags above.
PROBIX_API HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
PROBIX_API HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                            USHORT wFlags, VARTYPE vt);
}

#include "probix/typelib_interfaces.h"

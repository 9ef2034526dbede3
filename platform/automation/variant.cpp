// VARIANT life cycle and conversion between the automation types.
//
// Conversions follow OLE automation: floating-point values round half to even when they become
// integers, Booleans are -1 and 0 as numbers, texts are parsed as decimal numbers (or True/False
// for Booleans), a value outside the target's range gives DISP_E_OVERFLOW, and a value that has no
// such conversion gives DISP_E_TYPEMISMATCH.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "oleauto.h"
#include "probix/text.h"

namespace {

// The value of a source variant, gathered into one of three shapes before it is converted.
struct Value {
  enum Kind { kEmpty, kInteger, kUnsigned, kReal, kBool, kText } kind = kEmpty;
  long long integer = 0;
  unsigned long long unsigned_integer = 0;
  double real = 0;
  bool boolean = false;
  BSTR text = nullptr;  // borrowed from the source
};

HRESULT read_value(const VARIANT& v, Value& out) {
  VARTYPE vt = v.vt;
  bool byref = (vt & VT_BYREF) != 0;
  if (byref && !v.byref) return E_INVALIDARG;
  switch (vt & ~VT_BYREF) {
    case VT_EMPTY:
      if (byref) return DISP_E_BADVARTYPE;
      out.kind = Value::kEmpty;
      return S_OK;
    case VT_I1:
      out.kind = Value::kInteger, out.integer = byref ? *static_cast<CHAR*>(v.byref) : v.cVal;
      return S_OK;
    case VT_UI1:
      out.kind = Value::kInteger, out.integer = byref ? *v.pbVal : v.bVal;
      return S_OK;
    case VT_I2:
      out.kind = Value::kInteger, out.integer = byref ? *v.piVal : v.iVal;
      return S_OK;
    case VT_UI2:
      out.kind = Value::kInteger, out.integer = byref ? *static_cast<USHORT*>(v.byref) : v.uiVal;
      return S_OK;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      out.kind = Value::kInteger, out.integer = byref ? *v.plVal : v.lVal;
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      out.kind = Value::kInteger, out.integer = byref ? *static_cast<ULONG*>(v.byref) : v.ulVal;
      return S_OK;
    case VT_I8:
      out.kind = Value::kInteger, out.integer = byref ? *static_cast<LONGLONG*>(v.byref) : v.llVal;
      return S_OK;
    case VT_UI8:
      out.kind = Value::kUnsigned,
      out.unsigned_integer = byref ? *static_cast<ULONGLONG*>(v.byref) : v.ullVal;
      return S_OK;
    case VT_R4:
      out.kind = Value::kReal, out.real = byref ? *v.pfltVal : v.fltVal;
      return S_OK;
    case VT_R8:
    case VT_DATE:
      out.kind = Value::kReal, out.real = byref ? *v.pdblVal : v.dblVal;
      return S_OK;
    case VT_BOOL:
      out.kind = Value::kBool, out.boolean = (byref ? *v.pboolVal : v.boolVal) != 0;
      return S_OK;
    case VT_BSTR:
      out.kind = Value::kText, out.text = byref ? *v.pbstrVal : v.bstrVal;
      return S_OK;
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_VARIANT:
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_BADVARTYPE;
  }
}

bool equals_ignoring_case(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Parses a text as a number. Whole numbers stay exact; others become doubles.
HRESULT parse_number(BSTR text, Value& out) {
  std::string s = trimmed(probix::utf8_from_bstr(text));
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  long long whole = std::strtoll(begin, &end, 10);
  if (*end == '\0') {
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    out.kind = Value::kInteger, out.integer = whole;
    return S_OK;
  }
  errno = 0;
  double real = std::strtod(begin, &end);
  if (*end != '\0' || !std::isfinite(real)) {
    return errno == ERANGE ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
  }
  out.kind = Value::kReal, out.real = real;
  return S_OK;
}

// A source value as a number: integers exact, reals as they are.
HRESULT as_number(const Value& in, Value& out) {
  switch (in.kind) {
    case Value::kEmpty:
      out.kind = Value::kInteger, out.integer = 0;
      return S_OK;
    case Value::kBool:
      out.kind = Value::kInteger, out.integer = in.boolean ? -1 : 0;
      return S_OK;
    case Value::kText: {
      std::string s = trimmed(probix::utf8_from_bstr(in.text));
      if (equals_ignoring_case(s, "true")) {
        out.kind = Value::kInteger, out.integer = -1;
        return S_OK;
      }
      if (equals_ignoring_case(s, "false")) {
        out.kind = Value::kInteger, out.integer = 0;
        return S_OK;
      }
      return parse_number(in.text, out);
    }
    default:
      out = in;
      return S_OK;
  }
}

// Converts a number to a signed integer within [lo, hi], rounding reals half to even.
HRESULT to_integer(const Value& number, long long lo, long long hi, long long& result) {
  if (number.kind == Value::kUnsigned) {
    if (number.unsigned_integer > static_cast<unsigned long long>(hi)) return DISP_E_OVERFLOW;
    result = static_cast<long long>(number.unsigned_integer);
    return S_OK;
  }
  if (number.kind == Value::kReal) {
    if (!std::isfinite(number.real)) return DISP_E_OVERFLOW;
    double rounded = std::nearbyint(number.real);  // default rounding mode: half to even
    if (rounded < static_cast<double>(lo) || rounded > static_cast<double>(hi)) {
      return DISP_E_OVERFLOW;
    }
    result = static_cast<long long>(rounded);
    return S_OK;
  }
  if (number.integer < lo || number.integer > hi) return DISP_E_OVERFLOW;
  result = number.integer;
  return S_OK;
}

HRESULT to_unsigned(const Value& number, unsigned long long hi, unsigned long long& result) {
  if (number.kind == Value::kUnsigned) {
    if (number.unsigned_integer > hi) return DISP_E_OVERFLOW;
    result = number.unsigned_integer;
    return S_OK;
  }
  if (number.kind == Value::kReal) {
    if (!std::isfinite(number.real)) return DISP_E_OVERFLOW;
    double rounded = std::nearbyint(number.real);
    if (rounded < 0 || rounded > static_cast<double>(hi)) return DISP_E_OVERFLOW;
    result = static_cast<unsigned long long>(rounded);
    return S_OK;
  }
  if (number.integer < 0 || static_cast<unsigned long long>(number.integer) > hi) {
    return DISP_E_OVERFLOW;
  }
  result = static_cast<unsigned long long>(number.integer);
  return S_OK;
}

double to_real(const Value& number) {
  switch (number.kind) {
    case Value::kUnsigned:
      return static_cast<double>(number.unsigned_integer);
    case Value::kReal:
      return number.real;
    default:
      return static_cast<double>(number.integer);
  }
}

std::string format_real(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
  return buffer;
}

HRESULT to_text(const Value& in, USHORT flags, VARTYPE source_vt, BSTR& result) {
  std::string text;
  switch (in.kind) {
    case Value::kEmpty:
      break;
    case Value::kInteger:
      text = std::to_string(in.integer);
      break;
    case Value::kUnsigned:
      text = std::to_string(in.unsigned_integer);
      break;
    case Value::kReal:
      text = format_real(in.real, (source_vt & ~VT_BYREF) == VT_R4 ? 7 : 15);
      break;
    case Value::kBool:
      if (flags & VARIANT_ALPHABOOL) {
        text = in.boolean ? "True" : "False";
      } else {
        text = in.boolean ? "-1" : "0";
      }
      break;
    case Value::kText:
      result = SysAllocStringLen(in.text, SysStringLen(in.text));
      return result || !in.text ? S_OK : E_OUTOFMEMORY;
  }
  result = probix::bstr_from_utf8(text);
  return result ? S_OK : E_OUTOFMEMORY;
}

HRESULT convert(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT& out) {
  Value in;
  HRESULT hr = read_value(source, in);
  if (FAILED(hr)) return hr;
  out.vt = vt;
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_BSTR) return to_text(in, flags, source.vt, out.bstrVal);
  Value number;
  hr = as_number(in, number);
  if (FAILED(hr)) return hr;
  long long i = 0;
  unsigned long long u = 0;
  switch (vt) {
    case VT_BOOL:
      out.boolVal = (number.kind == Value::kReal       ? number.real != 0
                     : number.kind == Value::kUnsigned ? number.unsigned_integer != 0
                                                       : number.integer != 0)
                        ? VARIANT_TRUE
                        : VARIANT_FALSE;
      return S_OK;
    case VT_I1:
      hr = to_integer(number, -128, 127, i), out.cVal = static_cast<CHAR>(i);
      return hr;
    case VT_UI1:
      hr = to_unsigned(number, 255, u), out.bVal = static_cast<BYTE>(u);
      return hr;
    case VT_I2:
      hr = to_integer(number, -32768, 32767, i), out.iVal = static_cast<SHORT>(i);
      return hr;
    case VT_UI2:
      hr = to_unsigned(number, 65535, u), out.uiVal = static_cast<USHORT>(u);
      return hr;
    case VT_I4:
    case VT_INT:
      hr =
          to_integer(number, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), i);
      out.lVal = static_cast<LONG>(i);
      return hr;
    case VT_UI4:
    case VT_UINT:
      hr = to_unsigned(number, std::numeric_limits<ULONG>::max(), u);
      out.ulVal = static_cast<ULONG>(u);
      return hr;
    case VT_I8:
      hr = to_integer(number, std::numeric_limits<LONGLONG>::min(),
                      std::numeric_limits<LONGLONG>::max(), i);
      out.llVal = i;
      return hr;
    case VT_UI8:
      hr = to_unsigned(number, std::numeric_limits<ULONGLONG>::max(), u);
      out.ullVal = u;
      return hr;
    case VT_R4: {
      double d = to_real(number);
      if (std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      return S_OK;
    }
    case VT_R8:
      out.dblVal = to_real(number);
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

extern "C" {

void WINAPI VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (!(pvarg->vt & VT_BYREF)) {
    switch (pvarg->vt) {
      case VT_BSTR:
        SysFreeString(pvarg->bstrVal);
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        if (pvarg->punkVal) pvarg->punkVal->Release();
        break;
      default:
        break;
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  VARIANT copy = *pvargSrc;
  if (!(copy.vt & VT_BYREF)) {
    if (copy.vt == VT_BSTR && copy.bstrVal) {
      copy.bstrVal = SysAllocStringLen(copy.bstrVal, SysStringLen(copy.bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal) {
      copy.punkVal->AddRef();
    }
  }
  VariantClear(pvargDest);
  *pvargDest = copy;
  return S_OK;
}

HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                 VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (vt & (VT_BYREF | VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  if (pvarSrc->vt == vt) return VariantCopy(pvargDest, pvarSrc);
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = convert(*pvarSrc, wFlags, vt, result);
  if (FAILED(hr)) return hr;  // the destination is left as it was
  VariantClear(pvargDest);
  *pvargDest = result;
  return S_OK;
}

}  // extern "C"

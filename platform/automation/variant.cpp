// VARIANT life cycle and conversion between the automation types.
//
// Conversions follow OLE automation as a real runtime answers them (tests/platform/automation compares the
// two case by case): by-reference sources are dereferenced first, floating-point values and
// currency amounts round half to even when they become integers (and reals when they become
// currency, to four places), Booleans keep their value as numbers, texts are read by one number
// parser for every numeric target, a value outside the target's range gives DISP_E_OVERFLOW, a
// null object gives DISP_E_BADVARTYPE, and a value that has no such conversion gives
// DISP_E_TYPEMISMATCH. Where we stay stricter than the runtime (NaN into an integer),
// tests/platform/automation/differences.tsv says why.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "oleauto.h"
#include "probix/ascii.h"
#include "probix/seam/text.h"
#include "automation/variant_value.h"

namespace {

using probix::automation::kTextWidth;
using probix::automation::parse_number;
using probix::automation::set_signed;
using probix::automation::set_unsigned;
using probix::automation::trimmed_number_text;
using probix::automation::Value;

bool valid_base_type(VARTYPE vt) {
  return vt <= VT_DECIMAL || (vt >= VT_I1 && vt <= VT_UINT);
}

// Reads a plain or by-reference value. A reference to a variant is followed once, and a
// by-reference value inside it once more; a reference to a reference to a variant is refused.
HRESULT read_value(const VARIANT& v, Value& out, bool inside_reference = false) {
  VARTYPE vt = v.vt;
  bool byref = (vt & VT_BYREF) != 0;
  VARTYPE base = vt & ~VT_BYREF;
  if ((vt & VT_ARRAY) || !valid_base_type(base)) return DISP_E_BADVARTYPE;
  if (byref && !v.byref) return E_INVALIDARG;
  const void* at = byref ? v.byref : static_cast<const void*>(&v.llVal);
  auto load = [at](auto& value) { std::memcpy(&value, at, sizeof value); };
  switch (base) {
    case VT_EMPTY:
      if (byref) return DISP_E_BADVARTYPE;
      out.kind = Value::kEmpty;
      return S_OK;
    case VT_I1: {
      signed char x;
      load(x), set_signed(out, x, 8);
      return S_OK;
    }
    case VT_UI1: {
      unsigned char x;
      load(x), set_unsigned(out, x, 8);
      return S_OK;
    }
    case VT_I2: {
      SHORT x;
      load(x), set_signed(out, x, 16);
      return S_OK;
    }
    case VT_UI2: {
      USHORT x;
      load(x), set_unsigned(out, x, 16);
      return S_OK;
    }
    case VT_I4:
    case VT_INT: {
      LONG x;
      load(x), set_signed(out, x, 32);
      return S_OK;
    }
    case VT_UI4:
    case VT_UINT: {
      ULONG x;
      load(x), set_unsigned(out, x, 32);
      return S_OK;
    }
    case VT_I8: {
      LONGLONG x;
      load(x), set_signed(out, x, 64);
      return S_OK;
    }
    case VT_UI8: {
      ULONGLONG x;
      load(x), set_unsigned(out, x, 64);
      return S_OK;
    }
    case VT_R4: {
      FLOAT x;
      load(x);
      out.kind = Value::kReal, out.real = x, out.from_r4 = true;
      return S_OK;
    }
    case VT_R8:
    case VT_DATE: {
      DOUBLE x;
      load(x);
      out.kind = Value::kReal, out.real = x;
      return S_OK;
    }
    case VT_BOOL: {
      VARIANT_BOOL x;
      load(x), set_signed(out, x, 16);
      out.is_bool = true;
      return S_OK;
    }
    case VT_CY: {
      CY x;
      load(x);
      out.kind = Value::kCurrency, out.integer = x.int64;
      return S_OK;
    }
    case VT_BSTR:
      out.kind = Value::kText;
      load(out.text);
      return S_OK;
    case VT_DISPATCH: {
      // An object converts through its value property; without an object there is nothing to
      // ask, which the runtime reports as a bad type rather than a mismatch.
      IDispatch* x;
      load(x);
      return x ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    case VT_VARIANT: {
      if (!byref) return DISP_E_TYPEMISMATCH;
      const VARIANT* inner = static_cast<const VARIANT*>(v.byref);
      if (inside_reference || inner->vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
      return read_value(*inner, out, true);
    }
    default:
      return DISP_E_TYPEMISMATCH;  // VT_NULL, VT_ERROR, objects and the types without a conversion
  }
}

// A source value as a number; texts are parsed, with True and False (any case) and #TRUE# and
// #FALSE# only for a Boolean target.
HRESULT as_number(const Value& in, VARTYPE target, Value& out) {
  if (in.kind == Value::kEmpty) {
    set_signed(out, 0, 64);
    return S_OK;
  }
  if (in.kind != Value::kText) {
    out = in;
    return S_OK;
  }
  if (!in.text) return DISP_E_TYPEMISMATCH;
  if (target == VT_BOOL) {
    const std::u16string_view word = trimmed_number_text(in.text);
    if (probix::equal_ignoring_ascii_case(word, std::string_view("true")) || word == u"#TRUE#") {
      set_signed(out, -1, 64);
      return S_OK;
    }
    if (probix::equal_ignoring_ascii_case(word, std::string_view("false")) || word == u"#FALSE#") {
      set_signed(out, 0, 64);
      return S_OK;
    }
  }
  return parse_number(in.text, out);
}

constexpr long long kCurrencyScale = 10000;

// A currency amount rounded to a whole number, half to even.
long long currency_whole(long long amount) {
  long long whole = amount / kCurrencyScale, rest = amount % kCurrencyScale;  // toward zero
  const long long half = kCurrencyScale / 2;
  if (rest > half || (rest == half && (whole & 1))) ++whole;
  if (rest < -half || (rest == -half && (whole & 1))) --whole;
  return whole;
}

// An integer into a target of the given width. A value outside the target's range may still take
// the target's bit pattern when it came from the other type of the same width.
HRESULT to_integer(const Value& number, int width, bool is_signed, unsigned long long& bits) {
  if (number.kind == Value::kCurrency) {  // a whole number that never takes a bit pattern
    Value whole;
    set_signed(whole, currency_whole(number.integer), kTextWidth);
    return to_integer(whole, width, is_signed, bits);
  }
  const unsigned long long mask = width == 64 ? ~0ULL : (1ULL << width) - 1;
  const bool wraps = number.width == width || number.width == 0;
  if (number.kind == Value::kReal) {
    if (!std::isfinite(number.real) || number.beyond_integers) return DISP_E_OVERFLOW;
    double rounded = std::nearbyint(number.real);  // default rounding mode: half to even
    // 2^(width-1) and 2^width are exact doubles; compare against them, never against max + 1.
    double top = std::ldexp(1.0, is_signed ? width - 1 : width);
    double bottom = is_signed ? -top : 0.0;
    if (rounded < bottom || rounded >= top) return DISP_E_OVERFLOW;
    if (rounded < 0) {
      bits = static_cast<unsigned long long>(static_cast<long long>(rounded)) & mask;
    } else {
      bits = static_cast<unsigned long long>(rounded);
    }
    return S_OK;
  }
  if (number.kind == Value::kUnsigned) {
    unsigned long long u = number.unsigned_integer;
    unsigned long long limit = is_signed ? mask >> 1 : mask;
    if (u > limit && !(is_signed && wraps && u <= mask)) return DISP_E_OVERFLOW;
    bits = u;
    return S_OK;
  }
  long long i = number.integer;
  if (is_signed) {
    long long lo = width == 64 ? std::numeric_limits<long long>::min() : -(1LL << (width - 1));
    long long hi = width == 64 ? std::numeric_limits<long long>::max() : (1LL << (width - 1)) - 1;
    if (i < lo || i > hi) return DISP_E_OVERFLOW;
  } else if (i < 0) {
    // A negative value takes its bit pattern in the unsigned type of its width; VARIANT_TRUE is
    // all bits set in any unsigned type.
    bool true_bool = number.is_bool && i == VARIANT_TRUE;
    if (!true_bool && !(wraps && width <= 64 && number.width == width)) return DISP_E_OVERFLOW;
  } else if (static_cast<unsigned long long>(i) > mask) {
    return DISP_E_OVERFLOW;
  }
  bits = static_cast<unsigned long long>(i) & mask;
  return S_OK;
}

// Hexadecimal and octal texts give reals and Booleans as a signed 32-bit bit pattern.
HRESULT to_real(const Value& number, double& result) {
  switch (number.kind) {
    case Value::kUnsigned:
      if (number.from_radix) {
        if (number.unsigned_integer > 0xFFFFFFFF) return DISP_E_OVERFLOW;
        result = static_cast<LONG>(static_cast<ULONG>(number.unsigned_integer));
        return S_OK;
      }
      result = static_cast<double>(number.unsigned_integer);
      return S_OK;
    case Value::kReal:
      result = number.real;
      return S_OK;
    case Value::kCurrency:
      result = static_cast<double>(number.integer) / kCurrencyScale;
      return S_OK;
    default:
      result = static_cast<double>(number.integer);
      return S_OK;
  }
}

// A real in ten-thousandths, rounded half to even on its exact value. The product is exact in a
// long double: 10,000 is 625 × 16, and the 53 bits of the real and the 10 of 625 fit in its 64.
static_assert(std::numeric_limits<long double>::digits >= 63);
HRESULT real_to_currency(double real, LONGLONG& amount) {
  if (!std::isfinite(real)) return DISP_E_OVERFLOW;
  const long double rounded = std::nearbyint(static_cast<long double>(real) * kCurrencyScale);
  const long double top = std::ldexp(1.0L, 63);
  if (rounded < -top || rounded >= top) return DISP_E_OVERFLOW;
  amount = static_cast<LONGLONG>(rounded);
  return S_OK;
}

// A number as a currency amount: whole numbers exactly, reals to the nearest ten-thousandth.
HRESULT to_currency(const Value& number, LONGLONG& amount) {
  constexpr long long kLimit = std::numeric_limits<long long>::max() / kCurrencyScale;
  switch (number.kind) {
    case Value::kCurrency:
      amount = number.integer;
      return S_OK;
    case Value::kSigned:
      if (number.integer < -kLimit || number.integer > kLimit) return DISP_E_OVERFLOW;
      amount = number.integer * kCurrencyScale;
      return S_OK;
    case Value::kUnsigned:
      if (!number.from_radix) {
        if (number.unsigned_integer > static_cast<unsigned long long>(kLimit)) {
          return DISP_E_OVERFLOW;
        }
        amount = static_cast<long long>(number.unsigned_integer) * kCurrencyScale;
        return S_OK;
      }
      [[fallthrough]];  // hexadecimal text reads as it does for reals
    default: {
      double real = 0;
      HRESULT hr = to_real(number, real);
      if (FAILED(hr)) return hr;
      return number.beyond_integers ? DISP_E_OVERFLOW : real_to_currency(real, amount);
    }
  }
}

// A currency amount as the runtime writes it: its places without trailing zeros.
std::string format_currency(long long amount) {
  unsigned long long magnitude = static_cast<unsigned long long>(amount);
  if (amount < 0) magnitude = 0 - magnitude;
  std::string text = (amount < 0 ? "-" : "") + std::to_string(magnitude / kCurrencyScale);
  unsigned long long places = magnitude % kCurrencyScale;
  if (places == 0) return text;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%04llu", places);
  text += fraction;
  while (text.back() == '0') text.pop_back();
  return text;
}

std::string format_real(double value, int digits) {
  if (value == 0) return "0";  // negative zero too
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
  return buffer;
}

HRESULT to_text(const Value& in, USHORT flags, BSTR& result) {
  std::string text;
  switch (in.kind) {
    case Value::kEmpty:
      break;
    case Value::kSigned:
      if (in.is_bool && (flags & VARIANT_ALPHABOOL)) {
        text = in.integer != 0 ? "True" : "False";
      } else {
        text = std::to_string(in.integer);
      }
      break;
    case Value::kUnsigned:
      text = std::to_string(in.unsigned_integer);
      break;
    case Value::kReal:
      text = format_real(in.real, in.from_r4 ? 7 : 15);
      break;
    case Value::kCurrency:
      text = format_currency(in.integer);
      break;
    case Value::kText:
      result = SysAllocStringLen(in.text, SysStringLen(in.text));
      return result ? S_OK : E_OUTOFMEMORY;
  }
  result = probix::bstr_from_utf8(text);
  return result ? S_OK : E_OUTOFMEMORY;
}

HRESULT convert(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT& out) {
  Value in;
  HRESULT hr = read_value(source, in);
  if (FAILED(hr)) return hr;
  if (vt == VT_EMPTY) {
    out.vt = vt;
    return S_OK;
  }
  if (vt == VT_BSTR) {
    hr = to_text(in, flags, out.bstrVal);
    if (SUCCEEDED(hr)) out.vt = vt;
    return hr;
  }
  Value number;
  hr = as_number(in, vt, number);
  if (FAILED(hr)) return hr;
  unsigned long long bits = 0;
  auto integer = [&](int width, bool is_signed) {
    return to_integer(number, width, is_signed, bits);
  };
  double real = 0;
  switch (vt) {
    case VT_BOOL:
      hr = to_real(number, real);
      out.boolVal = real != 0 ? VARIANT_TRUE : VARIANT_FALSE;  // NaN is not 0: true
      break;
    case VT_I1:
      hr = integer(8, true), out.cVal = static_cast<CHAR>(bits);
      break;
    case VT_UI1:
      hr = integer(8, false), out.bVal = static_cast<BYTE>(bits);
      break;
    case VT_I2:
      hr = integer(16, true), out.iVal = static_cast<SHORT>(bits);
      break;
    case VT_UI2:
      hr = integer(16, false), out.uiVal = static_cast<USHORT>(bits);
      break;
    case VT_I4:
    case VT_INT:
      hr = integer(32, true), out.lVal = static_cast<LONG>(bits);
      break;
    case VT_UI4:
    case VT_UINT:
      hr = integer(32, false), out.ulVal = static_cast<ULONG>(bits);
      break;
    case VT_I8:
      hr = integer(64, true), out.llVal = static_cast<LONGLONG>(bits);
      break;
    case VT_UI8:
      hr = integer(64, false), out.ullVal = bits;
      break;
    case VT_R4:
      hr = to_real(number, real);
      if (SUCCEEDED(hr) && std::isfinite(real) &&
          std::fabs(real) > std::numeric_limits<float>::max()) {
        hr = DISP_E_OVERFLOW;
      }
      out.fltVal = static_cast<float>(real);
      break;
    case VT_R8:
      hr = to_real(number, real), out.dblVal = real;
      break;
    case VT_CY:
      hr = to_currency(number, out.cyVal.int64);
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (SUCCEEDED(hr)) out.vt = vt;
  return hr;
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
  if (!valid_base_type(pvarg->vt & ~VT_BYREF)) return DISP_E_BADVARTYPE;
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
  if (!valid_base_type(pvargSrc->vt & ~VT_BYREF)) return DISP_E_BADVARTYPE;
  VARIANT copy = *pvargSrc;
  if (!(copy.vt & VT_BYREF)) {
    if (copy.vt == VT_BSTR) {  // a null text copies as an empty one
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

// Automation text into a number, by the automation rules for the neutral locale (0x0409): the one
// parser every numeric conversion of a text uses (variant.cpp).
#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "automation/variant_value.h"
#include "probix/ascii.h"

namespace probix::automation {

namespace {

bool is_space(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' ||
         c == u'\u00A0';
}

bool is_digit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

int digit_value(char16_t c, int radix) {
  const int d = probix::hex_digit_value(c);
  return d < radix ? d : -1;
}

// "&H" hexadecimal or "&O" octal digits, nothing else but spaces around them: up to 64 bits.
HRESULT parse_radix(const char16_t* p, const char16_t* end, Value& out) {
  int radix = (p[1] == u'H' || p[1] == u'h') ? 16 : 8;
  p += 2;
  unsigned long long value = 0;
  bool any = false;
  for (; p < end && digit_value(*p, radix) >= 0; ++p) {
    unsigned d = static_cast<unsigned>(digit_value(*p, radix));
    if (value > (std::numeric_limits<unsigned long long>::max() - d) / radix) {
      return DISP_E_OVERFLOW;
    }
    value = value * radix + d;
    any = true;
  }
  while (p < end && is_space(*p)) ++p;
  if (!any || p != end) return DISP_E_TYPEMISMATCH;
  set_unsigned(out, value, 0);
  out.from_radix = true;
  return S_OK;
}

}  // namespace

std::u16string_view trimmed_number_text(BSTR text) {
  const char16_t* p = text;
  const char16_t* end = text ? text + SysStringLen(text) : text;
  while (p < end && is_space(*p)) ++p;
  while (end > p && is_space(end[-1])) --end;
  return std::u16string_view(p, static_cast<size_t>(end - p));
}

// Decimal text: spaces around it, a sign before (spaces may follow it) or after the digits, or
// parentheses for a negative number; one currency sign before or after; thousands separators after
// the first digit; a decimal point; an exponent. Whole numbers up to 64 bits stay exact; others
// become the nearest double.
HRESULT parse_number(BSTR text, Value& out) {
  const std::u16string_view trimmed = trimmed_number_text(text);
  const char16_t* p = trimmed.data();
  const char16_t* end = p + trimmed.size();
  if (end - p >= 2 && p[0] == u'&' &&
      (p[1] == u'H' || p[1] == u'h' || p[1] == u'O' || p[1] == u'o')) {
    return parse_radix(p, end, out);
  }
  bool negative = false, signed_before = false, parenthesis = false, currency = false;
  auto take_currency = [&] {
    if (p < end && *p == u'$' && !currency) currency = true, ++p;
  };
  take_currency();
  if (p < end && (*p == u'+' || *p == u'-')) {
    negative = *p == u'-', signed_before = true, ++p;
    while (p < end && is_space(*p)) ++p;
  } else if (p < end && *p == u'(') {
    negative = parenthesis = true, ++p;
  }
  take_currency();

  std::string digits;  // every digit, separators left out
  int point_at = -1;   // digits before the decimal point, when there is one
  if (p < end && !is_digit(*p) && *p != u'.') return DISP_E_TYPEMISMATCH;
  for (; p < end; ++p) {
    if (is_digit(*p)) {
      digits.push_back(static_cast<char>(*p));
    } else if (*p == u',' && point_at < 0 && !digits.empty()) {
      continue;
    } else if (*p == u'.' && point_at < 0) {
      point_at = static_cast<int>(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return DISP_E_TYPEMISMATCH;
  long exponent = 0;
  if (p < end && (*p == u'e' || *p == u'E')) {
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == u'+' || *p == u'-')) exponent_negative = *p == u'-', ++p;
    if (p == end || !is_digit(*p)) return DISP_E_TYPEMISMATCH;
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - u'0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  take_currency();
  if (parenthesis) {
    if (p == end || *p != u')') return DISP_E_TYPEMISMATCH;
    ++p;
  } else if (!signed_before && p < end && (*p == u'+' || *p == u'-')) {
    negative = *p == u'-', ++p;
  }
  take_currency();
  if (p != end) return DISP_E_TYPEMISMATCH;

  // The value is digits × 10^scale. A whole value within 64 bits stays exact, even when it is
  // written with a decimal point or an exponent ("9.2233720368547758e18").
  long scale = exponent - (point_at < 0 ? 0 : static_cast<long>(digits.size()) - point_at);
  size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  std::string significant = digits.substr(first);
  while (scale < 0 && !significant.empty() && significant.back() == '0') {
    significant.pop_back(), ++scale;
  }
  if (significant.empty()) {
    if (negative) {
      out.kind = Value::kReal, out.real = -0.0;  // "-0" keeps its sign as a real
    } else {
      set_unsigned(out, 0, kTextWidth);
    }
    return S_OK;
  }
  if (scale >= 0 && significant.size() + static_cast<size_t>(scale) <= 20) {
    unsigned long long magnitude = 0;
    bool fits = true;
    for (size_t i = 0; i < significant.size() + static_cast<size_t>(scale) && fits; ++i) {
      unsigned d = i < significant.size() ? static_cast<unsigned>(significant[i] - '0') : 0;
      fits = magnitude <= (std::numeric_limits<unsigned long long>::max() - d) / 10;
      if (fits) magnitude = magnitude * 10 + d;
    }
    constexpr unsigned long long kMinMagnitude = 1ULL << 63;
    if (fits && !negative) {
      set_unsigned(out, magnitude, kTextWidth);
      return S_OK;
    }
    if (fits && magnitude <= kMinMagnitude) {
      set_signed(out,
                 magnitude == kMinMagnitude ? std::numeric_limits<long long>::min()
                                            : -static_cast<long long>(magnitude),
                 kTextWidth);
      return S_OK;
    }
  }
  // The nearest double, read from a canonical form that no locale changes.
  std::string canonical = significant + 'e' + std::to_string(scale);
  double real = 0;
  auto [last, error] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), real);
  if (error == std::errc::result_out_of_range) {
    if (scale + static_cast<long>(significant.size()) > 0) return DISP_E_OVERFLOW;
    real = 0;  // too small for a double: zero, as the rules read it
  } else if (error != std::errc() || last != canonical.data() + canonical.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  out.kind = Value::kReal, out.real = negative ? -real : real;
  // A whole number beyond 64 bits fits no integer type, however its double rounds.
  out.beyond_integers = scale >= 0;
  return S_OK;
}

}  // namespace probix::automation

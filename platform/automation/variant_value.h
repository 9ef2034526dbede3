// A VARIANT's value gathered into one shape for conversion (variant.cpp), and the parser that
// reads automation text into it (number_text.cpp). Internal to platform/automation/.
#pragma once

#include <string_view>

#include "oleauto.h"

namespace probix::automation {

// A source value gathered into one shape before it is converted. Integers keep the width they came
// in, because the automation rules let a value move between the signed and unsigned type of the
// same width by its bit pattern (an unsigned 16-bit 65535 is a 16-bit -1).
struct Value {
  enum Kind { kEmpty, kSigned, kUnsigned, kReal, kCurrency, kText } kind = kEmpty;
  long long integer = 0;  // kCurrency: the amount in ten-thousandths
  unsigned long long unsigned_integer = 0;
  double real = 0;
  int width = 0;         // bits of the integer type it came from; 0: any width (hexadecimal text)
  bool is_bool = false;  // a VT_BOOL: VARIANT_TRUE is all bits set in an unsigned target
  bool from_radix = false;       // &H or &O text: into reals and Booleans only up to 0x7FFFFFFF
  bool from_r4 = false;          // a VT_R4: printed with 7 digits
  bool beyond_integers = false;  // a whole number in text too large for any integer type
  BSTR text = nullptr;           // borrowed from the source
};

// The width of a number read from decimal text: it never takes another type's bit pattern.
constexpr int kTextWidth = 128;

inline void set_signed(Value& out, long long value, int width) {
  out.kind = Value::kSigned, out.integer = value, out.width = width;
}

inline void set_unsigned(Value& out, unsigned long long value, int width) {
  out.kind = Value::kUnsigned, out.unsigned_integer = value, out.width = width;
}

// The text of a BSTR (null: empty) without the spaces around it, as the number parser sees it.
std::u16string_view trimmed_number_text(BSTR text);

// Decimal, "&H" hexadecimal or "&O" octal text as a number, by the automation rules for the
// neutral locale (0x0409); DISP_E_TYPEMISMATCH when it is not a number, DISP_E_OVERFLOW when it
// is too large for a double or, in hexadecimal or octal, for 64 bits.
HRESULT parse_number(BSTR text, Value& out);

}  // namespace probix::automation

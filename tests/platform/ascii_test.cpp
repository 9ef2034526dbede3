// The ASCII text helpers at the edges where readers of such text differ: which white space is
// trimmed, which code units fold, what counts as a hexadecimal number.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probix/ascii.h"

using probix::HexPrefix;

namespace {

// They work in constant expressions too.
static_assert(probix::trimmed(" \tname\r\n") == "name");
static_assert(probix::parse_hex("7f") == 0x7fu);

TEST(Ascii, Trimmed) {
  struct Case {
    std::string_view text;
    std::string_view space;
    std::string_view expected;
  };
  const Case cases[] = {
      {"0x8086\n", probix::kWhiteSpace, "0x8086"},
      {"\r\n Charging \t\r\n", probix::kWhiteSpace, "Charging"},
      {" text/plain\t", probix::kBlanks, "text/plain"},
      // A header value's blanks only: a line end is not HTTP's optional white space.
      {"text/plain\r\n", probix::kBlanks, "text/plain\r\n"},
      {"\n/home ", probix::kBlanks, "\n/home"},
      {"a b", probix::kWhiteSpace, "a b"},
      {" \t\r\n", probix::kWhiteSpace, ""},
      {" \t", probix::kBlanks, ""},
      {"", probix::kWhiteSpace, ""},
      {"x", probix::kWhiteSpace, "x"},
      {" x\r ", " \r", "x"},
      {"\tx\t", " \r", "\tx\t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probix::trimmed(c.text, c.space), c.expected)
        << '"' << c.text << "\" without \"" << c.space << '"';
  }
  EXPECT_EQ(probix::trimmed(" \tx\r\n"), "x") << "white space and line ends by default";
}

TEST(Ascii, EqualIgnoringCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Application/OpenMetrics-Text", "application/openmetrics-text", true},
      {"Q=", "q=", true},
      {"text/plain", "text/plai", false},
      {"", "", true},
      // Only letters fold: the code units 0x20 apart around them stay apart.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // UTF-8 bytes compare by value: no letter beyond ASCII folds.
      {"\xC3\xA9", "\xC3\x89", false},
      {"\xC3\xA9", "\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probix::equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(probix::equal_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Ascii, HexDigitValue) {
  const std::string_view digits = "0123456789abcdef";
  for (int code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const size_t at = digits.find(lower);
    const int expected = at == std::string_view::npos ? -1 : static_cast<int>(at);
    EXPECT_EQ(probix::hex_digit_value(c), expected) << "code " << code;
  }
  EXPECT_EQ(probix::hex_digit_value(u'F'), 15);
  EXPECT_EQ(probix::hex_digit_value(u'\uFF10'), -1) << "a fullwidth digit is not a hex digit";
}

TEST(Ascii, ParseHex) {
  struct Case {
    std::string_view text;
    HexPrefix prefix;
    std::optional<unsigned> expected;
  };
  const Case cases[] = {
      {"8086", HexPrefix::kRefused, 0x8086},
      {"aBcD", HexPrefix::kRefused, 0xabcd},
      {"0x8086", HexPrefix::kAllowed, 0x8086},
      {"0X1f", HexPrefix::kAllowed, 0x1f},
      {"8086", HexPrefix::kAllowed, 0x8086},
      {"0x8086", HexPrefix::kRefused, std::nullopt},
      {"0x", HexPrefix::kAllowed, std::nullopt},
      {"0x0x1", HexPrefix::kAllowed, std::nullopt},
      {"", HexPrefix::kRefused, std::nullopt},
      // Garbage after the digits is refused, not read as far as it goes.
      {"12zz", HexPrefix::kRefused, std::nullopt},
      {"0x12zz", HexPrefix::kAllowed, std::nullopt},
      {"12\n", HexPrefix::kRefused, std::nullopt},
      {" 12", HexPrefix::kRefused, std::nullopt},
      {"-1", HexPrefix::kAllowed, std::nullopt},
      {"+1", HexPrefix::kAllowed, std::nullopt},
      {"ffffffff", HexPrefix::kRefused, 0xffffffffu},
      {"100000000", HexPrefix::kRefused, std::nullopt},
      {"0000000000000001", HexPrefix::kRefused, 1},
      {"0", HexPrefix::kRefused, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probix::parse_hex(c.text, c.prefix), c.expected)
        << '"' << c.text << '"' << (c.prefix == HexPrefix::kAllowed ? " with 0x" : "");
  }
}

TEST(Ascii, ParseHexHoldsWhatTheTypeHolds) {
  EXPECT_EQ(probix::parse_hex<std::uint8_t>("ff"), std::uint8_t{0xff});
  EXPECT_EQ(probix::parse_hex<std::uint8_t>("100"), std::nullopt);
  EXPECT_EQ(probix::parse_hex<std::uint64_t>("ffffffffffffffff"), UINT64_MAX);
  EXPECT_EQ(probix::parse_hex<std::uint64_t>("10000000000000000"), std::nullopt);
  EXPECT_EQ(probix::parse_hex<std::uint64_t>("100000000"), 0x100000000u);
}

// Written digits read back as the value, cut to the digits asked for: the low ones, leading zeros
// kept, upper case; the same into automation text.
TEST(Ascii, WriteHex) {
  struct Case {
    unsigned long long value;
    int digits;
    std::string_view expected;
  };
  const Case cases[] = {
      {0x0, 2, "00"},
      {0xab, 2, "AB"},
      {0x1ab, 2, "AB"},
      {0x7, 4, "0007"},
      {0xDEADBEEF, 8, "DEADBEEF"},
      {0xFEDCBA9876543210ull, 16, "FEDCBA9876543210"},
      {0x5, 0, ""},
  };
  for (const Case& c : cases) {
    char text[16];
    char* end = probix::write_hex(text, c.value, c.digits);
    EXPECT_EQ(std::string_view(text, static_cast<size_t>(end - text)), c.expected)
        << c.value << " in " << c.digits;
    if (c.digits > 0) {
      EXPECT_EQ(probix::parse_hex<std::uint64_t>(c.expected),
                c.value & (~0ull >> (64 - 4 * c.digits)));
    }
    char16_t wide[16];
    char16_t* wide_end = probix::write_hex(wide, c.value, c.digits);
    EXPECT_EQ(std::u16string(wide, wide_end), std::u16string(c.expected.begin(), c.expected.end()));
  }
}

}  // namespace

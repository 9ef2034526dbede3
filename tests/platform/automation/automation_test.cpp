// BSTR, VARIANT conversion, UTF-8/UTF-16 and GUID text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

#include "dispatch_calls.h"
#include "oleauto.h"
#include "probix/seam/text.h"
#include "probix/typelib_format.h"
#include "probix/typelib_interfaces.h"
#include "test_support.h"

using probix::testing::Variant;

namespace {

// SysAllocStringLen counts in UTF-16 units, so three units are six bytes, and the NUL stored just
// past them sits at index 3 even though the text itself holds a NUL at index 1.
TEST(Bstr, CarriesItsLengthAndATerminatingNul) {
  const OLECHAR text[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(text, 3);  // an embedded NUL is part of the text
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  // A null source gives a null BSTR, and the length of a null BSTR reads as 0, so callers can
  // treat null as the empty text.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // With a null source the length is still reserved; the test only checks that the first unit is
  // zero.
  BSTR blank = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(blank[0], 0);
  EXPECT_EQ(SysStringLen(blank), 4u);
  SysFreeString(blank);
  // The expected answer for a length too large to allocate is null.
  EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFFF), nullptr);
}

// Each pair must convert exactly in both directions; the UTF-8 side of "Jürgen" relies on the
// source being compiled as UTF-8.
TEST(Utf, RoundTripsAndReplacesWhatIsNotText) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"Probix", u"Probix"},
      {"Jürgen", u"Jürgen"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x92\xBE", u"\U0001F4BE"},  // a floppy disk, beyond the basic plane
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probix::ansi_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(probix::utf16_to_ansi(c.utf16), c.utf8);
  }
  // Latin-1 bytes, a truncated sequence, an overlong form and a lone surrogate all become U+FFFD.
  EXPECT_EQ(probix::ansi_to_utf16("C\xE9"), u"C\uFFFD");
  // Two bytes of a three-byte sequence give one replacement character, not one per byte.
  EXPECT_EQ(probix::ansi_to_utf16("\xE2\x82"), u"\uFFFD");
  // The overlong two-byte form also gives a single U+FFFD.
  EXPECT_EQ(probix::ansi_to_utf16("\xC0\xAF"), u"\uFFFD");
  // A lone high surrogate comes out as the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(probix::utf16_to_ansi(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  // Eleven UTF-8 bytes become ten UTF-16 units, because ü takes two bytes but only one unit.
  BSTR b = probix::bstr_from_utf8("D\xC3\xBCsseldorf");
  EXPECT_EQ(SysStringLen(b), 10u);
  EXPECT_EQ(probix::utf8_from_bstr(b), "D\xC3\xBCsseldorf");
  SysFreeString(b);
}

// Sets the type tag and its matching union member; of_bool and of_float below do the same for
// VT_BOOL and VT_R4.
Variant of_double(double d) {
  Variant v;
  v.v.vt = VT_R8;
  v.v.dblVal = d;
  return v;
}

Variant of_bool(bool b) {
  Variant v;
  v.v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, which the "true is -1" case relies on.
  v.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant of_float(float f) {
  Variant v;
  v.v.vt = VT_R4;
  v.v.fltVal = f;
  return v;
}

TEST(VariantChangeType, Numbers) {
  struct Case {
    const char* what;
    Variant (*make)();
    VARTYPE to;
    HRESULT hr;
    long long expected;  // for integer targets
  };
  // Doubles round half to even: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. 32768 overflows I2,
  // whose range ends at 32767. Texts are trimmed and may carry a fraction ("2.5" also gives 2),
  // but "True" and words mismatch. VT_EMPTY converts to 0.
  const Case cases[] = {
      {"I4 to I2", [] { return Variant::i4(-32768); }, VT_I2, S_OK, -32768},
      {"I4 too big for I2", [] { return Variant::i4(32768); }, VT_I2, DISP_E_OVERFLOW, 0},
      {"I2 to I4", [] { return Variant::i2(-7); }, VT_I4, S_OK, -7},
      {"R8 rounds half to even", [] { return of_double(2.5); }, VT_I2, S_OK, 2},
      {"R8 rounds half to even up", [] { return of_double(3.5); }, VT_I4, S_OK, 4},
      {"R8 negative", [] { return of_double(-1.5); }, VT_I2, S_OK, -2},
      {"R8 too big", [] { return of_double(1e12); }, VT_I4, DISP_E_OVERFLOW, 0},
      {"R8 not a number", [] { return of_double(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, 0},
      {"R4 to I2", [] { return of_float(12.25f); }, VT_I2, S_OK, 12},
      {"true is -1", [] { return of_bool(true); }, VT_I4, S_OK, -1},
      {"false is 0", [] { return of_bool(false); }, VT_I2, S_OK, 0},
      {"text number", [] { return Variant::text(" 42 "); }, VT_I4, S_OK, 42},
      {"text negative", [] { return Variant::text("-3"); }, VT_I2, S_OK, -3},
      {"text decimal", [] { return Variant::text("2.5"); }, VT_I2, S_OK, 2},
      {"text True", [] { return Variant::text("True"); }, VT_I2, DISP_E_TYPEMISMATCH, 0},
      {"text too big", [] { return Variant::text("99999"); }, VT_I2, DISP_E_OVERFLOW, 0},
      {"text huge", [] { return Variant::text("99999999999999999999"); }, VT_I4, DISP_E_OVERFLOW,
       0},
      {"text word", [] { return Variant::text("two"); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"empty text", [] { return Variant::text(""); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"empty to I4", [] { return Variant(); }, VT_I4, S_OK, 0},
  };
  for (const Case& c : cases) {
    Variant in = c.make();
    Variant out;
    HRESULT hr = VariantChangeType(&out.v, &in.v, 0, c.to);
    EXPECT_EQ(hr, c.hr) << c.what;
    // Branches on the expected result, so every failing case also checks that out is still
    // VT_EMPTY.
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(out.v.vt, c.to) << c.what;
      // Picks the 16-bit or the 32-bit member by target; both promote to long long for the
      // comparison.
      EXPECT_EQ(c.to == VT_I2 ? out.v.iVal : out.v.lVal, c.expected) << c.what;
    } else {
      EXPECT_EQ(out.v.vt, VT_EMPTY) << c.what << ": the destination is left alone";
    }
  }
}

TEST(VariantChangeType, BooleansTextsAndReals) {
  struct Case {
    const char* what;
    Variant (*make)();
    VARTYPE to;
    USHORT flags;
    const char* text;  // expected text for VT_BSTR, or "-1"/"0" for VT_BOOL
  };
  // The smallest I4 is written as -2147483647 - 1 because the literal 2147483648 does not fit int.
  // A true bool becomes the text -1 by default and a word under VARIANT_ALPHABOOL. 0.1f prints as
  // 0.1, not with the digits of the widened double.
  const Case cases[] = {
      {"I4 to text", [] { return Variant::i4(-2147483647 - 1); }, VT_BSTR, 0, "-2147483648"},
      {"bool to text", [] { return of_bool(true); }, VT_BSTR, 0, "-1"},
      {"bool to alpha text", [] { return of_bool(false); }, VT_BSTR, VARIANT_ALPHABOOL, "False"},
      {"R8 to text", [] { return of_double(0.1); }, VT_BSTR, 0, "0.1"},
      {"R4 to text", [] { return of_float(0.1f); }, VT_BSTR, 0, "0.1"},
      {"empty to text", [] { return Variant(); }, VT_BSTR, 0, ""},
      {"nonzero to bool", [] { return Variant::i4(7); }, VT_BOOL, 0, "-1"},
      {"zero to bool", [] { return Variant::i2(0); }, VT_BOOL, 0, "0"},
      {"text false to bool", [] { return Variant::text("FALSE"); }, VT_BOOL, 0, "0"},
      {"real to bool", [] { return of_double(0.25); }, VT_BOOL, 0, "-1"},
  };
  for (const Case& c : cases) {
    Variant in = c.make();
    Variant out;
    ASSERT_EQ(VariantChangeType(&out.v, &in.v, c.flags, c.to), S_OK) << c.what;
    ASSERT_EQ(out.v.vt, c.to) << c.what;
    if (c.to == VT_BSTR) {
      EXPECT_EQ(probix::utf8_from_bstr(out.v.bstrVal), c.text) << c.what;
    } else {
      // boolVal is a short, so to_string yields "-1" or "0", the forms the table uses.
      EXPECT_EQ(std::to_string(out.v.boolVal), c.text) << c.what;
    }
  }
  Variant three = Variant::text("3.25");
  Variant real;
  // 3.25 is exact in binary, so the parsed double compares equal.
  ASSERT_EQ(VariantChangeType(&real.v, &three.v, 0, VT_R8), S_OK);
  EXPECT_DOUBLE_EQ(real.v.dblVal, 3.25);
  Variant huge = of_double(1e300);
  // 1e300 is beyond float's range, so the narrowing to R4 overflows.
  EXPECT_EQ(VariantChangeType(&real.v, &huge.v, 0, VT_R4), DISP_E_OVERFLOW);
}

TEST(VariantChangeType, InPlaceByReferenceAndRefusals) {
  Variant v = Variant::text("17");
  ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_I2), S_OK);  // the text is freed, not leaked
  EXPECT_EQ(v.v.vt, VT_I2);
  EXPECT_EQ(v.v.iVal, 17);

  // A by-reference source is read through its pointer: the I2 in target is widened to an I4 of
  // 300.
  SHORT target = 300;
  // A plain VARIANT, because it does not own target and there is nothing to free.
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I2 | VT_BYREF;
  ref.piVal = &target;
  Variant out;
  ASSERT_EQ(VariantChangeType(&out.v, &ref, 0, VT_I4), S_OK);
  EXPECT_EQ(out.v.lVal, 300);

  Variant null;
  null.v.vt = VT_NULL;
  // VT_NULL has no number to give, so unlike VT_EMPTY it mismatches instead of yielding 0.
  EXPECT_EQ(VariantChangeType(&out.v, &null.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  Variant bad;
  bad.v.vt = 0x0FFF;
  // A type number outside those the runtime accepts is refused as a bad type, not as a mismatch.
  EXPECT_EQ(VariantChangeType(&out.v, &bad.v, 0, VT_I4), DISP_E_BADVARTYPE);
}

TEST(Variant, CopyAndClearOwnTheirText) {
  Variant a = Variant::text("Probix");
  Variant b;
  ASSERT_EQ(VariantCopy(&b.v, &a.v), S_OK);
  // Different pointers show that the copy allocated its own text.
  EXPECT_NE(a.v.bstrVal, b.v.bstrVal);
  EXPECT_EQ(probix::utf8_from_bstr(b.v.bstrVal), "Probix");
  EXPECT_EQ(VariantClear(&b.v), S_OK);
  EXPECT_EQ(b.v.vt, VT_EMPTY);
}

TEST(Guid, TextFormRoundTrips) {
  const GUID guid = {0x6E2B7A41, 0x3C5D, 0x4F1E, {0x9A, 0x7B, 0x2D, 0x8C, 0x4E, 0x6F, 0x1A, 0x03}};
  OLECHAR text[39];
  // 39 units hold the 38 characters of the braced form plus the NUL, and the returned count
  // includes the NUL.
  ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{6E2B7A41-3C5D-4F1E-9A7B-2D8C4E6F1A03}");
  GUID back{};
  // Parsing accepts lower-case hex digits.
  EXPECT_EQ(CLSIDFromString(u"{6e2b7a41-3c5d-4f1e-9a7b-2d8c4e6f1a03}", &back), S_OK);
  EXPECT_TRUE(back == guid);
  // A 38-unit buffer has no room for the NUL, so StringFromGUID2 returns 0.
  EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);
  // The empty text, the form without braces, a non-hex digit and trailing characters are each
  // refused with CO_E_CLASSSTRING.
  for (const char16_t* bad :
       {u"", u"6E2B7A41-3C5D-4F1E-9A7B-2D8C4E6F1A03", u"{6E2B7A41-3C5D-4F1E-9A7B-2D8C4E6F1A0G}",
        u"{6E2B7A41-3C5D-4F1E-9A7B-2D8C4E6F1A03}x"}) {
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
  }
}

}  // namespace

namespace {

// A one-type library image whose kinds are given, written to a file of its own.
struct Kinds {
  // The defaults are in range; each failing case swaps exactly one of them for a number outside
  // its enumeration.
  std::uint16_t syskind = SYS_WIN32;
  std::uint8_t varkind = VAR_CONST, invkind = INVOKE_PROPERTYGET, funckind = FUNC_DISPATCH;
};

// Writes one dispatch type into a 1024-byte buffer and returns only the w.size() bytes written.
// The writes must follow the order the loader reads in, so the kinds always land in the same
// places.
std::string library_image(const Kinds& k) {
  std::vector<unsigned char> bytes(1024);
  probix::typelib_format::Writer w(bytes.data());
  w.header();
  w.guid(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
  // The syskind under test is the fourth value written after the library GUID.
  w.u16(1), w.u16(0), w.u32(0x409), w.u16(k.syskind), w.u16(0), w.u32(0);
  w.text("Lib"), w.text(""), w.text("");
  w.u16(0);  // imports
  w.u16(1);  // types
  w.u8(TKIND_DISPATCH), w.u8(0), w.u16(0), w.guid(GUID{2, 0, 0, {}}), w.u32(0);
  w.text("Thing"), w.text("");
  w.u16(0);  // implemented types
  // One variable of type VT_I4 named Five whose kind byte is k.varkind.
  w.u16(1), w.i32(1), w.u8(k.varkind), w.u8(0), w.u16(0), w.u16(VT_I4), w.i32(5);
  w.text("Five"), w.text("");
  // One function returning VT_BSTR, named Name, that carries the invkind and funckind bytes under
  // test and ends with a zero count.
  w.u16(1), w.i32(2), w.u8(k.invkind), w.u8(k.funckind), w.u16(0), w.u16(VT_BSTR);
  w.text("Name"), w.text(""), w.u16(0);
  return std::string(bytes.begin(), bytes.begin() + static_cast<long>(w.size()));
}

}  // namespace

// SYSKIND runs 0 to 3, VARKIND 0 to 3 and FUNCKIND 0 to 4. INVOKEKIND is one flag of 1, 2, 4 or 8,
// so 3 (two flags) and 0 (none) are both refused.
TEST(LoadTypeLib, RefusesKindsOutsideTheirEnumerations) {
  struct Case {
    const char* what;
    Kinds kinds;
    HRESULT hr;
  };
  const Case cases[] = {
      {"valid", {}, S_OK},
      {"SYSKIND 4", {4, VAR_CONST, INVOKE_PROPERTYGET, FUNC_DISPATCH}, TYPE_E_INVDATAREAD},
      {"VARKIND 4", {SYS_WIN32, 4, INVOKE_PROPERTYGET, FUNC_DISPATCH}, TYPE_E_INVDATAREAD},
      {"INVOKEKIND 3", {SYS_WIN32, VAR_CONST, 3, FUNC_DISPATCH}, TYPE_E_INVDATAREAD},
      {"INVOKEKIND 0", {SYS_WIN32, VAR_CONST, 0, FUNC_DISPATCH}, TYPE_E_INVDATAREAD},
      {"FUNCKIND 5", {SYS_WIN32, VAR_CONST, INVOKE_PROPERTYGET, 5}, TYPE_E_INVDATAREAD},
      {"FUNCKIND 255", {SYS_WIN32, VAR_CONST, INVOKE_PROPERTYGET, 255}, TYPE_E_INVDATAREAD},
  };
  for (const Case& c : cases) {
    std::string path = (probix::testing::temp_dir() / "kinds.tlb").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // LoadTypeLib opens it.
    std::ofstream(path, std::ios::binary) << library_image(c.kinds);
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadTypeLib(probix::ansi_to_utf16(path).c_str(), &lib), c.hr) << c.what;
    // Only a library that loaded is inspected and released.
    if (!lib) continue;
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    lib->ReleaseTLibAttr(attr);
    lib->Release();
  }
}

// Lengths are in bytes, so an odd length ends halfway through a unit. For a length of 3, units 0
// and 1 hold the bytes and unit 2 is the NUL, and the copy has 2 units. For a length of 1, unit 1
// is the NUL and the copy has 1 unit.
TEST(Bstr, AnOddByteCountStillEndsInAWholeNul) {
  for (UINT length : {1u, 3u, 5u}) {
    BSTR b = SysAllocStringByteLen("abcde", length);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), length);
    EXPECT_EQ(b[length / 2 + 1], 0) << length;  // read within the block: ASan would say otherwise
    BSTR copy = SysAllocString(b);              // runs to that NUL
    EXPECT_EQ(SysStringLen(copy), length / 2 + 1) << length;
    SysFreeString(copy);
    SysFreeString(b);
  }
}

// Runs one line of the conversion case table through whichever OLE runtime the program is linked
// with, and prints the answer as one line. The same source is compiled against our platform on
// Linux and against the real runtime with mingw-w64, so the two outputs compare line by line.
//
// A case line is an operation and its arguments, separated by tabs:
//   change SOURCE TARGET [ALPHABOOL]  VariantChangeType into a fresh destination
//   copy SOURCE                       VariantCopy into a fresh destination
//   clear SOURCE                      VariantClear
//   bytelen HEX                       SysAllocStringByteLen of the bytes given
//   guid TEXT|NULL                    CLSIDFromString, printed back through StringFromGUID2
// A SOURCE is EMPTY, NULL, BSTRNULL, VT:n (a bare type number), TYPE:value (I1, UI1, I2, UI2, I4,
// UI4, I8, UI8, INT, UINT, ERROR, BOOL, R4, R8, DATE, CY, BSTR), &TYPE:value (by reference) or
// &VARIANT:SOURCE. Reals are decimal or #hex bits; currency amounts are decimal with at most four
// places; texts take \t, \\ and \uXXXX escapes.
#ifndef PROBIX_TESTS_CONVERSIONS_CASE_RUNNER_H
#define PROBIX_TESTS_CONVERSIONS_CASE_RUNNER_H

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace conversions {

using Text = std::basic_string<OLECHAR>;

// Splits at every tab and keeps empty fields: "a\t\tb" gives "a", "", "b". A line without tabs
// gives one field, so f[0] always exists, which run_case relies on.
inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Any character that is not a hex digit counts as 0.
inline unsigned hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

// The table is UTF-8 with escapes; the runtime wants UTF-16.
inline Text decode_text(const std::string& s) {
  Text out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 1 < s.size()) {
      char e = s[i + 1];
      if (e == 't') {
        out.push_back(static_cast<OLECHAR>('\t'));
        i += 2;
      } else if (e == 'u' && i + 5 < s.size()) {
        unsigned v = 0;
        for (size_t k = 2; k < 6; ++k) v = v * 16 + hex_digit(s[i + k]);
        out.push_back(static_cast<OLECHAR>(v));
        i += 6;
      } else {
        out.push_back(static_cast<OLECHAR>(e));
        i += 2;
      }
      continue;
    }
    out.push_back(static_cast<OLECHAR>(c));  // the table's texts are ASCII apart from escapes
    ++i;
  }
  return out;
}

inline std::string encode_text(const OLECHAR* text, size_t length) {
  std::string out;
  char buffer[8];
  for (size_t i = 0; i < length; ++i) {
    unsigned c = static_cast<unsigned>(text[i]) & 0xFFFF;
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
      out += buffer;
    }
  }
  return out;
}

// Gives the runtime's codes by name so both builds print the same words; any other code prints as
// eight hex digits.
inline std::string hresult_text(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x00000000u:
      return "S_OK";
    case 0x80020005u:
      return "DISP_E_TYPEMISMATCH";
    case 0x8002000Au:
      return "DISP_E_OVERFLOW";
    case 0x80020008u:
      return "DISP_E_BADVARTYPE";
    case 0x80070057u:
      return "E_INVALIDARG";
    case 0x8007000Eu:
      return "E_OUTOFMEMORY";
    case 0x800401F3u:
      return "CO_E_CLASSSTRING";
    case 0x80004001u:
      return "E_NOTIMPL";
    case 0x80004003u:
      return "E_POINTER";
    default: {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "0x%08" PRIX32, static_cast<uint32_t>(hr));
      return buffer;
    }
  }
}

// NaN is caught by d != d and zero is spelled out with its sign. Other values use %g with the
// significant digits the caller asks for.
inline std::string real_text(double d, int digits) {
  if (d != d) return "nan";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, d);
  return buffer;
}

// Owns every variant, payload and text a case builds, and frees the texts afterwards.
class Arena {
 public:
  ~Arena() {
    for (BSTR b : texts_) SysFreeString(b);
  }
  // A deque keeps earlier elements in place as new ones are added, so pointers already handed out,
  // including an inner variant referenced by an outer one, stay valid.
  VARIANT* variant() {
    variants_.emplace_back();
    VariantInit(&variants_.back());
    return &variants_.back();
  }
  BSTR text(const Text& t) {
    texts_.push_back(SysAllocStringLen(t.data(), static_cast<UINT>(t.size())));
    return texts_.back();
  }
  // Each payload is one 8-byte, 8-aligned slot, as large as the largest by-reference value stored
  // (I8, UI8, R8, DATE, CY).
  void* payload() {
    payloads_.emplace_back();
    return &payloads_.back();
  }

 private:
  std::deque<VARIANT> variants_;
  std::deque<uint64_t> payloads_;
  // The destructor frees only these texts; the variants are never cleared, so handing one to
  // VariantClear would free a text twice (see run_clear).
  std::vector<BSTR> texts_;
};

struct TypeName {
  const char* name;
  VARTYPE vt;
};

// Serves both directions: name to type in type_of and type to name in type_name. VARIANT is only
// accepted in the &VARIANT: form.
inline const TypeName kTypes[] = {
    {"EMPTY", VT_EMPTY}, {"NULL", VT_NULL}, {"I2", VT_I2},           {"I4", VT_I4},
    {"R4", VT_R4},       {"R8", VT_R8},     {"DATE", VT_DATE},       {"BSTR", VT_BSTR},
    {"ERROR", VT_ERROR}, {"BOOL", VT_BOOL}, {"I1", VT_I1},           {"UI1", VT_UI1},
    {"UI2", VT_UI2},     {"UI4", VT_UI4},   {"I8", VT_I8},           {"UI8", VT_UI8},
    {"INT", VT_INT},     {"UINT", VT_UINT}, {"VARIANT", VT_VARIANT}, {"CY", VT_CY},
};

// An exact, case-sensitive match; vt is left untouched when the name is unknown.
inline bool type_of(const std::string& name, VARTYPE& vt) {
  for (const TypeName& t : kTypes) {
    if (name == t.name) {
      vt = t.vt;
      return true;
    }
  }
  return false;
}

// Types without a name print as VT:n, and by-reference types get a & prefix: VT_I4 | VT_BYREF
// gives "&I4".
inline std::string type_name(VARTYPE vt) {
  std::string prefix = (vt & VT_BYREF) ? "&" : "";
  for (const TypeName& t : kTypes) {
    if (t.vt == (vt & ~VT_BYREF)) return prefix + t.name;
  }
  return prefix + "VT:" + std::to_string(vt & ~VT_BYREF);
}

// "#" followed by hex gives an exact bit pattern: "#3FF0000000000000" is 1.0. Since the end
// pointer is ignored, unparsable text reads as 0.
inline double real_value(const std::string& s) {
  if (!s.empty() && s[0] == '#') {
    uint64_t bits = std::strtoull(s.c_str() + 1, nullptr, 16);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  if (s == "-0") return -0.0;
  return std::strtod(s.c_str(), nullptr);
}

// A currency amount from its decimal text, exactly: "-1.5" is -15000 ten-thousandths.
inline int64_t currency_value(const std::string& s) {
  bool negative = !s.empty() && s[0] == '-';
  std::string digits = s.substr(negative ? 1 : 0);
  size_t point = digits.find('.');
  std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  // Pads or cuts the fraction to four places: "2.75" gives "7500", so the magnitude is 2 * 10000 +
  // 7500 = 27500.
  fraction.resize(4, '0');
  uint64_t magnitude = std::strtoull(digits.substr(0, point).c_str(), nullptr, 10) * 10000 +
                       std::strtoull(fraction.c_str(), nullptr, 10);
  // The negation is done in unsigned arithmetic and then cast back.
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

// Prints four places: -15000 gives "-1.5000". The unsigned negation also covers the most negative
// amount.
inline std::string currency_text(int64_t amount) {
  uint64_t magnitude = static_cast<uint64_t>(amount);
  if (amount < 0) magnitude = 0 - magnitude;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%" PRIu64 ".%04" PRIu64, amount < 0 ? "-" : "",
                magnitude / 10000, magnitude % 10000);
  return buffer;
}

// Fills the payload of a value of type vt from its text; false when that text is malformed.
inline bool store(VARTYPE vt, const std::string& value, void* at, Arena& arena) {
  switch (vt) {
    case VT_I1: {
      auto x = static_cast<signed char>(std::strtoll(value.c_str(), nullptr, 10));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_UI1: {
      auto x = static_cast<unsigned char>(std::strtoull(value.c_str(), nullptr, 10));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_I2:
    case VT_BOOL: {
      auto x = static_cast<int16_t>(std::strtoll(value.c_str(), nullptr, 10));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_UI2: {
      auto x = static_cast<uint16_t>(std::strtoull(value.c_str(), nullptr, 10));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_I4:
    case VT_INT: {
      auto x = static_cast<int32_t>(std::strtoll(value.c_str(), nullptr, 10));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    // Base 0 lets these take hex such as 0x80020005 as well as decimal.
    case VT_ERROR:
    case VT_UI4:
    case VT_UINT: {
      auto x = static_cast<uint32_t>(std::strtoull(value.c_str(), nullptr, 0));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_I8: {
      auto x = static_cast<int64_t>(std::strtoll(value.c_str(), nullptr, 10));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_UI8: {
      auto x = static_cast<uint64_t>(std::strtoull(value.c_str(), nullptr, 10));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_R4: {
      auto x = static_cast<float>(real_value(value));
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_R8:
    case VT_DATE: {
      double x = real_value(value);
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    case VT_CY: {
      int64_t x = currency_value(value);
      std::memcpy(at, &x, sizeof x);
      return true;
    }
    // Only the pointer is stored; the arena owns the text and frees it.
    case VT_BSTR: {
      BSTR b = arena.text(decode_text(value));
      std::memcpy(at, &b, sizeof b);
      return true;
    }
    default:
      return false;
  }
}

inline VARIANT* build(const std::string& form, Arena& arena) {
  VARIANT* v = arena.variant();
  if (form == "EMPTY") return v;
  if (form == "NULL") {
    v->vt = VT_NULL;
    return v;
  }
  if (form == "BSTRNULL") {
    v->vt = VT_BSTR;
    v->bstrVal = nullptr;
    return v;
  }
  // A bare type number leaves the payload zero, for types that kTypes does not name.
  if (form.rfind("VT:", 0) == 0) {
    v->vt = static_cast<VARTYPE>(std::strtoul(form.c_str() + 3, nullptr, 10));
    return v;
  }
  bool byref = !form.empty() && form[0] == '&';
  std::string rest = byref ? form.substr(1) : form;
  size_t colon = rest.find(':');
  if (colon == std::string::npos) return nullptr;
  VARTYPE vt;
  if (!type_of(rest.substr(0, colon), vt)) return nullptr;
  std::string value = rest.substr(colon + 1);
  // "&VARIANT:I4:5" yields a VT_VARIANT | VT_BYREF variant that points at an I4 variant built in
  // the same arena; the plain VARIANT: form is refused.
  if (vt == VT_VARIANT) {
    if (!byref) return nullptr;
    VARIANT* inner = build(value, arena);
    if (!inner) return nullptr;
    v->vt = VT_VARIANT | VT_BYREF;
    v->byref = inner;
    return v;
  }
  if (byref) {
    void* at = arena.payload();
    if (!store(vt, value, at, arena)) return nullptr;
    v->vt = vt | VT_BYREF;
    v->byref = at;
    return v;
  }
  // llVal starts the union every member overlays, so writing through it fills whichever member vt
  // names.
  if (!store(vt, value, &v->llVal, arena)) return nullptr;
  v->vt = vt;
  return v;
}

// A variant's type and value as the answer prints them.
inline std::string describe(const VARIANT& v) {
  std::string name = type_name(v.vt);
  // By-reference values print only their type, not what they point to.
  if (v.vt & VT_BYREF) return name;
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return name;
    case VT_I1:
      // The cast through signed char makes the output the same whether or not char is signed.
      return name + " " + std::to_string(static_cast<int>(static_cast<signed char>(v.cVal)));
    case VT_UI1:
      return name + " " + std::to_string(v.bVal);
    case VT_I2:
    case VT_BOOL:
      return name + " " + std::to_string(v.iVal);
    case VT_UI2:
      return name + " " + std::to_string(v.uiVal);
    case VT_I4:
    case VT_INT:
      return name + " " + std::to_string(v.lVal);
    case VT_UI4:
    case VT_UINT:
    case VT_ERROR:
      return name + " " + std::to_string(v.ulVal);
    case VT_I8:
      return name + " " + std::to_string(v.llVal);
    case VT_UI8:
      return name + " " + std::to_string(v.ullVal);
    case VT_R4:
      // 9 significant digits for a float and 17 for a double are enough to tell any two values
      // apart.
      return name + " " + real_text(v.fltVal, 9);
    case VT_R8:
    case VT_DATE:
      return name + " " + real_text(v.dblVal, 17);
    case VT_CY:
      return name + " " + currency_text(v.cyVal.int64);
    case VT_BSTR:
      if (!v.bstrVal) return name + " null";
      return name + " \"" + encode_text(v.bstrVal, SysStringLen(v.bstrVal)) + "\"";
    default:
      return name;
  }
}

// A failed conversion should leave the destination alone; starting from this recognisable I4, any
// change shows in the answer.
inline VARIANT sentinel() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 12345;
  return v;
}

inline std::string run_change(const std::vector<std::string>& f) {
  Arena arena;
  // f.size() > 2 makes sure the target field exists before f[2] is read.
  VARIANT* source = f.size() > 2 ? build(f[1], arena) : nullptr;
  VARTYPE target;
  if (!source || !type_of(f[2], target)) return "bad case";
  USHORT flags = f.size() > 3 && f[3] == "ALPHABOOL" ? VARIANT_ALPHABOOL : 0;
  VARIANT out = sentinel();
  HRESULT hr = VariantChangeType(&out, source, flags, target);
  std::string answer = hresult_text(hr);
  if (SUCCEEDED(hr)) {
    answer += " " + describe(out);
  } else if (out.vt != VT_I4 || out.lVal != 12345) {
    answer += " destination " + describe(out);
  }
  // Frees whatever the conversion allocated in out; the source texts are left to the arena.
  VariantClear(&out);
  return answer;
}

inline std::string run_copy(const std::vector<std::string>& f) {
  Arena arena;
  VARIANT* source = f.size() > 1 ? build(f[1], arena) : nullptr;
  if (!source) return "bad case";
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantCopy(&out, source);
  std::string answer = hresult_text(hr);
  if (SUCCEEDED(hr)) answer += " " + describe(out);
  VariantClear(&out);
  return answer;
}

inline std::string run_clear(const std::vector<std::string>& f) {
  Arena arena;
  VARIANT* source = f.size() > 1 ? build(f[1], arena) : nullptr;
  if (!source) return "bad case";
  // The arena frees the texts, so clear a copy whose text is its own.
  VARIANT v = *source;
  if (v.vt == VT_BSTR && v.bstrVal)
    v.bstrVal = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
  HRESULT hr = VariantClear(&v);
  // Prints the state that VariantClear left in v.
  return hresult_text(hr) + " " + describe(v);
}

inline std::string run_bytelen(const std::vector<std::string>& f) {
  // Digits pair into bytes, so "616200" gives a, b and a zero byte; an odd digit count is refused.
  if (f.size() < 2 || f[1].size() % 2) return "bad case";
  std::string bytes;
  for (size_t i = 0; i < f[1].size(); i += 2) {
    bytes.push_back(static_cast<char>(hex_digit(f[1][i]) * 16 + hex_digit(f[1][i + 1])));
  }
  BSTR b = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!b) return "null";
  UINT chars = SysStringLen(b);
  // Every whole character up to and including the first NUL at or after the length.
  size_t shown = chars;
  while (b[shown] != 0) ++shown;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "chars %u bytes %u text ", chars, SysStringByteLen(b));
  // SysAllocString copies up to the first NUL, so its length shows where that NUL falls.
  BSTR again = SysAllocString(b);
  std::string answer =
      buffer + encode_text(b, shown + 1) + " copy " + std::to_string(SysStringLen(again));
  SysFreeString(again);
  SysFreeString(b);
  return answer;
}

inline std::string run_guid(const std::vector<std::string>& f) {
  if (f.size() < 2) return "bad case";
  Text text = decode_text(f[1]);
  CLSID clsid;
  // The CLSID starts from a fixed byte pattern rather than indeterminate memory.
  std::memset(&clsid, 0xCC, sizeof clsid);
  // The literal field NULL passes a null pointer instead of text.
  HRESULT hr = CLSIDFromString(f[1] == "NULL" ? nullptr : text.c_str(), &clsid);
  std::string answer = hresult_text(hr);
  if (SUCCEEDED(hr)) {
    OLECHAR printed[64];
    int n = StringFromGUID2(clsid, printed, 64);
    // n counts the NUL, so n - 1 characters are printed; a zero return prints nothing.
    answer += " " + encode_text(printed, n > 0 ? static_cast<size_t>(n - 1) : 0);
  }
  return answer;
}

// The answer for one case line.
inline std::string run_case(const std::string& line) {
  std::vector<std::string> f = split_tabs(line);
  if (f[0] == "change") return run_change(f);
  if (f[0] == "copy") return run_copy(f);
  if (f[0] == "clear") return run_clear(f);
  if (f[0] == "bytelen") return run_bytelen(f);
  if (f[0] == "guid") return run_guid(f);
  return "bad case";
}

// Lines that are empty or start with # are not cases.
inline bool is_case(const std::string& line) {
  return !line.empty() && line[0] != '#';
}

// The output line for a case: the case itself, then its answer.
inline std::string answer_line(const std::string& line) {
  // Each output line repeats its case, so the outputs of the two runtimes can be compared line by
  // line.
  return line + "\t=>\t" + run_case(line);
}

}  // namespace conversions

#endif

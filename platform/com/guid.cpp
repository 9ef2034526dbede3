// Interface identifiers of the standard interfaces, and the text form of GUIDs.
#include <cstdlib>
#include <cstring>

#include "olectl.h"
#include "probix/ascii.h"

extern "C" {

const IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IPropertyNotifySink = {
    0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // The buffer must hold 38 characters plus the terminator, so a cchMax of 38 returns 0 and writes
  // nothing. On success the returned count includes the terminator, so it is 39.
  if (!lpsz || cchMax < 39) return 0;
  OLECHAR* out = lpsz;
  *out++ = u'{';
  out = probix::write_hex(out, rguid.Data1, 8);
  *out++ = u'-';
  out = probix::write_hex(out, rguid.Data2, 4);
  *out++ = u'-';
  out = probix::write_hex(out, rguid.Data3, 4);
  *out++ = u'-';
  out = probix::write_hex(out, rguid.Data4[0], 2);
  out = probix::write_hex(out, rguid.Data4[1], 2);
  *out++ = u'-';
  // The last six Data4 bytes form the unbroken 12-digit group; the first two bytes came before the
  // fourth dash.
  for (int i = 2; i < 8; ++i) out = probix::write_hex(out, rguid.Data4[i], 2);
  *out++ = u'}';
  *out++ = 0;
  return static_cast<int>(out - lpsz);
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {  // no text names the null class id
    *pclsid = GUID{};
    return S_OK;
  }
  // Exactly "{8-4-4-4-12}" with hexadecimal digits in either case.
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // The 32 digit values are collected in text order. n ends at 32 because the shape has exactly 32
  // X positions.
  unsigned char nibbles[32];
  int n = 0;
  for (int i = 0; i < 38; ++i) {
    char16_t c = lpsz[i];
    // Braces and dashes must match exactly. A shorter string reaches its terminator, which equals
    // none of them.
    if (kShape[i] != 'X') {
      if (c != static_cast<char16_t>(kShape[i])) return CO_E_CLASSSTRING;
      continue;
    }
    const int value = probix::hex_digit_value(c);
    if (value < 0) return CO_E_CLASSSTRING;
    nibbles[n++] = static_cast<unsigned char>(value);
  }
  // Any character after the closing brace, even a space, makes the whole text invalid.
  if (lpsz[38] != 0) return CO_E_CLASSSTRING;
  auto take = [&](int from, int digits) {
    unsigned long value = 0;
    // Digits are folded in most significant first, so nibbles 1, 2, 3, 4 give 0x1234.
    for (int d = 0; d < digits; ++d) value = (value << 4) | nibbles[from + d];
    return value;
  };
  GUID guid;
  guid.Data1 = static_cast<DWORD>(take(0, 8));
  guid.Data2 = static_cast<WORD>(take(8, 4));
  guid.Data3 = static_cast<WORD>(take(12, 4));
  // Byte i of Data4 comes from nibbles 16+2i and 17+2i, so the dash between the fourth and fifth
  // groups leaves no gap in the numbering.
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(take(16 + 2 * i, 2));
  *pclsid = guid;
  return S_OK;
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, IID* lpiid) {
  HRESULT hr = CLSIDFromString(lpsz, lpiid);
  // Only the malformed-text code is renamed. S_OK (including the null-text case that yields the
  // null identifier) passes through, and so does E_INVALIDARG for a null output pointer.
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
  // A request for zero bytes is raised to one byte, so a successful call never returns null.
  // Blocks go back through CoTaskMemFree, which hands them to std::free.
  return std::malloc(cb ? cb : 1);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
  std::free(pv);
}

}  // extern "C"

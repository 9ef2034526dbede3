// VariantChangeType, VariantCopy and VariantClear over arbitrary source variants: every type
// number, plain or by reference, a reference to a variant holding either, texts of any byte length
// (odd ones too), into every target type with any flags.
//
// Input: u16 source type, u16 inner type (for a reference to a variant), u16 target type, u16
// flags, then the payload: the value's bytes, or for a text its bytes as they are.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "oleauto.h"

namespace {

std::uint16_t take16(const std::uint8_t*& data, std::size_t& size) {
  std::uint16_t v = 0;
  if (size >= 2) {
    std::memcpy(&v, data, 2);
    data += 2, size -= 2;
  }
  return v;
}

// Fills v as type vt from the payload; `storage` holds what a reference points at.
void fill(VARIANT& v, VARTYPE vt, const std::uint8_t* data, std::size_t size,
          unsigned char (&storage)[16], BSTR& text) {
  VariantInit(&v);
  v.vt = vt;
  std::memset(storage, 0, sizeof storage);
  if ((vt & VT_TYPEMASK) == VT_BSTR) {
    text = SysAllocStringByteLen(reinterpret_cast<const char*>(data), static_cast<UINT>(size));
    std::memcpy(storage, &text, sizeof text);
  } else {
    std::memcpy(storage, data, size < sizeof storage ? size : sizeof storage);
  }
  if (vt & VT_BYREF) {
    v.byref = storage;
  } else {
    std::memcpy(&v.llVal, storage, sizeof v.llVal);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VARTYPE source_vt = take16(data, size);
  VARTYPE inner_vt = take16(data, size);
  VARTYPE target = take16(data, size);
  USHORT flags = take16(data, size);
  // Objects and arrays would be pointers we do not own: keep them out of the sources.
  auto is_pointer = [](VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    return (vt & VT_ARRAY) || base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_DECIMAL ||
           base == VT_VARIANT || base >= VT_PTR;
  };
  unsigned char outer_storage[16], inner_storage[16];
  BSTR outer_text = nullptr, inner_text = nullptr;
  VARIANT source, inner;
  VariantInit(&inner);
  if ((source_vt & VT_TYPEMASK) == VT_VARIANT && (source_vt & VT_BYREF)) {
    if (is_pointer(inner_vt) && (inner_vt & VT_TYPEMASK) != VT_VARIANT) return 0;
    if ((inner_vt & VT_TYPEMASK) == VT_VARIANT && (inner_vt & VT_BYREF)) {
      inner_vt = VT_VARIANT | VT_BYREF;  // a reference to a reference: refused, never followed
    } else if (is_pointer(inner_vt)) {
      return 0;
    }
    fill(inner, inner_vt, data, size, inner_storage, inner_text);
    if (inner_vt == (VT_VARIANT | VT_BYREF)) inner.byref = &inner;
    VariantInit(&source);
    source.vt = VT_VARIANT | VT_BYREF;
    source.pvarVal = &inner;
  } else {
    if (is_pointer(source_vt)) return 0;
    fill(source, source_vt, data, size, outer_storage, outer_text);
  }

  VARIANT out;
  VariantInit(&out);
  if (SUCCEEDED(VariantChangeType(&out, &source, flags, target))) VariantClear(&out);
  if (SUCCEEDED(VariantCopy(&out, &source))) VariantClear(&out);
  // In place, on a copy the runtime owns.
  VARIANT own;
  VariantInit(&own);
  if (SUCCEEDED(VariantCopy(&own, &source))) {
    VariantChangeType(&own, &own, flags, target);
    VariantClear(&own);
  }
  SysFreeString(outer_text);
  SysFreeString(inner_text);
  return 0;
}

// The platform's binary type-library image, and a writer that builds one at compile time.
//
// A module carries its type library as this image in the ELF section kTypeLibrarySection, so that
// LoadTypeLib reads it from the module file without running any of the module's code (as a
// resource is read from a module on the platform the control comes from). A file that holds the
// image alone is a type library file.
//
// Layout, all integers little-endian, texts as a 16-bit byte count and UTF-8 bytes:
//
//   "PXTL", u16 format version (1), u16 0
//   library: guid, u16 major, u16 minor, u32 lcid, u16 syskind, u16 flags, u32 help context,
//            text name, text doc, text help file
//   u16 imports, each: guid, u16 major, u16 minor, text name
//   u16 types, each:
//     u8 typekind, u8 0, u16 type flags, guid, u32 help context, text name, text doc
//     u16 implemented types, each: typeref, i32 impl type flags
//     u16 variables, each: i32 memid, u8 varkind, u8 0, u16 var flags, typedesc,
//                          i32 constant value (0 unless VAR_CONST), text name, text doc
//     u16 functions, each: i32 memid, u8 invkind, u8 funckind, u16 func flags, typedesc result,
//                          text name, text doc, u16 params, each: typedesc, u16 param flags, text
//                          name
//   typedesc: u16 vt, followed by a typeref when vt is VT_USERDEFINED
//   typeref: u16 import index, then u16 type index when the index is kOwnLibrary, else the guid of
//            the imported type
//   guid: u32 Data1, u16 Data2, u16 Data3, 8 bytes Data4
#pragma once

#include <cstddef>
#include <cstdint>

#include "objbase.h"

namespace probix::typelib_format {

inline constexpr char kTypeLibrarySection[] = ".probix_typelib";
inline constexpr unsigned char kMagic[4] = {'P', 'X', 'T', 'L'};
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::uint16_t kOwnLibrary = 0xFFFF;

// Writes an image into `out`, or only counts its bytes when `out` is null, so that one constexpr
// function can first size and then fill a std::array.
class Writer {
 public:
  constexpr explicit Writer(unsigned char* out = nullptr) : out_(out) {}

  constexpr void u8(std::uint8_t value) {
    if (out_) out_[size_] = value;
    ++size_;
  }
  constexpr void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value & 0xFF));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  constexpr void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value & 0xFFFF));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  constexpr void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  constexpr void guid(const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    for (BYTE b : g.Data4) u8(b);
  }
  constexpr void text(const char* s) {
    std::size_t n = 0;
    while (s && s[n]) ++n;
    u16(static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) u8(static_cast<std::uint8_t>(s[i]));
  }
  constexpr void header() {
    for (unsigned char c : kMagic) u8(c);
    u16(kFormatVersion);
    u16(0);
  }
  constexpr void own_typeref(std::uint16_t type_index) {
    u16(kOwnLibrary);
    u16(type_index);
  }
  constexpr void imported_typeref(std::uint16_t import_index, const GUID& type) {
    u16(import_index);
    guid(type);
  }

  constexpr std::size_t size() const { return size_; }

 private:
  unsigned char* out_;
  std::size_t size_ = 0;
};

}  // namespace probix::typelib_format

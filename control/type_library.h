// The type library QXPROBIXLib, built at compile time from the member table, so that the library
// and the dispatch map cannot disagree. The module carries the image in its type-library section.
#pragma once

#include <array>
#include <string_view>

#include "member_table.h"
#include "probix/typelib_format.h"
#include "qxprobix_ctrl.h"

namespace qxprobix::type_library {

// The library's version, under which it is registered and loaded; not the control's version
// (kControlVersionMajor), which its class key and saved properties carry.
inline constexpr WORD kLibraryVersionMajor = 1;
inline constexpr WORD kLibraryVersionMinor = 0;
inline constexpr LCID kLcid = 0x0409;
inline constexpr const char* kName = "QXPROBIXLib";
inline constexpr const char* kDoc = "Torvel Probix OLE Control";
inline constexpr const char* kHelpFile = "QXProbix.hlp";

// The types in library order.
inline constexpr WORD kEnumUnitIndex = 0;
inline constexpr WORD kDispatchIndex = 1;
inline constexpr WORD kEventsIndex = 2;
inline constexpr WORD kClassIndex = 3;

// stdole, imported for IDispatch.
inline constexpr GUID kStdOleId = {
    0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kIDispatchId = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// enumUnit is the library's one enumeration, so the one that members are declared with.
constexpr bool enumerations_declared() {
  for (const MemberInfo& m : kMembers) {
    if (m.enumerated() && std::string_view(m.enumeration.name) != kUnitEnum.name) return false;
  }
  return true;
}
static_assert(enumerations_declared());

// The type a member is declared with: Unit with enumUnit, a method without result as void.
constexpr void member_type(probix::typelib_format::Writer& w, const MemberInfo& m) {
  if (m.enumerated()) {
    w.u16(VT_USERDEFINED);
    w.own_typeref(kEnumUnitIndex);
  } else {
    w.u16(declared_type(m));
  }
}

constexpr int count_declared(MemberKind kind) {
  int n = 0;
  for (DISPID id : kTypeLibraryOrder) n += find_member(id)->kind == kind ? 1 : 0;
  return n;
}

constexpr void write_library(probix::typelib_format::Writer& w) {
  w.header();
  w.guid(kLibraryId);
  w.u16(kLibraryVersionMajor);
  w.u16(kLibraryVersionMinor);
  w.u32(kLcid);
  w.u16(SYS_WIN32);
  w.u16(LIBFLAG_FCONTROL);
  w.u32(0);
  w.text(kName);
  w.text(kDoc);
  w.text(kHelpFile);

  w.u16(1);
  w.guid(kStdOleId);
  w.u16(1);
  w.u16(0);
  w.text("stdole");

  w.u16(4);

  // enumUnit
  w.u8(TKIND_ENUM);
  w.u8(0);
  w.u16(0);
  w.guid(GUID{});
  w.u32(0);
  w.text(kUnitEnum.name);
  w.text(kUnitEnum.doc);
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(kUnitEnum.constants.size()));
  // Constants are numbered from 0x40000000, as type library compilers number them.
  for (std::size_t i = 0; i < kUnitEnum.constants.size(); ++i) {
    const EnumConstant& c = kUnitEnum.constants[i];
    w.i32(static_cast<std::int32_t>(0x40000000 + i));
    w.u8(VAR_CONST);
    w.u8(0);
    w.u16(0);
    w.u16(VT_I4);
    w.i32(c.value);
    w.text(c.name);
    w.text(c.doc);
  }
  w.u16(0);

  // _DQXProbix: the properties as dispatch variables, the rest as dispatch functions, each in
  // declaration order.
  w.u8(TKIND_DISPATCH);
  w.u8(0);
  w.u16(TYPEFLAG_FDISPATCHABLE);
  w.guid(kDispatchId);
  w.u32(0);
  w.text("_DQXProbix");
  w.text("Dispatch interface for Probix Control");
  w.u16(1);
  w.imported_typeref(0, kIDispatchId);
  w.i32(0);
  w.u16(static_cast<std::uint16_t>(count_declared(kProperty)));
  for (DISPID id : kTypeLibraryOrder) {
    const MemberInfo& m = *find_member(id);
    if (m.kind != kProperty) continue;
    w.i32(m.dispid);
    w.u8(VAR_DISPATCH);
    w.u8(0);
    w.u16(m.access == kReadOnly ? VARFLAG_FREADONLY : 0);
    member_type(w, m);
    w.i32(0);
    w.text(m.name);
    w.text("");
  }
  w.u16(static_cast<std::uint16_t>(kMemberCount - count_declared(kProperty)));
  for (DISPID id : kTypeLibraryOrder) {
    const MemberInfo& m = *find_member(id);
    if (m.kind == kProperty) continue;
    const bool indexed = m.kind == kIndexedProperty;
    w.i32(m.dispid);
    w.u8(indexed ? INVOKE_PROPERTYGET : INVOKE_FUNC);
    w.u8(FUNC_DISPATCH);
    w.u16(0);
    member_type(w, m);
    w.text(m.name);
    w.text("");
    w.u16(indexed ? 1 : 0);
    if (indexed) {
      w.u16(kIndexParameterType);
      w.u16(PARAMFLAG_FIN);
      w.text(kIndexParameterName);
    }
  }

  // _DQXProbixEvents: no members.
  w.u8(TKIND_DISPATCH);
  w.u8(0);
  w.u16(TYPEFLAG_FDISPATCHABLE);
  w.guid(kEventsId);
  w.u32(0);
  w.text("_DQXProbixEvents");
  w.text("Event interface for Probix Control");
  w.u16(1);
  w.imported_typeref(0, kIDispatchId);
  w.i32(0);
  w.u16(0);
  w.u16(0);

  // Probix
  w.u8(TKIND_COCLASS);
  w.u8(0);
  w.u16(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
  w.guid(kClassId);
  w.u32(0);
  w.text("Probix");
  w.text(kUserTypeName);
  w.u16(2);
  w.own_typeref(kDispatchIndex);
  w.i32(IMPLTYPEFLAG_FDEFAULT);
  w.own_typeref(kEventsIndex);
  w.i32(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  w.u16(0);
  w.u16(0);
}

constexpr std::size_t image_size() {
  probix::typelib_format::Writer counter;
  write_library(counter);
  return counter.size();
}

constexpr std::array<unsigned char, image_size()> make_image() {
  std::array<unsigned char, image_size()> image{};
  probix::typelib_format::Writer writer(image.data());
  write_library(writer);
  return image;
}

}  // namespace qxprobix::type_library

// The 59 members of _DQXProbix, as data. The dispatch map, the type library (and through it
// `oleauto list`), the Windows module's interface definition and the contract tests all read this
// one table.
#pragma once

#include <span>

#include "oleauto.h"

namespace qxprobix {

// The values of the Unit property.
enum enumUnit : SHORT { uByte = 0, uKBs = 1, uMBs = 2 };

// An enumeration a member is declared with, as the type library shows it.
struct EnumConstant {
  const char* name;
  LONG value;
  const char* doc;
};
struct EnumInfo {
  const char* name;
  const char* doc;
  std::span<const EnumConstant> constants;
};

inline constexpr EnumConstant kUnitConstants[] = {
    {"uByte", uByte, "Byte counts in bytes"},
    {"uKBs", uKBs, "Byte counts in kilobytes of 1024 bytes"},
    {"uMBs", uMBs, "Byte counts in megabytes of 1048576 bytes"},
};
inline constexpr EnumInfo kUnitEnum = {"enumUnit", "Units of the byte counts that Probix reports",
                                       kUnitConstants};

enum class MemberKind : unsigned char { kProperty, kIndexedProperty, kMethod };
enum class Access : unsigned char { kReadWrite, kReadOnly, kCall };

struct MemberInfo {
  DISPID dispid;
  const char* name;
  MemberKind kind;
  VARTYPE type;  // property type, or a method's result (VT_EMPTY: none)
  Access access;
  bool scaled;  // a byte count that passes through unit scaling
  // The enumeration it is declared with, whose values `type` holds; none without constants. (By
  // value: a sanitizing build cannot compare an object's address with null in a constant.)
  EnumInfo enumeration = {};

  constexpr bool enumerated() const { return !enumeration.constants.empty(); }
};

using enum MemberKind;
using enum Access;

// In DISPID order: entry n has DISPID n + 1; AboutBox, last, has DISPID_ABOUTBOX.
inline constexpr MemberInfo kMembers[] = {
    {1, "Unit", kProperty, VT_I2, kReadWrite, false, kUnitEnum},
    {2, "ComputerName", kProperty, VT_BSTR, kReadWrite, false},
    {3, "UserName", kProperty, VT_BSTR, kReadOnly, false},
    {4, "OSMajorVersion", kProperty, VT_I4, kReadOnly, false},
    {5, "OSMinorVersion", kProperty, VT_I4, kReadOnly, false},
    {6, "BuildNumber", kProperty, VT_I4, kReadOnly, false},
    {7, "PhysicalMemory", kProperty, VT_I4, kReadOnly, true},
    {8, "FreePhysicalMemory", kProperty, VT_I4, kReadOnly, true},
    {9, "PageSize", kProperty, VT_I4, kReadOnly, false},
    {10, "VirtualMemory", kProperty, VT_I4, kReadOnly, true},
    {11, "FreeVirtualMemory", kProperty, VT_I4, kReadOnly, true},
    {12, "MemoryLoad", kProperty, VT_I4, kReadOnly, false},
    {13, "ProcessorUsage", kProperty, VT_I4, kReadOnly, false},
    {14, "Threads", kProperty, VT_I4, kReadOnly, false},
    {15, "VirtualMachines", kProperty, VT_I4, kReadOnly, false},
    {16, "DiskCacheSize", kProperty, VT_I4, kReadOnly, true},
    {17, "LockedMemory", kProperty, VT_I4, kReadOnly, true},
    {18, "SwapUsed", kProperty, VT_I4, kReadOnly, true},
    {19, "SwapSize", kProperty, VT_I4, kReadOnly, true},
    {20, "SwapMemory", kProperty, VT_I4, kReadOnly, true},
    {21, "ACOnLine", kProperty, VT_BOOL, kReadOnly, false},
    {22, "BatteryStatus", kProperty, VT_BSTR, kReadOnly, false},
    {23, "BatteryPercent", kProperty, VT_I4, kReadOnly, false},
    {24, "BatteryLifeTime", kProperty, VT_I4, kReadOnly, false},
    {25, "Disk", kProperty, VT_BSTR, kReadWrite, false},
    {26, "DiskSpace", kProperty, VT_I4, kReadOnly, true},
    {27, "DiskFreeSpace", kProperty, VT_I4, kReadOnly, true},
    {28, "Platform", kProperty, VT_BSTR, kReadOnly, false},
    {29, "DiskType", kProperty, VT_BSTR, kReadOnly, false},
    {30, "VolumeName", kProperty, VT_BSTR, kReadOnly, false},
    {31, "DiskMaxFilename", kProperty, VT_I4, kReadOnly, false},
    {32, "DiskFileSystem", kProperty, VT_BSTR, kReadOnly, false},
    {33, "DiskFilenameCase", kProperty, VT_BSTR, kReadOnly, false},
    {34, "DiskUnicodeFilename", kProperty, VT_BOOL, kReadOnly, false},
    {35, "VolumeCompressed", kProperty, VT_BOOL, kReadOnly, false},
    {36, "DiskFileCompression", kProperty, VT_BOOL, kReadOnly, false},
    {37, "VolumeSerialNumber", kProperty, VT_I4, kReadOnly, false},
    {38, "ProcessorType", kProperty, VT_BSTR, kReadOnly, false},
    {39, "SuspendSystem", kMethod, VT_BOOL, kCall, false},
    {40, "ShutdownSystem", kMethod, VT_BOOL, kCall, false},
    {41, "RestartComputer", kMethod, VT_BOOL, kCall, false},
    {42, "Logoff", kMethod, VT_BOOL, kCall, false},
    {43, "Keyboard", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {44, "CDROM", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {45, "DiskDrive", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {46, "Display", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {47, "FDC", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {48, "HDC", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {49, "Modem", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {50, "Monitor", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {51, "Mouse", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {52, "SystemDevice", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {53, "NetworkAdapter", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {54, "Port", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {55, "Multimedia", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {56, "Protocol", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {57, "NetClient", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {58, "PrinterName", kIndexedProperty, VT_BSTR, kReadOnly, false},
    {DISPID_ABOUTBOX, "AboutBox", kMethod, VT_EMPTY, kCall, false},
};
inline constexpr int kMemberCount = sizeof(kMembers) / sizeof(kMembers[0]);
static_assert(kMemberCount == 59);

// The one parameter of the indexed members.
inline constexpr const char* kIndexParameterName = "Index";
inline constexpr VARTYPE kIndexParameterType = VT_I2;

// Declaration order in the type library: the properties ComputerName to DiskFreeSpace, then Unit,
// then Platform to ProcessorType; the methods: the indexed members, the four shutdown actions,
// AboutBox.
// clang-format off
inline constexpr DISPID kTypeLibraryOrder[] = {
    2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 1,  28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 39, 40, 41, 42, DISPID_ABOUTBOX};
// clang-format on
static_assert(sizeof(kTypeLibraryOrder) / sizeof(kTypeLibraryOrder[0]) == 59);

// The type a member is declared with, but for an enumeration: a method without result as void.
constexpr VARTYPE declared_type(const MemberInfo& m) {
  return m.type == VT_EMPTY ? VARTYPE{VT_VOID} : m.type;
}

constexpr const MemberInfo* find_member(DISPID dispid) {
  if (dispid >= 1 && dispid <= 58) return &kMembers[dispid - 1];
  return dispid == DISPID_ABOUTBOX ? &kMembers[58] : nullptr;
}

}  // namespace qxprobix

// The members of Probix1 (_DQXProbix) that the window reads and writes, by DISPID.
#pragma once

#include "oleauto.h"

namespace probix::viewer {

// Pairs a DISPID with the member's name. The window's calls take a whole Member, as in
// Probix1.get_long(m::ProcessorUsage, usage).
struct Member {
  DISPID dispid;
  const char* name;
};

namespace members {
// The window reaches each member only by the number given here. A number that differs from the
// control's dispatch interface reads or writes another member, or the call fails.
inline constexpr Member ComputerName{2, "ComputerName"};
inline constexpr Member OSMajorVersion{4, "OSMajorVersion"};
inline constexpr Member OSMinorVersion{5, "OSMinorVersion"};
inline constexpr Member PhysicalMemory{7, "PhysicalMemory"};
inline constexpr Member FreePhysicalMemory{8, "FreePhysicalMemory"};
inline constexpr Member PageSize{9, "PageSize"};
inline constexpr Member FreeVirtualMemory{11, "FreeVirtualMemory"};
// Read twice on every tick: once for the bar, clamped to 0..101, and once for ProcessorUsage2's
// figure.
inline constexpr Member ProcessorUsage{13, "ProcessorUsage"};
inline constexpr Member SwapUsed{18, "SwapUsed"};
inline constexpr Member SwapSize{19, "SwapSize"};
inline constexpr Member SwapMemory{20, "SwapMemory"};
// Written by put_drive with the current entry's letter and colon, then read back for the Disk
// label.
inline constexpr Member Disk{25, "Disk"};
inline constexpr Member DiskSpace{26, "DiskSpace"};
inline constexpr Member DiskFreeSpace{27, "DiskFreeSpace"};
inline constexpr Member Platform{28, "Platform"};
inline constexpr Member DiskType{29, "DiskType"};
inline constexpr Member VolumeName{30, "VolumeName"};
inline constexpr Member VolumeCompressed{35, "VolumeCompressed"};
inline constexpr Member VolumeSerialNumber{37, "VolumeSerialNumber"};
inline constexpr Member ProcessorType{38, "ProcessorType"};
}  // namespace members

// Holds all twenty members declared above, one entry each, in the same order.
inline constexpr Member kUsedMembers[] = {
    members::ComputerName,       members::OSMajorVersion,     members::OSMinorVersion,
    members::PhysicalMemory,     members::FreePhysicalMemory, members::PageSize,
    members::FreeVirtualMemory,  members::ProcessorUsage,     members::SwapUsed,
    members::SwapSize,           members::SwapMemory,         members::Disk,
    members::DiskSpace,          members::DiskFreeSpace,      members::Platform,
    members::DiskType,           members::VolumeName,         members::VolumeCompressed,
    members::VolumeSerialNumber, members::ProcessorType};

}  // namespace probix::viewer

// The facts the control reports, read here straight from the Windows API, to check what a script
// read through the control. `probix_facts list` prints the readable plain and indexed members of
// the member table as two comma-separated lists; `probix_facts vbscript` writes a VBScript that
// reads them all; `probix_facts ids` prints the class and library ids; `probix_facts check FILE`
// compares the "Name=value" lines of FILE (read with Unit 0, bytes) with its own reads and prints
// each difference.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "member_table.h"
#include "qxprobix_ctrl.h"

namespace {

using namespace qxprobix;

std::map<std::string, std::string> g_expected;                  // exact facts
std::map<std::string, std::pair<long long, long long>> g_near;  // changing facts: value, slack

std::string text_of(long long value) {
  return std::to_string(value);
}

void read_facts() {
  char text[256];
  DWORD size = sizeof text;
  g_expected["ComputerName"] = GetComputerNameA(text, &size) ? text : "";
  size = sizeof text;
  g_expected["UserName"] = GetUserNameA(text, &size) ? text : "";

  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  g_expected["OSMajorVersion"] = text_of(version.dwMajorVersion);
  g_expected["OSMinorVersion"] = text_of(version.dwMinorVersion);
  g_expected["BuildNumber"] = text_of(version.dwBuildNumber & 0xFFFF);
  g_expected["Platform"] = version.dwPlatformId == VER_PLATFORM_WIN32_NT ? "Windows NT" : "?";

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  g_expected["PageSize"] = text_of(info.dwPageSize);
  g_expected["ProcessorType"] = info.dwProcessorType == PROCESSOR_INTEL_PENTIUM ? "Pentium"
                                : info.dwProcessorType == PROCESSOR_INTEL_486   ? "80486"
                                : info.dwProcessorType == PROCESSOR_INTEL_386   ? "80386"
                                                                                : "Unknown";

  // The extended record, not the one the control uses: the same figures from a second call.
  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof memory;
  GlobalMemoryStatusEx(&memory);
  const auto clamp = [](ULONGLONG v) {
    return static_cast<long long>(static_cast<LONG>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v));
  };
  g_expected["PhysicalMemory"] = text_of(clamp(memory.ullTotalPhys));
  g_expected["VirtualMemory"] = text_of(clamp(memory.ullTotalPageFile));
  g_expected["PhysicalMemory@2"] = text_of(clamp(memory.ullTotalPhys >> 20));
  g_near["FreePhysicalMemory"] = {clamp(memory.ullAvailPhys), 256ll << 20};
  g_near["FreeVirtualMemory"] = {clamp(memory.ullAvailPageFile), 256ll << 20};
  g_near["MemoryLoad"] = {memory.dwMemoryLoad, 10};

  // The Windows 95 statistics: the same key read here; absent on Windows NT, where all read 0.
  HKEY stats;
  const bool have_stats =
      RegOpenKeyExA(HKEY_DYN_DATA, "PerfStats\\StatData", 0, KEY_READ, &stats) == ERROR_SUCCESS;
  if (have_stats) RegCloseKey(stats);
  for (const char* name : {"ProcessorUsage", "Threads", "VirtualMachines", "DiskCacheSize",
                           "LockedMemory", "SwapUsed", "SwapSize", "SwapMemory"}) {
    if (have_stats) {
      g_near[name] = {0, 1ll << 40};
    } else {
      g_expected[name] = "0";
    }
  }

  SYSTEM_POWER_STATUS power;
  GetSystemPowerStatus(&power);
  g_expected["ACOnLine"] = power.ACLineStatus != 0 ? "true" : "false";
  g_expected["BatteryStatus"] = power.BatteryFlag == 1     ? "High"
                                : power.BatteryFlag == 2   ? "Low"
                                : power.BatteryFlag == 4   ? "Critical"
                                : power.BatteryFlag == 8   ? "Charging"
                                : power.BatteryFlag == 128 ? "No system battery"
                                                           : "Unknown status";
  g_expected["BatteryPercent"] = text_of(power.BatteryLifePercent);
  g_expected["BatteryLifeTime"] = text_of(static_cast<LONG>(power.BatteryLifeTime));

  // Drive C:, the one a new control reports on.
  g_expected["Unit"] = "0";
  g_expected["Disk"] = "C:";
  ULARGE_INTEGER available, total, free;
  GetDiskFreeSpaceExA("C:\\", &available, &total, &free);
  g_near["DiskSpace"] = {clamp(total.QuadPart), 64ll << 20};
  g_near["DiskFreeSpace"] = {clamp(free.QuadPart), 256ll << 20};
  const UINT type = GetDriveTypeA("C:\\");
  g_expected["DiskType"] = type == DRIVE_FIXED ? "Fixed" : type == DRIVE_REMOTE ? "Remote" : "?";
  char label[MAX_PATH + 1] = "", file_system[MAX_PATH + 1] = "";
  DWORD serial = 0, max_name = 0, flags = 0;
  GetVolumeInformationA("C:\\", label, sizeof label, &serial, &max_name, &flags, file_system,
                        sizeof file_system);
  g_expected["VolumeName"] = label;
  g_expected["VolumeSerialNumber"] = text_of(static_cast<LONG>(serial));
  g_expected["DiskMaxFilename"] = text_of(max_name);
  g_expected["DiskFileSystem"] = file_system;
  g_expected["DiskFilenameCase"] = flags & FS_CASE_SENSITIVE      ? "Case-sensitive"
                                   : flags & FS_CASE_IS_PRESERVED ? "Preserved"
                                                                  : "No-case";
  g_expected["DiskUnicodeFilename"] = flags & FS_UNICODE_STORED_ON_DISK ? "true" : "false";
  g_expected["VolumeCompressed"] = flags & FS_VOL_IS_COMPRESSED ? "true" : "false";
  g_expected["DiskFileCompression"] = flags & FS_FILE_COMPRESSION ? "true" : "false";

  // Devices come from HKEY_LOCAL_MACHINE\Enum, which Windows NT does not have.
  HKEY devices;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_READ, &devices) == ERROR_SUCCESS) {
    RegCloseKey(devices);
  } else {
    for (const MemberInfo& m : kMembers) {
      if (m.kind == kIndexedProperty) g_expected[m.name] = "";
    }
  }
  DWORD needed = 0, count = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &count);
  std::string printer;
  if (needed > 0) {
    std::string block(needed, '\0');
    if (EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, reinterpret_cast<BYTE*>(block.data()), needed,
                      &needed, &count) &&
        count > 0) {
      printer = reinterpret_cast<PRINTER_INFO_5A*>(block.data())->pPrinterName;
    }
  }
  g_expected["PrinterName"] = printer;
}

// Scripts print Booleans as True/False (VBScript) or true/false (JScript).
std::string normal(std::string value) {
  if (value == "True") return "true";
  if (value == "False") return "false";
  return value;
}

int check(const char* path) {
  read_facts();
  std::ifstream in(path);
  std::map<std::string, std::string> got;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq != std::string::npos) got[line.substr(0, eq)] = normal(line.substr(eq + 1));
  }
  int failures = 0;
  int checked = 0;
  for (const MemberInfo& m : kMembers) {
    if (m.kind == kMethod) continue;
    const auto it = got.find(m.name);
    if (it == got.end()) {
      std::printf("FAIL %s: not read\n", m.name);
      ++failures;
      continue;
    }
    ++checked;
    if (const auto loose = g_near.find(m.name); loose != g_near.end()) {
      const long long value = std::atoll(it->second.c_str());
      if (std::llabs(value - loose->second.first) > loose->second.second) {
        std::printf("FAIL %s: %s, expected %lld within %lld\n", m.name, it->second.c_str(),
                    loose->second.first, loose->second.second);
        ++failures;
      }
    } else if (const auto exact = g_expected.find(m.name); exact == g_expected.end()) {
      std::printf("FAIL %s: no independent read\n", m.name);
      ++failures;
    } else if (exact->second != it->second) {
      std::printf("FAIL %s: '%s', expected '%s'\n", m.name, it->second.c_str(),
                  exact->second.c_str());
      ++failures;
    }
  }
  if (got["PhysicalMemory@2"] != g_expected["PhysicalMemory@2"]) {
    std::printf("FAIL PhysicalMemory in megabytes: '%s', expected '%s'\n",
                got["PhysicalMemory@2"].c_str(), g_expected["PhysicalMemory@2"].c_str());
    ++failures;
  }
  std::printf("%d members checked, %d failures\n", checked, failures);
  return failures == 0 && checked > 0 ? 0 : 1;
}

// VBScript in Wine has no Eval: the script that reads every member is written out in full.
void vbscript() {
  std::printf(
      "' Reads every readable member and prints Name=value, then done.\n"
      "Set p = CreateObject(\"QXPROBIX.Probix\")\nWScript.Echo \"created\"\n");
  for (const MemberInfo& m : kMembers) {
    if (m.kind == kProperty) std::printf("WScript.Echo \"%s=\" & CStr(p.%s)\n", m.name, m.name);
    if (m.kind == kIndexedProperty) {
      std::printf("WScript.Echo \"%s=\" & CStr(p.%s(0))\n", m.name, m.name);
    }
  }
  std::printf(
      "p.Unit = 2\nWScript.Echo \"PhysicalMemory@2=\" & CStr(p.PhysicalMemory)\n"
      "WScript.Echo \"done\"\n");
}

std::string guid_text(const GUID& guid) {
  OLECHAR wide[39];
  StringFromGUID2(guid, wide, 39);
  std::string text;
  for (const OLECHAR* c = wide; *c; ++c) text += static_cast<char>(*c);
  return text;
}

void list() {
  const char* separator = "";
  for (const MemberInfo& m : kMembers) {
    if (m.kind != kProperty) continue;
    std::printf("%s%s", separator, m.name);
    separator = ",";
  }
  std::printf("\n");
  separator = "";
  for (const MemberInfo& m : kMembers) {
    if (m.kind != kIndexedProperty) continue;
    std::printf("%s%s", separator, m.name);
    separator = ",";
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "list") {
    list();
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "ids") {
    std::printf("%s %s\n", guid_text(kClassId).c_str(), guid_text(kLibraryId).c_str());
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "vbscript") {
    vbscript();
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "check") return check(argv[2]);
  std::fprintf(stderr, "usage: probix_facts list | check FILE\n");
  return 2;
}

// oleauto's command line: what it asks for, and the usage text that --help prints.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace probix::oleauto {

struct Options {
  std::string prog_id;
  std::optional<std::string> load;
  std::vector<std::pair<std::string, std::string>> sets;
  std::optional<std::string> save;
  std::vector<std::string> command;  // the command word and its arguments
  bool json = false;
  bool help = false;
  bool version = false;
};

// --help's text, also the source of the manual page (docs/packaging.md).
inline constexpr const char* kUsage =
    "Usage: oleauto PROGID [OPTION]... [get NAME [INDEX] | call NAME | list | dump]\n"
    "Create the automation object PROGID through the class registry, initialise it from a\n"
    "saved state or as new, apply the puts in order, save its state if asked, then run one\n"
    "command.\n"
    "\n"
    "  --load FILE        initialise the object from the state saved in FILE\n"
    "  --set NAME=VALUE   put VALUE to the property NAME (repeatable, applied in order)\n"
    "  --save FILE        save the object's state to FILE after the puts\n"
    "  --json             print results as JSON\n"
    "  --help             show this text and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Commands:\n"
    "  get NAME [INDEX]   print the property NAME (of the entry INDEX): texts as they are,\n"
    "                     numbers in decimal, Booleans as -1 or 0\n"
    "  call NAME          call the method NAME\n"
    "  list               list the members from the type library: DISPID, name, type,\n"
    "                     access\n"
    "  dump               print every readable property\n"
    "\n"
    "QXPROBIX.Probix answers byte counts (PhysicalMemory, FreePhysicalMemory, VirtualMemory,\n"
    "FreeVirtualMemory, DiskSpace, DiskFreeSpace, DiskCacheSize, LockedMemory, SwapUsed,\n"
    "SwapSize, SwapMemory) as signed 32-bit numbers in its Unit: 0 bytes (the default),\n"
    "1 kilobytes, 2 megabytes. With Unit 0 a count from 2 GiB reads negative (the count less\n"
    "4294967296) and one of 4 GiB or more reads -1 (too large to tell): on most machines\n"
    "read them with --set Unit=2. The first ProcessorUsage read of a process is the\n"
    "average since the machine started; later reads give the recent load, so a single get\n"
    "reports the average since boot.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the object or a member failed: the member and the HRESULT on standard error\n"
    "  2  a command line or a machine file that cannot be used\n"
    "\n"
    "Environment:\n"
    "  PROBIX_REGISTRY          the user's registry; default\n"
    "                           $XDG_DATA_HOME/probix/registry.db\n"
    "  PROBIX_MACHINE_REGISTRY  the machine's classes; default /var/lib/probix/registry.db\n"
    "  PROBIX_MACHINE           a simulated machine's file, used instead of this machine\n"
    "  PROBIX_DRIVES            a drive map replacing the automatic one, for example\n"
    "                           C:=/;D:=/home\n"
    "\n"
    "Examples:\n"
    "  oleauto QXPROBIX.Probix get ComputerName\n"
    "\n"
    "  oleauto QXPROBIX.Probix --set Unit=2 get PhysicalMemory\n"
    "\n"
    "  oleauto QXPROBIX.Probix --set Disk=C dump --json\n";

// The options of argv; nothing when the command line cannot be understood.
std::optional<Options> parse(int argc, char** argv);

}  // namespace probix::oleauto

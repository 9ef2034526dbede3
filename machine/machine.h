// The machine behind the platform: where every fact comes from and every action goes to.
//
// One Machine serves a process. By default it is the live Linux machine; PROBIX_MACHINE=path
// selects a simulated machine described in JSON, and a test may install any machine in-process.
// The Win32-style operations of the platform are thin: they validate their arguments, ask the
// current machine, and fill the caller's record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/identity/system_facts.h"
#include "machine/memory/memory_figures.h"
#include "machine/outcome.h"
#include "machine/power/power_facts.h"
#include "windows.h"
#include "winspool.h"

namespace probix {

// A key of a registry subtree that the machine supplies itself (HKEY_DYN_DATA and
// HKEY_LOCAL_MACHINE\Enum); these never touch the registry file. Names compare ignoring
// letter case; subkeys and values keep a stable order.
class RegistryNode {
 public:
  virtual ~RegistryNode() = default;
  // False for a key that refuses an open asking for more than read access.
  virtual bool allows_full_access() const = 0;
  virtual size_t subkey_count() const = 0;
  virtual std::string_view subkey_name(size_t index) const = 0;
  virtual const RegistryNode* subkey(size_t index) const = 0;
  virtual const RegistryNode* find_subkey(std::string_view name) const = 0;
  virtual size_t value_count() const = 0;
  virtual std::string_view value_name(size_t index) const = 0;
  // Reads the named value (the empty name is the default value). `bytes` is the caller's buffer,
  // reused from call to call so that a hot read does not allocate.
  virtual bool read_value(std::string_view name, DWORD& type, std::string& bytes) const = 0;
};

// One drive of the drive map: a letter and where it leads.
struct DriveEntry {
  char letter = 0;          // 'A' to 'Z'
  std::string mount_point;  // folder the drive's root stands for; empty for a drive without medium
  UINT type = DRIVE_NO_ROOT_DIR;
  std::string label;   // volume label, may be empty
  std::string source;  // network source of a network drive ("//server/share", "host:/export")
};

// Cluster geometry of a volume. Cluster counts are 64 bits wide so that large volumes are exact.
struct DiskSpace {
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  std::uint64_t free_clusters = 0;
  std::uint64_t total_clusters = 0;
};

struct VolumeInformation {
  std::string label;
  DWORD serial = 0;
  DWORD max_component_length = 0;
  DWORD flags = 0;
  std::string file_system;
};

// A request to end or suspend the user's work.
enum class PowerAction { kSuspend, kPowerOff, kShutdown, kReboot, kLogoff };

struct PrinterEntry {
  std::string name;
  std::string port;
  DWORD attributes = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;

  // Identity. The text getters return false when the name cannot be told.
  virtual bool computer_name(std::string& name) = 0;
  virtual bool user_name(std::string& name) = 0;
  virtual bool set_computer_name(std::string_view name) = 0;
  virtual std::optional<OsVersion> os_version() = 0;  // nullopt when it cannot be told
  virtual ProcessorFacts processor_facts() = 0;

  // Memory; all zeros when the machine cannot tell.
  virtual MemoryFigures memory_figures() = 0;

  // Registry subtrees the machine supplies; null when the machine has none.
  virtual std::shared_ptr<const RegistryNode> dyn_data() = 0;
  virtual std::shared_ptr<const RegistryNode> hardware_tree() = 0;

  // Drives. `drive` is the letter 'A' to 'Z' of an entry of drives().
  virtual std::vector<DriveEntry> drives() = 0;
  virtual Outcome<DiskSpace> disk_space(char drive) = 0;
  virtual UINT drive_type(char drive) = 0;
  // Fills `info`, the caller's, reused from call to call so that a hot read does not allocate.
  virtual Outcome<> volume_information(char drive, VolumeInformation& info) = 0;
  // The process's current drive ('A' to 'Z'; 0 when it has none), and making a drive current:
  // false for a drive without a mapping or without a medium.
  virtual char current_drive() = 0;
  virtual bool set_current_drive(char drive) = 0;

  // Power; nullopt when the status cannot be told.
  virtual std::optional<PowerStatus> power_status() = 0;
  virtual bool request_power_action(PowerAction action) = 0;

  // Printers of the local spooler; false when it cannot be asked.
  virtual bool printers(std::vector<PrinterEntry>& printers) = 0;
};

// The machine of this process: the installed one, else the one PROBIX_MACHINE names, else the
// live machine. A machine file that cannot be used is reported once on stderr, naming the file
// and the field, and gives a machine on which every fact read fails (machine_error() tells why);
// programs check the file up front with load_machine_from_environment().
PROBIX_API Machine& current_machine();

// Why the process's machine file could not be used; empty when it could.
PROBIX_API std::string machine_error();

// Makes `machine` the machine of this process and returns the one it replaces (possibly null).
PROBIX_API std::shared_ptr<Machine> install_machine(std::shared_ptr<Machine> machine);

// Resolves PROBIX_MACHINE now; throws MachineFileError for a machine file that cannot be used.
PROBIX_API void load_machine_from_environment();

}  // namespace probix

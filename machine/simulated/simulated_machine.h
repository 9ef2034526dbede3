// A machine described in a JSON file: every fact, every failure and the result of every action
// is the file's, and what was asked of the machine is recorded for tests to read.
// The file format is documented in docs/machine-file.md.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>

#include "machine/drives/simulated_drives.h"
#include "machine/fault_injection.h"
#include "machine/identity/simulated_identity.h"
#include "machine/machine.h"
#include "machine/memory/simulated_memory.h"
#include "machine/power/simulated_power.h"
#include "machine/printers/simulated_printers.h"
#include "machine/registry_tree.h"
#include "machine/simulated/json_field.h"

namespace probix {

class SimulatedMachine : public Machine, public FaultInjection {
 public:
  // Limits of a machine file: its size, how deep objects and arrays may nest (a registry key
  // takes two levels, its "keys" and its own object) and how many members an object may have.
  static constexpr size_t kMaxFileBytes = size_t{256} << 10;
  static constexpr int kMaxDepth = 512;
  static constexpr size_t kMaxMembers = 4096;

  // Throw MachineFileError naming the file (or `origin`) and the field.
  static std::shared_ptr<SimulatedMachine> from_file(const std::filesystem::path& path);
  static std::shared_ptr<SimulatedMachine> from_json(std::string_view text,
                                                     const std::string& origin = "(inline)");

  bool computer_name(std::string& name) override;
  bool user_name(std::string& name) override;
  bool set_computer_name(std::string_view name) override;
  std::optional<OsVersion> os_version() override;
  ProcessorFacts processor_facts() override;
  MemoryFigures memory_figures() override;
  std::shared_ptr<const RegistryNode> dyn_data() override { return dyn_data_; }
  std::shared_ptr<const RegistryNode> hardware_tree() override { return hardware_tree_; }
  std::vector<DriveEntry> drives() override;
  Outcome<DiskSpace> disk_space(char drive) override;
  UINT drive_type(char drive) override;
  Outcome<> volume_information(char drive, VolumeInformation& info) override;
  char current_drive() override;
  bool set_current_drive(char drive) override;
  std::optional<PowerStatus> power_status() override;
  bool request_power_action(PowerAction action) override;
  bool printers(std::vector<PrinterEntry>& printers) override;
  // The operations of the file's "fail" list fail.
  bool fails(std::string_view operation) const override;

  // What was asked of the machine, in order: the last kRecordLimit requests of each kind, so
  // that a process that asks forever (a fuzz run) keeps a bounded record.
  static constexpr size_t kRecordLimit = 64;
  std::vector<std::string> computer_names_set() const;
  std::vector<PowerAction> power_actions() const;

 private:
  SimulatedMachine() = default;
  void load(const JsonField& top);
  void load_failures(const JsonField& field);

  std::set<std::string, std::less<>> failing_;
  SimulatedIdentity identity_;
  SimulatedMemory memory_;
  std::shared_ptr<RegistryTreeNode> dyn_data_;
  std::shared_ptr<RegistryTreeNode> hardware_tree_;
  SimulatedDrives drives_;
  SimulatedPower power_;
  SimulatedPrinters printers_;

  mutable std::mutex record_mutex_;
  std::vector<std::string> names_set_;
  std::vector<PowerAction> actions_;
};

}  // namespace probix

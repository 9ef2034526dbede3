#include "machine/simulated/simulated_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace probix {

namespace {

const char* const kOperations[] = {
    "GetComputerNameA",  "GetUserNameA",          "SetComputerNameA",     "GetVersionExA",
    "GetDiskFreeSpaceA", "GetVolumeInformationA", "GetSystemPowerStatus", "SetSystemPowerState",
    "ExitWindowsEx",     "EnumPrintersA",         "GlobalAlloc",          "GlobalLock",
    "SetCurrentDrive",
};

UINT parse_drive_type(const JsonField& field) {
  if (field.value().is_number_unsigned()) return field.as_u32();
  static const std::pair<const char*, UINT> kNames[] = {
      {"unknown", DRIVE_UNKNOWN},     {"no_root_dir", DRIVE_NO_ROOT_DIR},
      {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED},
      {"remote", DRIVE_REMOTE},       {"cdrom", DRIVE_CDROM},
      {"ramdisk", DRIVE_RAMDISK}};
  std::string name = field.as_text();
  for (const auto& [text, type] : kNames) {
    if (name == text) return type;
  }
  field.fail(
      "expected a drive type: a number or one of unknown, no_root_dir, removable, fixed, "
      "remote, cdrom, ramdisk");
}

DWORD parse_value_type(const JsonField& field) {
  if (field.value().is_number_unsigned()) return field.as_u32();
  static const std::pair<const char*, DWORD> kNames[] = {
      {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
      {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
      {"REG_QWORD", REG_QWORD}};
  std::string name = field.as_text();
  for (const auto& [text, type] : kNames) {
    if (name == text) return type;
  }
  field.fail(
      "expected a value type: a number or REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, "
      "REG_DWORD, REG_MULTI_SZ, REG_QWORD");
}

std::string parse_hex(const JsonField& field) {
  std::string text = field.as_text();
  std::string bytes;
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    field.fail("expected hexadecimal digits in pairs");
  };
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  if (digits.size() % 2 != 0) field.fail("expected hexadecimal digits in pairs");
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<char>(digit(digits[i]) * 16 + digit(digits[i + 1])));
  }
  return bytes;
}

std::string dword_bytes(DWORD value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// A value is a text (REG_SZ), a number (REG_DWORD) or an object that gives its type and bytes.
void load_registry_value(const JsonField& field, const std::string& name, RegistryTreeNode& node) {
  const Json& v = field.value();
  if (v.is_string()) {
    node.set_text(name, v.get<std::string>());
    return;
  }
  if (v.is_number_unsigned()) {
    node.set_dword(name, field.as_u32());
    return;
  }
  field.allow_only({"type", "text", "terminated", "dword", "hex", "repeat", "count"});
  std::string bytes;
  DWORD type = REG_BINARY;
  if (field.has("text")) {
    bytes = field.at("text").as_text();
    if (field.boolean("terminated", true)) bytes.push_back('\0');
    type = REG_SZ;
  } else if (field.has("dword")) {
    bytes = dword_bytes(field.at("dword").as_u32());
    type = REG_DWORD;
  } else if (field.has("hex")) {
    bytes = parse_hex(field.at("hex"));
  } else if (field.has("repeat")) {
    std::string unit = field.at("repeat").as_text();
    if (unit.empty()) field.at("repeat").fail("expected a text of at least one character");
    std::uint64_t count = field.at("count").as_u64();
    if (count > (1u << 24)) field.at("count").fail("expected a count up to 16777216");
    while (bytes.size() < count) bytes.push_back(unit[bytes.size() % unit.size()]);
  } else {
    field.fail("expected one of text, dword, hex or repeat");
  }
  if (field.has("type")) type = parse_value_type(field.at("type"));
  node.set_value(name, type, std::move(bytes));
}

}  // namespace

void load_registry_key(const JsonField& field, RegistryTreeNode& node) {
  field.allow_only({"keys", "values", "deny_full_access"});
  node.deny_full_access = field.boolean("deny_full_access", false);
  if (field.has("values")) {
    for (const auto& [name, value] : field.at("values").members()) {
      load_registry_value(value, name, node);
    }
  }
  if (field.has("keys")) {
    for (const auto& [name, key] : field.at("keys").members()) {
      // A path is split at its backslashes, so such a key could never be reached by name.
      if (name.empty()) key.fail("a key name cannot be empty");
      if (name.find('\\') != std::string::npos) key.fail("a key name cannot hold a backslash");
      load_registry_key(key, node.child(name));
    }
  }
}

std::shared_ptr<SimulatedMachine> SimulatedMachine::from_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw MachineFileError(name, "", std::string("cannot be read: ") + std::strerror(errno));
  std::string text;
  std::string reason;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    reason = std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    reason = S_ISDIR(info.st_mode) ? "is a folder, not a file" : "is not a regular file";
  } else if (info.st_size > static_cast<off_t>(kMaxFileBytes)) {
    reason = "larger than " + std::to_string(kMaxFileBytes >> 10) + " KiB";
  } else {
    // Read no more than the limit even if the file grows meanwhile.
    text.resize(kMaxFileBytes + 1);
    size_t used = 0;
    while (used < text.size()) {
      ssize_t n = read(fd, text.data() + used, text.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    if (used > kMaxFileBytes)
      reason = "larger than " + std::to_string(kMaxFileBytes >> 10) + " KiB";
    text.resize(used);
  }
  close(fd);
  if (!reason.empty()) throw MachineFileError(name, "", reason);
  return from_json(text, name);
}

std::shared_ptr<SimulatedMachine> SimulatedMachine::from_json(std::string_view text,
                                                              const std::string& origin) {
  Json json;
  // Refused while parsing, before the document is built: reading a deep one recurses level by
  // level, and each member added to an object is compared with the members before it.
  std::vector<size_t> members;  // of each object being read
  auto limit = [&](int depth, Json::parse_event_t event, Json&) {
    using Event = Json::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxDepth) {
      throw MachineFileError(origin, "",
                             "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    if (event == Event::object_start) members.push_back(0);
    if (event == Event::object_end && !members.empty()) members.pop_back();
    if (event == Event::key && !members.empty() && ++members.back() > kMaxMembers) {
      throw MachineFileError(
          origin, "", "an object with more than " + std::to_string(kMaxMembers) + " members");
    }
    return true;
  };
  try {
    json = Json::parse(text, limit);
  } catch (const Json::exception& e) {
    // Syntax errors and numbers the parser cannot hold (1e400) alike.
    throw MachineFileError(origin, "", std::string("not valid JSON: ") + e.what());
  }
  std::shared_ptr<SimulatedMachine> machine(new SimulatedMachine());
  machine->load(JsonField(json, origin));
  return machine;
}

void SimulatedMachine::load(const JsonField& top) {
  top.allow_only({"description", "fail", "identity", "memory", "dyn_data", "enum", "drives",
                  "current_drive", "power", "actions", "printers"});
  if (top.has("fail")) {
    for (const JsonField& item : top.at("fail").items()) {
      std::string name = item.as_text();
      bool known = false;
      for (const char* op : kOperations) known = known || name == op;
      if (!known) item.fail("unknown operation \"" + name + "\"");
      failing_.insert(name);
    }
  }
  if (top.has("identity")) load_identity(top.at("identity"));
  if (top.has("memory")) load_memory(top.at("memory"));
  if (top.has("dyn_data")) {
    dyn_data_ = std::make_shared<RegistryTreeNode>();
    load_registry_key(top.at("dyn_data"), *dyn_data_);
  }
  if (top.has("enum")) {
    hardware_tree_ = std::make_shared<RegistryTreeNode>();
    load_registry_key(top.at("enum"), *hardware_tree_);
  }
  if (top.has("drives")) load_drives(top.at("drives"));
  if (top.has("current_drive")) {
    std::string letter = top.at("current_drive").as_text();
    if (letter.size() != 1 || !find_drive(letter[0])) {
      top.at("current_drive").fail("expected the letter of a drive listed under drives");
    }
    current_drive_ = letter[0];
  } else if (!drives_.empty()) {
    current_drive_ = find_drive('C') ? 'C' : drives_.front().entry.letter;
  }
  // Without a power section the machine is a desktop on mains without a battery.
  power_ = {AC_LINE_ONLINE,       BATTERY_FLAG_NO_BATTERY, BATTERY_PERCENTAGE_UNKNOWN, 0,
            BATTERY_LIFE_UNKNOWN, BATTERY_LIFE_UNKNOWN};
  if (top.has("power")) load_power(top.at("power"));
  if (top.has("actions")) load_actions(top.at("actions"));
  if (top.has("printers")) load_printers(top.at("printers"));
}

void SimulatedMachine::load_identity(const JsonField& field) {
  field.allow_only({"computer_name", "user_name", "accepts_computer_name", "version", "system"});
  computer_name_ = field.text("computer_name");
  user_name_ = field.text("user_name");
  accepts_computer_name_ = field.boolean("accepts_computer_name", true);
  if (field.has("version")) {
    JsonField v = field.at("version");
    v.allow_only({"major", "minor", "build", "platform", "csd"});
    version_.dwMajorVersion = v.u32("major");
    version_.dwMinorVersion = v.u32("minor");
    version_.dwBuildNumber = v.u32("build");
    version_.dwPlatformId = v.u32("platform");
    std::string csd = v.text("csd");
    if (csd.size() >= sizeof version_.szCSDVersion) v.at("csd").fail("longer than 127 bytes");
    std::memcpy(version_.szCSDVersion, csd.c_str(), csd.size() + 1);
  }
  system_.dwPageSize = 4096;
  system_.dwNumberOfProcessors = 1;
  system_.dwAllocationGranularity = 65536;
  if (field.has("system")) {
    JsonField s = field.at("system");
    s.allow_only(
        {"page_size", "processor_type", "architecture", "processors", "level", "revision"});
    system_.dwPageSize = s.u32("page_size", 4096);
    system_.dwProcessorType = s.u32("processor_type");
    system_.wProcessorArchitecture = static_cast<WORD>(s.u32("architecture"));
    system_.dwNumberOfProcessors = s.u32("processors", 1);
    system_.wProcessorLevel = static_cast<WORD>(s.u32("level"));
    system_.wProcessorRevision = static_cast<WORD>(s.u32("revision"));
  }
  system_.dwActiveProcessorMask = system_.dwNumberOfProcessors >= 64
                                      ? ~DWORD_PTR{0}
                                      : (DWORD_PTR{1} << system_.dwNumberOfProcessors) - 1;
}

void SimulatedMachine::load_memory(const JsonField& field) {
  field.allow_only({"load", "total_phys", "avail_phys", "total_page_file", "avail_page_file",
                    "total_virtual", "avail_virtual"});
  memory_.dwMemoryLoad = field.u32("load");
  memory_.dwTotalPhys = field.u64("total_phys");
  memory_.dwAvailPhys = field.u64("avail_phys");
  memory_.dwTotalPageFile = field.u64("total_page_file");
  memory_.dwAvailPageFile = field.u64("avail_page_file");
  memory_.dwTotalVirtual = field.u64("total_virtual");
  memory_.dwAvailVirtual = field.u64("avail_virtual");
}

void SimulatedMachine::load_drives(const JsonField& field) {
  for (const JsonField& item : field.items()) {
    item.allow_only({"letter", "type", "medium", "mount", "source", "space", "volume"});
    Drive drive;
    std::string letter = item.at("letter").as_text();
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
      item.at("letter").fail("expected one upper-case letter A to Z");
    }
    if (find_drive(letter[0])) item.at("letter").fail("drive " + letter + " is listed twice");
    drive.entry.letter = letter[0];
    drive.entry.type = item.has("type") ? parse_drive_type(item.at("type")) : DRIVE_FIXED;
    drive.has_medium = item.boolean("medium", true);
    drive.entry.mount_point = item.text("mount");
    drive.entry.source = item.text("source");
    if (item.has("space")) {
      JsonField s = item.at("space");
      s.allow_only({"sectors_per_cluster", "bytes_per_sector", "free_clusters", "total_clusters"});
      drive.space.sectors_per_cluster = s.u32("sectors_per_cluster");
      drive.space.bytes_per_sector = s.u32("bytes_per_sector");
      drive.space.free_clusters = s.u64("free_clusters");
      drive.space.total_clusters = s.u64("total_clusters");
    }
    if (item.has("volume")) {
      JsonField v = item.at("volume");
      v.allow_only({"label", "serial", "max_component", "flags", "file_system"});
      drive.volume.label = v.text("label");
      drive.volume.serial = v.u32("serial");
      drive.volume.max_component_length = v.u32("max_component");
      drive.volume.flags = v.u32("flags");
      drive.volume.file_system = v.text("file_system");
    }
    drive.entry.label = drive.has_medium ? drive.volume.label : std::string();
    drives_.push_back(std::move(drive));
  }
}

void SimulatedMachine::load_power(const JsonField& field) {
  field.allow_only({"ac_line", "battery_flag", "percent", "life_time", "full_life_time"});
  power_.ACLineStatus = field.u8("ac_line", power_.ACLineStatus);
  power_.BatteryFlag = field.u8("battery_flag", power_.BatteryFlag);
  power_.BatteryLifePercent = field.u8("percent", power_.BatteryLifePercent);
  power_.BatteryLifeTime = field.u32("life_time", power_.BatteryLifeTime);
  power_.BatteryFullLifeTime = field.u32("full_life_time", power_.BatteryFullLifeTime);
}

void SimulatedMachine::load_actions(const JsonField& field) {
  field.allow_only({"suspend", "power_off", "shutdown", "reboot", "logoff"});
  action_results_[static_cast<int>(PowerAction::kSuspend)] = field.boolean("suspend");
  action_results_[static_cast<int>(PowerAction::kPowerOff)] = field.boolean("power_off");
  action_results_[static_cast<int>(PowerAction::kShutdown)] = field.boolean("shutdown");
  action_results_[static_cast<int>(PowerAction::kReboot)] = field.boolean("reboot");
  action_results_[static_cast<int>(PowerAction::kLogoff)] = field.boolean("logoff");
}

void SimulatedMachine::load_printers(const JsonField& field) {
  for (const JsonField& item : field.items()) {
    PrinterEntry printer;
    if (item.value().is_string()) {
      printer.name = item.as_text();
    } else {
      item.allow_only({"name", "port", "attributes"});
      printer.name = item.at("name").as_text();
      printer.port = item.text("port");
      printer.attributes = item.u32("attributes");
    }
    printers_.push_back(std::move(printer));
  }
}

bool SimulatedMachine::fails(std::string_view operation) const {
  return !failing_.empty() && failing_.find(operation) != failing_.end();
}

bool SimulatedMachine::computer_name(std::string& name) {
  if (fails("GetComputerNameA")) return false;
  name = computer_name_;
  return true;
}

bool SimulatedMachine::user_name(std::string& name) {
  if (fails("GetUserNameA")) return false;
  name = user_name_;
  return true;
}

namespace {

template <typename T, typename Item>
void record(std::vector<T>& log, Item&& item) {
  if (log.size() == SimulatedMachine::kRecordLimit) log.erase(log.begin());
  log.emplace_back(std::forward<Item>(item));
}

}  // namespace

bool SimulatedMachine::set_computer_name(std::string_view name) {
  {
    std::lock_guard lock(record_mutex_);
    record(names_set_, name);
  }
  return accepts_computer_name_ && !fails("SetComputerNameA");
}

bool SimulatedMachine::os_version(OSVERSIONINFOA& version) {
  if (fails("GetVersionExA")) return false;
  DWORD size = version.dwOSVersionInfoSize;
  version = version_;
  version.dwOSVersionInfoSize = size;
  return true;
}

void SimulatedMachine::system_info(SYSTEM_INFO& info) {
  info = system_;
}

void SimulatedMachine::memory_status(MEMORYSTATUS& status) {
  DWORD length = status.dwLength;
  status = memory_;
  status.dwLength = length;
}

const SimulatedMachine::Drive* SimulatedMachine::find_drive(char letter) const {
  for (const Drive& drive : drives_) {
    if (drive.entry.letter == letter) return &drive;
  }
  return nullptr;
}

std::vector<DriveEntry> SimulatedMachine::drives() {
  std::vector<DriveEntry> out;
  out.reserve(drives_.size());
  for (const Drive& drive : drives_) out.push_back(drive.entry);
  return out;
}

bool SimulatedMachine::disk_space(char letter, DiskSpace& space) {
  const Drive* drive = find_drive(letter);
  if (!drive || !drive->has_medium || fails("GetDiskFreeSpaceA")) return false;
  space = drive->space;
  return true;
}

UINT SimulatedMachine::drive_type(char letter) {
  const Drive* drive = find_drive(letter);
  return drive ? drive->entry.type : DRIVE_NO_ROOT_DIR;
}

bool SimulatedMachine::volume_information(char letter, VolumeInformation& info) {
  const Drive* drive = find_drive(letter);
  if (!drive || !drive->has_medium || fails("GetVolumeInformationA")) return false;
  info = drive->volume;
  return true;
}

char SimulatedMachine::current_drive() {
  std::lock_guard lock(record_mutex_);
  return current_drive_;
}

// The drive's "mount" folder, where it has one, becomes the process's current directory too.
bool SimulatedMachine::set_current_drive(char letter) {
  const Drive* drive = find_drive(letter);
  if (!drive || !drive->has_medium || fails("SetCurrentDrive")) return false;
  if (!drive->entry.mount_point.empty() && chdir(drive->entry.mount_point.c_str()) != 0) {
    return false;
  }
  std::lock_guard lock(record_mutex_);
  current_drive_ = letter;
  return true;
}

bool SimulatedMachine::power_status(SYSTEM_POWER_STATUS& status) {
  if (fails("GetSystemPowerStatus")) return false;
  status = power_;
  return true;
}

bool SimulatedMachine::request_power_action(PowerAction action) {
  {
    std::lock_guard lock(record_mutex_);
    record(actions_, action);
  }
  const char* operation = action == PowerAction::kSuspend ? "SetSystemPowerState" : "ExitWindowsEx";
  return action_results_[static_cast<int>(action)] && !fails(operation);
}

bool SimulatedMachine::printers(std::vector<PrinterEntry>& printers) {
  if (fails("EnumPrintersA")) return false;
  printers = printers_;
  return true;
}

std::vector<std::string> SimulatedMachine::computer_names_set() const {
  std::lock_guard lock(record_mutex_);
  return names_set_;
}

std::vector<PowerAction> SimulatedMachine::power_actions() const {
  std::lock_guard lock(record_mutex_);
  return actions_;
}

}  // namespace probix

/*
 * Builds a simulated machine from a JSON machine file and answers Machine queries from what was
 * loaded. from_file() reads at most kMaxFileBytes from a regular file, from_json() parses under
 * depth and member limits, and load() hands each known top-level section to its reader. Every
 * problem becomes a MachineFileError. Once loaded, queries return the file's facts unless the
 * operation is in the "fail" list. Computer-name and power-action requests are recorded under a
 * mutex in bounded logs that tests read back.
 */
#include "machine/simulated/simulated_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "machine/simulated/registry_key.h"

namespace probix {

namespace {

// The only names a "fail" list may hold; any other name is refused while loading.
const char* const kOperations[] = {
    "GetComputerNameA",  "GetUserNameA",          "SetComputerNameA",     "GetVersionExA",
    "GetDiskFreeSpaceA", "GetVolumeInformationA", "GetSystemPowerStatus", "SetSystemPowerState",
    "ExitWindowsEx",     "EnumPrintersA",         "GlobalAlloc",          "GlobalLock",
    "SetCurrentDrive",
};

}  // namespace

std::shared_ptr<SimulatedMachine> SimulatedMachine::from_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so fstat can then refuse it as
  // not a regular file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw MachineFileError(name, "", std::string("cannot be read: ") + std::strerror(errno));
  std::string text;
  // Failures after the open set reason instead of throwing, so the descriptor is closed on every
  // path.
  std::string reason;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    reason = std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    reason = S_ISDIR(info.st_mode) ? "is a folder, not a file" : "is not a regular file";
  } else if (info.st_size > static_cast<off_t>(kMaxFileBytes)) {
    // kMaxFileBytes >> 10 is 256, so the message reads "larger than 256 KiB".
    reason = "larger than " + std::to_string(kMaxFileBytes >> 10) + " KiB";
  } else {
    // Read no more than the limit even if the file grows meanwhile.
    text.resize(kMaxFileBytes + 1);
    // The buffer holds one byte more than the limit. Filling it shows that the file grew past the
    // limit after fstat.
    size_t used = 0;
    while (used < text.size()) {
      ssize_t n = read(fd, text.data() + used, text.size() - used);
      // A read interrupted by a signal is simply retried.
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
  // Thrown only after close(), so no descriptor is left open.
  if (!reason.empty()) throw MachineFileError(name, "", reason);
  return from_json(text, name);
}

std::shared_ptr<SimulatedMachine> SimulatedMachine::from_json(std::string_view text,
                                                              const std::string& origin) {
  Json json;
  // Refused while parsing, before the document is built: reading a deep one recurses level by
  // level, and each member added to an object is compared with the members before it.
  std::vector<size_t> members;  // of each object being read
  // Called by the parser for each event with the current depth. Returning true keeps every
  // element. members holds one key count per open object, the innermost last.
  auto limit = [&](int depth, Json::parse_event_t event, Json&) {
    using Event = Json::parse_event_t;
    // Refusing at the opening bracket stops the parse before the too-deep level is read.
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxDepth) {
      throw MachineFileError(origin, "",
                             "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    if (event == Event::object_start) members.push_back(0);
    if (event == Event::object_end && !members.empty()) members.pop_back();
    // Every key event counts, duplicates included, so an object's 4097th key throws.
    if (event == Event::key && !members.empty() && ++members.back() > kMaxMembers) {
      throw MachineFileError(
          origin, "", "an object with more than " + std::to_string(kMaxMembers) + " members");
    }
    return true;
  };
  try {
    // A MachineFileError thrown by the callback is not a Json::exception, so it passes this catch
    // unchanged.
    json = Json::parse(text, limit);
  } catch (const Json::exception& e) {
    // Syntax errors and numbers the parser cannot hold (1e400) alike.
    throw MachineFileError(origin, "", std::string("not valid JSON: ") + e.what());
  }
  // Built with new because the constructor is private to the class.
  std::shared_ptr<SimulatedMachine> machine(new SimulatedMachine());
  machine->load(JsonField(json, origin));
  return machine;
}

void SimulatedMachine::load(const JsonField& top) {
  top.allow_only({"description", "fail", "identity", "memory", "dyn_data", "enum", "drives",
                  "current_drive", "power", "actions", "printers"});
  // A missing section leaves its member at its default; dyn_data_ and hardware_tree_ then stay
  // null.
  if (top.has("fail")) load_failures(top.at("fail"));
  if (top.has("identity")) identity_.load(top.at("identity"));
  if (top.has("memory")) memory_.load(top.at("memory"));
  if (top.has("dyn_data")) dyn_data_ = load_registry_tree(top.at("dyn_data"));
  if (top.has("enum")) hardware_tree_ = load_registry_tree(top.at("enum"));
  std::optional<JsonField> drives, current;
  if (top.has("drives")) drives.emplace(top.at("drives"));
  if (top.has("current_drive")) current.emplace(top.at("current_drive"));
  // drives_.load() runs even when both sections are absent, and receives empty optionals.
  drives_.load(drives, current);
  if (top.has("power")) power_.load_status(top.at("power"));
  if (top.has("actions")) power_.load_actions(top.at("actions"));
  if (top.has("printers")) printers_.load(top.at("printers"));
}

void SimulatedMachine::load_failures(const JsonField& field) {
  for (const JsonField& item : field.items()) {
    std::string name = item.as_text();
    bool known = false;
    // Matches are exact and case-sensitive. A name listed twice is stored once by the set.
    for (const char* op : kOperations) known = known || name == op;
    if (!known) item.fail("unknown operation \"" + name + "\"");
    failing_.insert(name);
  }
}

bool SimulatedMachine::fails(std::string_view operation) const {
  // std::less<> lets a string_view be looked up without building a string.
  return !failing_.empty() && failing_.find(operation) != failing_.end();
}

namespace {

template <typename T, typename Item>
void record(std::vector<T>& log, Item&& item) {
  // A full log drops its oldest entry before appending, so it holds the last 64 requests.
  if (log.size() == SimulatedMachine::kRecordLimit) log.erase(log.begin());
  log.emplace_back(std::forward<Item>(item));
}

}  // namespace

bool SimulatedMachine::computer_name(std::string& name) {
  if (fails("GetComputerNameA")) return false;
  name = identity_.computer_name;
  return true;
}

bool SimulatedMachine::user_name(std::string& name) {
  if (fails("GetUserNameA")) return false;
  name = identity_.user_name;
  return true;
}

bool SimulatedMachine::set_computer_name(std::string_view name) {
  {
    std::lock_guard lock(record_mutex_);
    // Recorded before the outcome is decided, so refused and failing requests appear too.
    record(names_set_, name);
  }
  // Succeeds only when the identity accepts names and the operation is not in the "fail" list.
  return identity_.accepts_computer_name && !fails("SetComputerNameA");
}

std::optional<OsVersion> SimulatedMachine::os_version() {
  if (fails("GetVersionExA")) return std::nullopt;
  return identity_.version;
}

ProcessorFacts SimulatedMachine::processor_facts() {
  return identity_.processor;
}

MemoryFigures SimulatedMachine::memory_figures() {
  return memory_.figures;
}

std::vector<DriveEntry> SimulatedMachine::drives() {
  return drives_.entries();
}

Outcome<DiskSpace> SimulatedMachine::disk_space(char letter) {
  const SimulatedDrives::Drive* drive = drives_.with_medium(letter);
  // A missing drive, one without a medium and an injected failure all report kNotReady.
  if (!drive || fails("GetDiskFreeSpaceA")) return Failure::kNotReady;
  return drive->space;
}

UINT SimulatedMachine::drive_type(char letter) {
  return drives_.type(letter);
}

Outcome<> SimulatedMachine::volume_information(char letter, VolumeInformation& info) {
  const SimulatedDrives::Drive* drive = drives_.with_medium(letter);
  if (!drive || fails("GetVolumeInformationA")) return Failure::kNotReady;
  info = drive->volume;
  return {};
}

char SimulatedMachine::current_drive() {
  return drives_.current();
}

bool SimulatedMachine::set_current_drive(char letter) {
  // The injected failure is checked first, so a failing call never changes the current drive.
  return !fails("SetCurrentDrive") && drives_.make_current(letter);
}

std::optional<PowerStatus> SimulatedMachine::power_status() {
  if (fails("GetSystemPowerStatus")) return std::nullopt;
  return power_.status;
}

bool SimulatedMachine::request_power_action(PowerAction action) {
  {
    std::lock_guard lock(record_mutex_);
    record(actions_, action);
  }
  // kSuspend maps to SetSystemPowerState; every other action maps to ExitWindowsEx.
  const char* operation = action == PowerAction::kSuspend ? "SetSystemPowerState" : "ExitWindowsEx";
  return power_.action_succeeds(action) && !fails(operation);
}

bool SimulatedMachine::printers(std::vector<PrinterEntry>& printers) {
  if (fails("EnumPrintersA")) return false;
  // On failure the caller's list is left untouched.
  printers = printers_.printers;
  return true;
}

std::vector<std::string> SimulatedMachine::computer_names_set() const {
  std::lock_guard lock(record_mutex_);
  // A copy is returned under the lock, so callers can read it while other threads record.
  return names_set_;
}

std::vector<PowerAction> SimulatedMachine::power_actions() const {
  std::lock_guard lock(record_mutex_);
  return actions_;
}

}  // namespace probix

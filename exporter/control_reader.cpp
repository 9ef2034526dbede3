#include "control_reader.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "objbase.h"
#include "winspool.h"
#include "probix/activation.h"
#include "probix/drives.h"
#include "probix/hresult_text.h"

namespace probix::exporter {

namespace {

// Unit values of the control's enumUnit.
constexpr SHORT kBytes = 0;
constexpr SHORT kKilobytes = 1;

// An indexed member is read from Index 0 until its first empty text; this bounds a member that
// never reads empty.
constexpr SHORT kMaxIndex = 1000;

constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

// A saturated byte count is read again in kilobytes. The control shifts a 64-bit count and
// saturates after the shift, so a count of 4 GiB or more reads at least 4 Mi kilobytes; a source
// that is itself only 32 bits wide (the dynamic statistics) saturated before the shift and reads
// exactly 0xFFFFFFFF >> 10. Only the first case is a true count.
std::optional<std::uint64_t> from_kilobytes(std::optional<std::uint32_t> kilobytes) {
  if (!kilobytes || *kilobytes == kAllBits || *kilobytes <= (kAllBits >> 10)) return std::nullopt;
  return std::uint64_t{*kilobytes} * 1024;
}

}  // namespace

std::unique_ptr<ControlReader> ControlReader::create(const std::string& prog_id,
                                                     std::string& error) {
  client::Ref<IDispatch> control;
  const HRESULT hr = client::create(prog_id, control);
  if (SUCCEEDED(hr)) {
    std::unique_ptr<ControlReader> reader(new ControlReader(std::move(control)));
    if (!reader->resolve(error)) return nullptr;
    return reader;
  }
  error = "cannot create " + prog_id + ": " + last_activation_error() + " (HRESULT " +
          hresult_code(hr) + ")";
  return nullptr;
}

ControlReader::ControlReader(client::Ref<IDispatch> control) : control_(std::move(control)) {}

bool ControlReader::resolve(std::string& error) {
  static_assert(std::size(kMemberNames) == kMemberCount, "a name for every Member");
  static_assert(
      [] {
        for (std::size_t i = 0; i < kMemberCount; ++i) {
          if (static_cast<std::size_t>(kMemberNames[i].member) != i) return false;
        }
        return true;
      }(),
      "kMemberNames in the order of Member");
  auto id_of = [&](const char* name, DISPID& id) {
    if (SUCCEEDED(client::id_of(control_.get(), name, id))) return true;
    error = std::string("the control has no member ") + name;
    return false;
  };
  for (std::size_t i = 0; i < kMemberCount; ++i) {
    if (!id_of(kMemberNames[i].name, ids_[i])) return false;
  }
  for (std::size_t i = 0; i < kScalarCount; ++i) {
    if (!id_of(kScalarMetrics[i].member, scalar_ids_[i])) return false;
  }
  for (std::size_t i = 0; i < kDeviceMemberCount; ++i) {
    if (!id_of(kDeviceMembers[i], device_ids_[i])) return false;
  }
  return true;
}

bool ControlReader::get(DISPID dispid, VARTYPE type, VARIANT& result, const VARIANT* index) {
  if (FAILED(client::get_as(control_.get(), dispid, type, result, nullptr, index))) {
    ++failed_reads_;
    return false;
  }
  return true;
}

std::optional<std::uint32_t> ControlReader::get_dword(DISPID dispid) {
  VARIANT result;
  VariantInit(&result);
  if (!get(dispid, VT_I4, result)) return std::nullopt;
  return static_cast<std::uint32_t>(result.lVal);
}

std::string ControlReader::get_text(DISPID dispid, const VARIANT* index) {
  client::Variant result;
  if (!get(dispid, VT_BSTR, result.v, index)) return {};
  return client::utf8_of(result.v.bstrVal);
}

bool ControlReader::put(DISPID dispid, const VARIANT& value) {
  if (FAILED(client::put(control_.get(), dispid, value))) {
    ++failed_reads_;
    return false;
  }
  return true;
}

void ControlReader::put_unit(SHORT unit) {
  put(ids_[kUnit], client::Variant::i2(unit).v);
}

void ControlReader::put_disk(char letter) {
  const OLECHAR text[] = {static_cast<OLECHAR>(letter), u':', 0};
  client::Variant value;
  value.v.vt = VT_BSTR;
  value.v.bstrVal = SysAllocString(text);
  put(ids_[kDisk], value.v);
}

void ControlReader::read_scalars(Facts& facts, Part part, bool kib_pass) {
  for (std::size_t i = 0; i < kScalarCount; ++i) {
    if (kScalarMetrics[i].part != part || (kib_pass && !saturated_[i])) continue;
    std::optional<double>& sample = facts.scalars[i];
    const Reading reading = kScalarMetrics[i].reading;
    if (reading == Reading::kFlag) {
      VARIANT result;
      VariantInit(&result);
      if (get(scalar_ids_[i], VT_BOOL, result)) sample = result.boolVal != VARIANT_FALSE ? 1 : 0;
      continue;
    }
    std::optional<std::uint32_t> value = get_dword(scalar_ids_[i]);
    if (kib_pass) {
      std::optional<std::uint64_t> bytes = from_kilobytes(value);
      if (bytes) sample = static_cast<double>(*bytes);
      continue;
    }
    saturated_[i] = false;
    if (!value) continue;
    switch (reading) {
      case Reading::kBytes:
        if (*value == kAllBits) {
          saturated_[i] = true;
        } else {
          sample = *value;
        }
        break;
      case Reading::kPercent:
        if (*value <= 100) sample = *value / 100.0;
        break;
      case Reading::kSeconds:
        if (*value != kAllBits) sample = *value;
        break;
      case Reading::kNumber:
      case Reading::kFlag:
        sample = static_cast<std::int32_t>(*value);
        break;
    }
  }
}

// DiskSpace reads 0 when the drive's space cannot be read at all (no medium, folder gone, no
// answer within the volume's deadline): no volume has no clusters, so both counts are then absent
// rather than zero, and the drive is a device error. True when a count saturated and needs the
// kilobyte pass.
bool ControlReader::read_drive_space(DriveFacts& drive, bool kib_pass) {
  std::optional<std::uint32_t> size = get_dword(ids_[kDiskSpace]);
  std::optional<std::uint32_t> free = get_dword(ids_[kDiskFreeSpace]);
  if (!size || *size == 0) {
    drive.size_bytes.reset();
    drive.free_bytes.reset();
    drive.device_error = true;
    return false;
  }
  if (kib_pass) {
    if (!drive.size_bytes) drive.size_bytes = from_kilobytes(size);
    if (!drive.free_bytes) drive.free_bytes = from_kilobytes(free);
    return false;
  }
  bool saturated = false;
  if (*size == kAllBits) {
    saturated = true;
  } else {
    drive.size_bytes = *size;
  }
  if (free && *free == kAllBits) {
    saturated = true;
  } else if (free) {
    drive.free_bytes = *free;
  }
  return saturated;
}

// The single-valued facts of `part`; the Unit is bytes before and after.
void ControlReader::read_part_scalars(Facts& facts, Part part) {
  read_scalars(facts, part, false);
  bool any_saturated = false;
  for (std::size_t i = 0; i < kScalarCount; ++i) {
    any_saturated = any_saturated || (kScalarMetrics[i].part == part && saturated_[i]);
  }
  if (any_saturated) {
    put_unit(kKilobytes);
    read_scalars(facts, part, true);
    put_unit(kBytes);
  }
  if (part == Part::kPower) facts.battery_status = get_text(ids_[kBatteryStatus]);
}

void ControlReader::read_system(Facts& facts) {
  facts.computer_name = get_text(ids_[kComputerName]);
  facts.user_name = get_text(ids_[kUserName]);
  facts.platform = get_text(ids_[kPlatform]);
  facts.processor_type = get_text(ids_[kProcessorType]);
  auto number = [&](Member member) {
    return std::to_string(static_cast<std::int32_t>(get_dword(ids_[member]).value_or(0)));
  };
  facts.os_version =
      number(kOSMajorVersion) + "." + number(kOSMinorVersion) + "." + number(kBuildNumber);
}

namespace {

// The control reads the space of an empty drive as 0, as it does for a volume that does not
// answer; the platform's error for the same drive tells the two apart.
bool without_medium(const DriveFacts& drive) {
  if (drive.type != "Removable" && drive.type != "CD-ROM") return false;
  const char root[] = {drive.letter, ':', '\\', '\0'};
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  return !GetDiskFreeSpaceA(root, &sectors, &bytes, &free, &total) &&
         GetLastError() == ERROR_NOT_READY;
}

}  // namespace

void ControlReader::read_drives(Facts& facts) {
  std::vector<bool> drive_saturated;
  bool any_saturated = false;
  for (const DriveListEntry& entry : drive_list()) {
    DriveFacts& drive = facts.drives.emplace_back();
    drive.letter = entry.letter;
    put_disk(entry.letter);
    const int failed_before = failed_reads_;
    drive_saturated.push_back(read_drive_space(drive, false));
    const bool refused = failed_reads_ != failed_before;
    any_saturated = any_saturated || drive_saturated.back();
    drive.type = get_text(ids_[kDiskType]);
    if (drive.device_error && without_medium(drive)) {
      drive.medium_present = false;
      drive.device_error = false;
    }
    // An empty drive of removable media is no failure; any other drive that cannot be read is
    // (once: a refused get of its space counts already).
    if (drive.device_error && !refused) ++failed_reads_;
    drive.label = get_text(ids_[kVolumeName]);
    drive.file_system = get_text(ids_[kDiskFileSystem]);
    drive.serial = get_dword(ids_[kVolumeSerialNumber]).value_or(0);
    drive.max_filename = static_cast<std::int32_t>(get_dword(ids_[kDiskMaxFilename]).value_or(0));
  }
  if (!any_saturated) return;
  put_unit(kKilobytes);
  for (std::size_t i = 0; i < facts.drives.size(); ++i) {
    if (!drive_saturated[i]) continue;
    put_disk(facts.drives[i].letter);
    read_drive_space(facts.drives[i], true);
  }
  put_unit(kBytes);
}

void ControlReader::read_devices(Facts& facts) {
  VARIANT index;
  index.vt = VT_I2;
  for (std::size_t i = 0; i < kDeviceMemberCount; ++i) {
    for (index.iVal = 0; index.iVal < kMaxIndex; ++index.iVal) {
      std::string text = get_text(device_ids_[i], &index);
      if (text.empty()) break;
      facts.devices.push_back({i, std::move(text)});
    }
  }
}

// The spooler's list, asked once: the control's PrinterName asks it twice for every index. The
// block is kept between scrapes, so a second call is made only when the list has outgrown it.
void ControlReader::read_printers(Facts& facts) {
  DWORD needed = 0;
  DWORD count = 0;
  auto list = [&] {
    return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, printer_block_.data(),
                         static_cast<DWORD>(printer_block_.size()), &needed, &count);
  };
  BOOL listed = list();
  if (!listed && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    printer_block_.resize(needed);
    listed = list();
  }
  if (!listed) {
    ++failed_reads_;
    return;
  }
  const auto* records = reinterpret_cast<const PRINTER_INFO_5A*>(printer_block_.data());
  for (DWORD i = 0; i < count; ++i) {
    PRINTER_INFO_5A record;
    std::memcpy(&record, &records[i], sizeof record);
    if (record.pPrinterName) facts.printers.emplace_back(record.pPrinterName);
  }
}

void ControlReader::read(unsigned parts, Facts& facts, const PartDone& done) {
  assert(std::this_thread::get_id() == owner_ && "a reader is used on the thread that made it");
  failed_reads_ = 0;
  put_unit(kBytes);
  for (std::size_t i = 0; i < kPartCount; ++i) {
    const Part part = static_cast<Part>(i);
    if (!(parts & part_bit(part))) continue;
    switch (part) {
      case Part::kSystem:
        read_system(facts);
        break;
      case Part::kMemory:
      case Part::kStatistics:
      case Part::kPower:
        read_part_scalars(facts, part);
        break;
      case Part::kDrives:
        read_drives(facts);
        break;
      case Part::kDevices:
        read_devices(facts);
        break;
      case Part::kPrinters:
        read_printers(facts);
        break;
    }
    done(part, failed_reads_);
  }
}

Facts ControlReader::read(unsigned parts, int* failed_reads) {
  Facts facts;
  read(parts, facts, [&](Part, int failed) {
    if (failed_reads) *failed_reads = failed;
  });
  return facts;
}

}  // namespace probix::exporter

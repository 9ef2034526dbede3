// The exporter's hold on the control: it creates the class by ProgID and reads every fact through
// IDispatch alone, as any automation container would. An instance belongs to the thread that
// created it and is used only there.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "facts.h"
#include "oleauto.h"
#include "probix/dispatch_client.h"

namespace probix::exporter {

class ControlReader {
 public:
  // Creates `prog_id` through the class registry; null, with the reason in `error`, when the
  // class cannot be created or lacks a member the exporter reads.
  static std::unique_ptr<ControlReader> create(const std::string& prog_id, std::string& error);
  ControlReader(const ControlReader&) = delete;
  ControlReader& operator=(const ControlReader&) = delete;

  // Told as each part of a scrape is complete, with the reads that failed so far. The part's
  // facts are not written again after it.
  using PartDone = std::function<void(Part part, int failed_reads)>;

  // One scrape into `facts`: the part_bit()s in `parts`, in the order of Part.
  void read(unsigned parts, Facts& facts, const PartDone& done);
  // The same, all at once; `failed_reads` (if given) receives the reads that failed.
  Facts read(unsigned parts, int* failed_reads = nullptr);

 private:
  enum Member : unsigned char {
    kUnit,
    kDisk,
    kDiskSpace,
    kDiskFreeSpace,
    kDiskType,
    kVolumeName,
    kDiskFileSystem,
    kVolumeSerialNumber,
    kDiskMaxFilename,
    kComputerName,
    kUserName,
    kOSMajorVersion,
    kOSMinorVersion,
    kBuildNumber,
    kPlatform,
    kProcessorType,
    kBatteryStatus,
    kMemberCount
  };
  // The name of each Member, in the enum's order (checked at compile time where they are
  // resolved).
  struct MemberName {
    Member member;
    const char* name;
  };
  static constexpr MemberName kMemberNames[] = {{kUnit, "Unit"},
                                                {kDisk, "Disk"},
                                                {kDiskSpace, "DiskSpace"},
                                                {kDiskFreeSpace, "DiskFreeSpace"},
                                                {kDiskType, "DiskType"},
                                                {kVolumeName, "VolumeName"},
                                                {kDiskFileSystem, "DiskFileSystem"},
                                                {kVolumeSerialNumber, "VolumeSerialNumber"},
                                                {kDiskMaxFilename, "DiskMaxFilename"},
                                                {kComputerName, "ComputerName"},
                                                {kUserName, "UserName"},
                                                {kOSMajorVersion, "OSMajorVersion"},
                                                {kOSMinorVersion, "OSMinorVersion"},
                                                {kBuildNumber, "BuildNumber"},
                                                {kPlatform, "Platform"},
                                                {kProcessorType, "ProcessorType"},
                                                {kBatteryStatus, "BatteryStatus"}};

  explicit ControlReader(client::Ref<IDispatch> control);
  bool resolve(std::string& error);
  // A get, coerced to `type`; false (and the failure counted) when the control refuses it.
  bool get(DISPID dispid, VARTYPE type, VARIANT& result, const VARIANT* index = nullptr);
  std::optional<std::uint32_t> get_dword(DISPID dispid);
  std::string get_text(DISPID dispid, const VARIANT* index = nullptr);
  bool put(DISPID dispid, const VARIANT& value);
  void put_unit(SHORT unit);
  void put_disk(char letter);
  void read_scalars(Facts& facts, Part part, bool kib_pass);
  void read_part_scalars(Facts& facts, Part part);
  void read_system(Facts& facts);
  bool read_drive_space(DriveFacts& drive, bool kib_pass);
  void read_drives(Facts& facts);
  void read_devices(Facts& facts);
  void read_printers(Facts& facts);

  client::Ref<IDispatch> control_;
  std::array<DISPID, kMemberCount> ids_{};
  std::array<DISPID, kScalarCount> scalar_ids_{};
  std::array<DISPID, kDeviceMemberCount> device_ids_{};
  std::array<bool, kScalarCount> saturated_{};
  std::vector<unsigned char> printer_block_;  // the spooler's answer, kept between scrapes
  int failed_reads_ = 0;
  // The one thread that uses it; read by an assert alone.
  [[maybe_unused]] std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace probix::exporter

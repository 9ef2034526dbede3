// What the fuzz targets share: a simulated machine installed for the whole run, and a reader
// that takes typed pieces from the front of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "machine/simulated/simulated_machine.h"

namespace probix::fuzz {

// A small machine with drives, registry values and printers, whose actions all succeed. Tests
// and fuzzing never reach the live machine's actions.
inline constexpr const char* kMachine = R"({
  "identity": {"computer_name": "FUZZ", "user_name": "tester",
               "version": {"major": 4, "minor": 0, "build": 950, "platform": 1},
               "system": {"page_size": 4096, "processor_type": 586}},
  "memory": {"load": 40, "total_phys": 67108864, "avail_phys": 1048576,
             "total_page_file": 134217728, "avail_page_file": 4194304},
  "dyn_data": {"keys": {"PerfStats": {"keys": {"StatData": {"values": {
      "KERNEL\\CPUUsage": {"hex": "05 00 00 00"}, "KERNEL\\Threads": 12}}}}}},
  "drives": [{"letter": "A", "type": "removable", "medium": false},
             {"letter": "C", "space": {"sectors_per_cluster": 8, "bytes_per_sector": 512,
                                       "free_clusters": 1000, "total_clusters": 5000},
              "volume": {"label": "DISK", "serial": 1234, "max_component": 255,
                         "file_system": "FAT"}}],
  "power": {"ac_line": 0, "battery_flag": 1, "percent": 80, "life_time": 3600},
  "actions": {"suspend": true, "power_off": true, "shutdown": true, "reboot": true,
              "logoff": true},
  "printers": ["LaserJet"]
})";

// Installs a fresh simulated machine, and keeps the targets away from anything the environment
// names.
inline void install_fuzz_machine() {
  unsetenv("PROBIX_MACHINE");
  unsetenv("PROBIX_DRIVES");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/probix-fuzz-has-no-system-bus", 1);
  install_machine(SimulatedMachine::from_json(kMachine, "fuzz machine"));
}

// Typed pieces from the front of the input; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return size_ == 0; }
  template <typename T>
  T take() {
    T value{};
    size_t n = size_ < sizeof value ? size_ : sizeof value;
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  // Up to `max` bytes, the count first.
  std::string_view bytes(size_t max) {
    size_t n = take<std::uint8_t>();
    if (n > max) n = max;
    if (n > size_) n = size_;
    std::string_view out(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  size_t size_;
};

}  // namespace probix::fuzz

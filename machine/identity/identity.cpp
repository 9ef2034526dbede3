/*
 * Gathers the live machine's identity: host name, effective user, kernel version and processor
 * facts, and sets the static host name over D-Bus. With host_root_ set, the name and version come
 * from uname. Otherwise they come from the kernel's text files under the machine's root, and both
 * sources go through the same parsers.
 */
#include "machine/identity/identity.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "machine/io/kernel_file.h"
#include "machine/live/live_machine.h"
#include "machine/io/bus_request.h"
#include "machine/io/lazy_libraries.h"

namespace probix {

std::string_view short_host_name(std::string_view host_name) {
  // Trailing newlines and NULs are dropped before the cut at the first dot, e.g. "box.lan\n" gives
  // "box"; a name without a dot stays whole.
  while (!host_name.empty() && (host_name.back() == '\n' || host_name.back() == '\0')) {
    host_name.remove_suffix(1);
  }
  return host_name.substr(0, host_name.find('.'));
}

void parse_kernel_release(std::string_view release, OsVersion& version) {
  std::uint32_t parts[3] = {0, 0, 0};
  const char* p = release.data();
  const char* end = p + release.size();
  // Parts are read while each is followed by a dot. For "6.1.0-18-amd64" that gives 6, 1 and 0,
  // then '-' ends the loop; "5.15" reaches the end after 15 and leaves build 0.
  for (std::uint32_t& part : parts) {
    auto [next, ec] = std::from_chars(p, end, part);
    // A part that is not a number, or does not fit 32 bits, keeps its 0 and ends the parse.
    if (ec != std::errc()) break;
    p = next;
    if (p == end || *p != '.') break;
    ++p;
  }
  version.major = parts[0];
  version.minor = parts[1];
  version.build = parts[2];
}

namespace {

bool read_first_line(const std::filesystem::path& path, std::string& line) {
  // An empty file counts as a failure, as a read error does.
  if (!read_file(path, line) || line.empty()) return false;
  size_t newline = line.find('\n');
  if (newline != std::string::npos) line.resize(newline);
  return true;
}

}  // namespace

bool LiveMachine::computer_name(std::string& name) {
  if (host_root_) {
    struct utsname uts;
    if (uname(&uts) != 0) return false;
    name.assign(short_host_name(uts.nodename));
    return !name.empty();
  }
  std::string line;
  if (!read_first_line(under_root("/proc/sys/kernel/hostname"), line)) return false;
  name.assign(short_host_name(line));
  return !name.empty();
}

bool LiveMachine::user_name(std::string& name) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  std::vector<char> large;
  // The 1024-byte buffer is tried first. An entry too large for it (ERANGE) gets one retry with 64
  // KiB, and any other failure or a missing entry gives false.
  int rc = getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found);
  if (rc == ERANGE) {
    large.resize(65536);
    rc = getpwuid_r(geteuid(), &entry, large.data(), large.size(), &found);
  }
  if (rc != 0 || !found || !found->pw_name) return false;
  name.assign(found->pw_name);
  return true;
}

// The static host name is changed through systemd-hostnamed, never with sethostname(2): the
// daemon checks the caller's authorisation and keeps /etc/hostname in step.
bool LiveMachine::set_computer_name(std::string_view name) {
  const lazy::Systemd* sd = lazy::systemd();
  if (!sd) return false;
  // The lambda owns a copy of the name, since bus_request may run it on its worker after the
  // caller has stopped waiting.
  return bus_request([sd, text = std::string(name)] {
    sd_bus* bus = nullptr;
    if (sd->sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // "sb" sends the name and a boolean; false there means the call never waits for a person to
    // authorise it.
    int rc = sd->sd_bus_call_method(bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                    "org.freedesktop.hostname1", "SetStaticHostname", &error,
                                    nullptr, "sb", text.c_str(), 0 /* not interactive */);
    // Both are released whether or not the call succeeded; only rc decides the result.
    sd->sd_bus_error_free(&error);
    sd->sd_bus_flush_close_unref(bus);
    return rc >= 0;
  });
}

std::optional<OsVersion> LiveMachine::os_version() {
  OsVersion version;
  version.platform = OsPlatform::kLinux;
  if (host_root_) {
    struct utsname uts;
    if (uname(&uts) != 0) return std::nullopt;
    parse_kernel_release(uts.release, version);
  } else {
    std::string release;
    if (!read_first_line(under_root("/proc/sys/kernel/osrelease"), release)) return std::nullopt;
    parse_kernel_release(release, version);
  }
  return version;
}

// The address space is 32-bit Windows's: no Linux figure matches its 2 GiB user space.
ProcessorFacts LiveMachine::processor_facts() {
  ProcessorFacts facts;
#if defined(__x86_64__)
  facts.architecture = ProcessorArchitecture::kAmd64;
  facts.type = ProcessorType::kPentium;  // as 32-bit Windows reports any Pentium or later
#elif defined(__i386__)
  facts.architecture = ProcessorArchitecture::kIntel;
  facts.type = ProcessorType::kPentium;
#elif defined(__aarch64__)
  facts.architecture = ProcessorArchitecture::kArm64;
  facts.type = ProcessorType::kArm;
#elif defined(__arm__)
  facts.architecture = ProcessorArchitecture::kArm;
  facts.type = ProcessorType::kArm;
#else
  facts.architecture = ProcessorArchitecture::kUnknown;
#endif
  long page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it cannot tell, and 4096 is used then.
  facts.page_size = page > 0 ? static_cast<std::uint32_t>(page) : 4096;
  facts.count = processors_;
  facts.allocation_granularity = 65536;
  facts.lowest_application_address = 0x10000;
  facts.highest_application_address = 0x7FFEFFFF;
  return facts;
}

}  // namespace probix

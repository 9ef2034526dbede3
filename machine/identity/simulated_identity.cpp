#include "machine/identity/simulated_identity.h"

#include <cstring>

namespace probix {

namespace {

void load_version(const JsonField& v, OSVERSIONINFOA& version) {
  v.allow_only({"major", "minor", "build", "platform", "csd"});
  version.dwMajorVersion = v.u32("major");
  version.dwMinorVersion = v.u32("minor");
  version.dwBuildNumber = v.u32("build");
  version.dwPlatformId = v.u32("platform");
  std::string csd = v.text("csd");
  if (csd.size() >= sizeof version.szCSDVersion) v.at("csd").fail("longer than 127 bytes");
  std::memcpy(version.szCSDVersion, csd.c_str(), csd.size() + 1);
}

void load_system(const JsonField& s, SYSTEM_INFO& system) {
  s.allow_only({"page_size", "processor_type", "architecture", "processors", "level", "revision"});
  system.dwPageSize = s.u32("page_size", 4096);
  system.dwProcessorType = s.u32("processor_type");
  system.wProcessorArchitecture = static_cast<WORD>(s.u32("architecture"));
  system.dwNumberOfProcessors = s.u32("processors", 1);
  system.wProcessorLevel = static_cast<WORD>(s.u32("level"));
  system.wProcessorRevision = static_cast<WORD>(s.u32("revision"));
}

}  // namespace

void SimulatedIdentity::load(const JsonField& field) {
  field.allow_only({"computer_name", "user_name", "accepts_computer_name", "version", "system"});
  computer_name = field.text("computer_name");
  user_name = field.text("user_name");
  accepts_computer_name = field.boolean("accepts_computer_name", true);
  if (field.has("version")) load_version(field.at("version"), version);
  system.dwPageSize = 4096;
  system.dwNumberOfProcessors = 1;
  system.dwAllocationGranularity = 65536;
  if (field.has("system")) load_system(field.at("system"), system);
  system.dwActiveProcessorMask = system.dwNumberOfProcessors >= 64
                                     ? ~DWORD_PTR{0}
                                     : (DWORD_PTR{1} << system.dwNumberOfProcessors) - 1;
}

}  // namespace probix

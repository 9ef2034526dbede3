/*
 * Reads a machine file's identity section into names, an OS version and processor facts, each
 * section naming the keys it allows. Processor defaults are set before the optional "system"
 * section, so a file without it still has a 4096-byte page, one processor and a 64 KiB allocation
 * granularity.
 */
#include "machine/identity/simulated_identity.h"

#include <cstring>

namespace probix {

namespace {

void load_version(const JsonField& v, OsVersion& version) {
  v.allow_only({"major", "minor", "build", "platform", "csd"});
  version.major = v.u32("major");
  version.minor = v.u32("minor");
  version.build = v.u32("build");
  version.platform = static_cast<OsPlatform>(v.u32("platform"));
  std::string csd = v.text("csd");
  // The text and its terminating NUL must fit the 128-byte array, since memcpy copies both.
  if (csd.size() >= version.service_pack.size()) v.at("csd").fail("longer than 127 bytes");
  std::memcpy(version.service_pack.data(), csd.c_str(), csd.size() + 1);
}

void load_processor(const JsonField& s, ProcessorFacts& processor) {
  s.allow_only({"page_size", "processor_type", "architecture", "processors", "level", "revision"});
  processor.page_size = s.u32("page_size", 4096);
  processor.type = static_cast<ProcessorType>(s.u32("processor_type"));
  // Narrowed to 16 bits, the enum's own width, e.g. 9 gives kAmd64.
  processor.architecture =
      static_cast<ProcessorArchitecture>(static_cast<std::uint16_t>(s.u32("architecture")));
  processor.count = s.u32("processors", 1);
  processor.level = static_cast<std::uint16_t>(s.u32("level"));
  processor.revision = static_cast<std::uint16_t>(s.u32("revision"));
}

}  // namespace

void SimulatedIdentity::load(const JsonField& field) {
  field.allow_only({"computer_name", "user_name", "accepts_computer_name", "version", "system"});
  computer_name = field.text("computer_name");
  user_name = field.text("user_name");
  accepts_computer_name = field.boolean("accepts_computer_name", true);
  if (field.has("version")) load_version(field.at("version"), version);
  processor.page_size = 4096;
  processor.count = 1;
  processor.allocation_granularity = 65536;
  if (field.has("system")) load_processor(field.at("system"), processor);
}

}  // namespace probix

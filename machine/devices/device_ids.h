// The ids the hardware tree classifies by (the PC platform's Plug and Play and ACPI ids, PCI
// class codes), and the texts its keys are made of.
#pragma once

#include <string>
#include <string_view>

#include "machine/io/kernel_file.h"

namespace probix::device_ids {

struct KnownId {
  const char* id;
  const char* device_class;
  const char* name;
};

// The known id `id` (any case); null when it is not one.
const KnownId* known_id(std::string_view id);

// The kernel's pnp "id" file lists the device's own id and then its compatible ids, one per line
// ("LEN0071\nPNP0303"): the first names the device, any of them may tell what it is.
std::string_view first_pnp_id(std::string_view ids);

// Calls `visit` with each id until it answers false.
template <typename Visit>
void for_each_pnp_id(std::string_view ids, Visit visit) {
  for (std::string_view id : Lines(ids)) {
    if (!visit(id)) return;
  }
}

// The class of a Plug and Play node: the first of its ids that tells one, else "System".
std::string pnp_class(std::string_view ids);
// The first of a node's ids with a name of its own; null when none has.
const KnownId* known_pnp_id(std::string_view ids);
// ACPI ids that only group other devices.
bool acpi_container(std::string_view id);
// Platform devices that software registers, with no hardware of their own behind them.
bool software_platform_device(std::string_view name);

// The class of a PCI function by its class code (the class codes the PCI-SIG assigns).
std::string pci_class(unsigned code);
// "0000:00:1f.3" as "BUS_00&DEV_1F&FUNC_3", with the domain in front when it is not 0.
std::string pci_instance(std::string_view sysname);

// Whether `text` is `prefix` followed by one or more decimal digits.
bool starts_with_digits_after(std::string_view text, std::string_view prefix);
// A registry key name holds no backslash; spaces become underscores as in Windows device ids.
std::string key_name(std::string_view text);

}  // namespace probix::device_ids

// The live machine's printers (printers.cpp).
#pragma once

#include <cstdint>
#include <filesystem>

namespace probix {

// The port the CUPS scheduler listens on when nothing names another (IANA's "ipp").
constexpr std::uint16_t kIppPort = 631;

// False only when libcups, asked for its server, would find none: no server, port or
// configuration folder named in the environment, no client.conf (under `system_root`'s /etc/cups or
// the user's home), no scheduler socket under `system_root`'s /run/cups, and nothing listening on
// the loopback `port`. Then the library need not be loaded to learn that there are no printers.
bool cups_scheduler_may_answer(const std::filesystem::path& system_root, std::uint16_t port);

}  // namespace probix

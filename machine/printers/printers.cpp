// The live machine's printers: the destinations of the CUPS scheduler, through libcups. Every
// destination is a printer (an lpoptions instance is one too, named "queue/instance"); when no
// scheduler answers there are none.
//
// libcups would wait for an unreachable server for half a minute, so the connection is made here
// with a short limit on connecting and on every read, and handed to cupsGetDests2. Those limits
// bound each step, not the listing (a scheduler that answers slowly, or accepts and stays silent,
// would hold it for several), so the whole listing runs on the scheduler's worker within
// kListingDeadline (deadline_worker.h). While a listing that missed it is still blocked, later
// ones fail at once.
//
// Loading libcups costs a process more than anything else it reads (some 15 ms: it brings two
// dozen libraries for encryption and authentication), so a host with no sign of a scheduler is
// answered without it.
#include "machine/printers/printers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "machine/live/live_machine.h"
#include "machine/io/deadline_worker.h"
#include "machine/io/lazy_libraries.h"

namespace probix {

namespace {

// A scheduler on this host lists its queues in milliseconds, one on the network in tens of them.
constexpr std::chrono::seconds kListingDeadline{2};
constexpr int kConnectMilliseconds = 2000;
constexpr double kReadSeconds = 5.0;
constexpr int kProbeMilliseconds = 250;

// Called by libcups when a read has waited kReadSeconds: give up.
int give_up(http_t*, void*) {
  return 0;
}

DWORD attributes_of(const lazy::Cups& cups, const cups_dest_t& dest) {
  DWORD attributes = 0;
  const char* type = cups.cupsGetOption("printer-type", dest.num_options, dest.options);
  unsigned long type_bits = type ? std::strtoul(type, nullptr, 10) : 0;
  attributes |=
      (type_bits & CUPS_PRINTER_REMOTE) ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL;
  attributes |= PRINTER_ATTRIBUTE_QUEUED;
  if (dest.is_default) attributes |= PRINTER_ATTRIBUTE_DEFAULT;
  const char* shared = cups.cupsGetOption("printer-is-shared", dest.num_options, dest.options);
  if (shared && std::string_view(shared) == "true") attributes |= PRINTER_ATTRIBUTE_SHARED;
  return attributes;
}

// False only when a connection to `address` is refused or cannot be made. Loopback refuses at
// once on most hosts, but a network stack may answer later: a connection still pending after
// kProbeMilliseconds counts as a scheduler, which libcups then asks with its own limit.
bool may_listen(const sockaddr* address, socklen_t size) {
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool listening = ::connect(fd, address, size) == 0;
  if (!listening && errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    listening = ::poll(&wait, 1, kProbeMilliseconds) <= 0 ||
                (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
  }
  ::close(fd);
  return listening;
}

bool loopback_listens(std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  return may_listen(reinterpret_cast<const sockaddr*>(&v4), sizeof v4) ||
         may_listen(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

bool present(const std::filesystem::path& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

bool cups_scheduler_may_answer(const std::filesystem::path& system_root, std::uint16_t port) {
  for (const char* chooser : {"CUPS_SERVER", "IPP_PORT", "CUPS_SERVERROOT"}) {
    if (std::getenv(chooser)) return true;
  }
  const char* home = std::getenv("HOME");
  if (present(system_root / "etc/cups/client.conf") ||
      (home && present(std::filesystem::path(home) / ".cups/client.conf"))) {
    return true;
  }
  // The scheduler's own socket, which libcups prefers to localhost when it is there.
  if (present(system_root / "run/cups/cups.sock") ||
      present(system_root / "var/run/cups/cups.sock")) {
    return true;
  }
  return loopback_listens(port);
}

namespace {

// The destinations of the scheduler libcups finds; true also when there is none.
bool list_printers(std::vector<PrinterEntry>& printers) {
  printers.clear();
  if (!cups_scheduler_may_answer("/", kIppPort)) return true;
  const lazy::Cups* loaded = lazy::cups();
  if (!loaded) return true;  // without the client library there is no scheduler to ask
  const lazy::Cups& cups = *loaded;
  // libcups keeps the server it found first; forget it, so that a changed CUPS_SERVER or
  // client.conf is seen as the next enumeration runs.
  cups.cupsSetServer(nullptr);
  http_t* http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                                   cups.cupsEncryption(), 1, kConnectMilliseconds, nullptr);
  if (!http) return true;
  cups.httpSetTimeout(http, kReadSeconds, give_up, nullptr);
  cups_dest_t* dests = nullptr;
  int count = cups.cupsGetDests2(http, &dests);
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    PrinterEntry printer;
    printer.name = dest.name ? dest.name : "";
    if (dest.instance) printer.name += std::string("/") + dest.instance;
    const char* uri = cups.cupsGetOption("device-uri", dest.num_options, dest.options);
    printer.port = uri ? uri : "";
    printer.attributes = attributes_of(cups, dest);
    printers.push_back(std::move(printer));
  }
  cups.cupsFreeDests(count, dests);
  cups.httpClose(http);
  return true;
}

struct PrinterListing {
  std::vector<PrinterEntry> printers;
  bool ok = false;
  void run() { ok = list_printers(printers); }
};

}  // namespace

// One worker for the process: there is one scheduler to ask.
bool LiveMachine::printers(std::vector<PrinterEntry>& printers) {
  static DeadlineWorker<PrinterListing> scheduler;
  thread_local PrinterListing listing;
  printers.clear();
  if (scheduler.run(listing, DeadlineWorker<PrinterListing>::Clock::now() + kListingDeadline) !=
          Bounded::kDone ||
      !listing.ok) {
    return false;
  }
  printers.swap(listing.printers);
  return true;
}

}  // namespace probix

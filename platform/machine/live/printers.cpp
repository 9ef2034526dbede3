// The live machine's printers: the destinations of the CUPS scheduler, through libcups. Every
// destination is a printer (an lpoptions instance is one too, named "queue/instance"); when no
// scheduler answers there are none.
//
// libcups would wait for an unreachable server for half a minute, so the connection is made here
// with a short limit on connecting and on every read, and handed to cupsGetDests2.

#include <cstdlib>

#include "machine/live/lazy_libraries.h"
#include "machine/live/live_machine.h"

namespace probix {

namespace {

constexpr int kConnectMilliseconds = 2000;
constexpr double kReadSeconds = 5.0;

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

}  // namespace

bool LiveMachine::printers(std::vector<PrinterEntry>& printers) {
  printers.clear();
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

}  // namespace probix

// The live machine's printers: the destinations of the CUPS scheduler, through libcups. Every
// destination is a printer (an lpoptions instance is one too, named "queue/instance"); when no
// scheduler answers there are none.
//
// libcups would wait for an unreachable server for half a minute, so the connection is made here
// with a short limit on connecting and on every read, and handed to cupsGetDests2.
#include <cups/cups.h>

#include <cstdlib>

#include "machine/live/live_machine.h"

namespace probix {

namespace {

constexpr int kConnectMilliseconds = 2000;
constexpr double kReadSeconds = 5.0;

// Called by libcups when a read has waited kReadSeconds: give up.
int give_up(http_t*, void*) {
  return 0;
}

DWORD attributes_of(const cups_dest_t& dest) {
  DWORD attributes = 0;
  const char* type = cupsGetOption("printer-type", dest.num_options, dest.options);
  unsigned long type_bits = type ? std::strtoul(type, nullptr, 10) : 0;
  attributes |=
      (type_bits & CUPS_PRINTER_REMOTE) ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL;
  attributes |= PRINTER_ATTRIBUTE_QUEUED;
  if (dest.is_default) attributes |= PRINTER_ATTRIBUTE_DEFAULT;
  const char* shared = cupsGetOption("printer-is-shared", dest.num_options, dest.options);
  if (shared && std::string_view(shared) == "true") attributes |= PRINTER_ATTRIBUTE_SHARED;
  return attributes;
}

}  // namespace

bool LiveMachine::printers(std::vector<PrinterEntry>& printers) {
  printers.clear();
  // libcups keeps the server it found first; forget it, so that a changed CUPS_SERVER or
  // client.conf is seen as the next enumeration runs.
  cupsSetServer(nullptr);
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectMilliseconds, nullptr);
  if (!http) return true;
  httpSetTimeout(http, kReadSeconds, give_up, nullptr);
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(http, &dests);
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    PrinterEntry printer;
    printer.name = dest.name ? dest.name : "";
    if (dest.instance) printer.name += std::string("/") + dest.instance;
    const char* uri = cupsGetOption("device-uri", dest.num_options, dest.options);
    printer.port = uri ? uri : "";
    printer.attributes = attributes_of(dest);
    printers.push_back(std::move(printer));
  }
  cupsFreeDests(count, dests);
  httpClose(http);
  return true;
}

}  // namespace probix

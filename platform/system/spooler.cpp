// EnumPrintersA: the print spooler's list of local printers, as PRINTER_INFO_5A records.
//
// The caller's block receives the records first, one after the other, and then their strings; a
// call with too small a block (the size query, or a list that grew since it) writes nothing into
// it, returns no records and tells the size needed. The list a size query read is kept for the
// fill that follows it (the same thread's next call, same flags, a block that holds the list,
// within a second): the usual pair of calls asks the spooler once.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace {

// Windows' defaults for a printer's timeouts, in milliseconds.
constexpr DWORD kDeviceNotSelectedTimeout = 15000;
constexpr DWORD kTransmissionRetryTimeout = 45000;
constexpr DWORD kErrorInvalidLevel = 124;  // ERROR_INVALID_LEVEL
constexpr std::chrono::seconds kKeptFor{1};

// The list a size query read, for this thread's next call.
struct KeptList {
  std::vector<probix::PrinterEntry> printers;
  const probix::Machine* machine = nullptr;
  DWORD flags = 0;
  SIZE_T needed = 0;
  std::chrono::steady_clock::time_point read;
  bool kept = false;
};

// The printers for a call: the kept list when the call is the fill that follows its size query
// (same machine and flags, a block that holds it, within kKeptFor), else the spooler's.
bool take_printers(DWORD flags, const BYTE* block, DWORD block_size, KeptList& kept,
                   std::vector<probix::PrinterEntry>& printers) {
  probix::Machine& machine = probix::current_machine();
  const bool fill = kept.kept && block && kept.needed <= block_size && kept.machine == &machine &&
                    kept.flags == flags && std::chrono::steady_clock::now() - kept.read < kKeptFor;
  kept.kept = false;
  if (fill) {
    printers.swap(kept.printers);
    return true;
  }
  return machine.printers(printers);
}

SIZE_T bytes_needed(const std::vector<probix::PrinterEntry>& printers) {
  SIZE_T needed = printers.size() * sizeof(PRINTER_INFO_5A);
  for (const probix::PrinterEntry& printer : printers) {
    needed += printer.name.size() + 1 + printer.port.size() + 1;
  }
  return needed;
}

}  // namespace

extern "C" {

BOOL WINAPI EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                          LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned || (cbBuf > 0 && !pPrinterEnum)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbNeeded = 0;
  *pcReturned = 0;
  if (Level != 5) {
    SetLastError(kErrorInvalidLevel);
    return FALSE;
  }
  // Only this machine's own spooler exists: a server name, or any other kind of list than the
  // local printers (or the default one), finds nothing.
  if ((Name && *Name) || !(Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_DEFAULT))) return TRUE;

  thread_local std::vector<probix::PrinterEntry> printers;
  thread_local KeptList kept;
  printers.clear();
  if (!take_printers(Flags, pPrinterEnum, cbBuf, kept, printers)) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  if (!(Flags & PRINTER_ENUM_LOCAL)) {
    // The default printer alone.
    std::vector<probix::PrinterEntry> chosen;
    for (const probix::PrinterEntry& printer : printers) {
      if (printer.attributes & PRINTER_ATTRIBUTE_DEFAULT) {
        chosen.push_back(printer);
        break;
      }
    }
    printers.swap(chosen);
  }

  SIZE_T needed = bytes_needed(printers);
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *pcbNeeded = static_cast<DWORD>(needed);
  // A size query (also one that finds nothing to list) leaves its list to the fill that follows.
  if (needed > cbBuf || cbBuf == 0) {
    kept.printers.swap(printers);
    kept.machine = &probix::current_machine();
    kept.flags = Flags;
    kept.needed = needed;
    kept.read = std::chrono::steady_clock::now();
    kept.kept = true;
  }
  if (needed > cbBuf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }

  auto* records = reinterpret_cast<PRINTER_INFO_5A*>(pPrinterEnum);
  char* strings = reinterpret_cast<char*>(pPrinterEnum) + printers.size() * sizeof(PRINTER_INFO_5A);
  auto place = [&strings](const std::string& text) {
    char* at = strings;
    std::memcpy(at, text.c_str(), text.size() + 1);
    strings += text.size() + 1;
    return at;
  };
  for (size_t i = 0; i < printers.size(); ++i) {
    PRINTER_INFO_5A record;
    record.pPrinterName = place(printers[i].name);
    record.pPortName = place(printers[i].port);
    record.Attributes = printers[i].attributes;
    record.DeviceNotSelectedTimeout = kDeviceNotSelectedTimeout;
    record.TransmissionRetryTimeout = kTransmissionRetryTimeout;
    std::memcpy(&records[i], &record, sizeof record);
  }
  *pcReturned = static_cast<DWORD>(printers.size());
  return TRUE;
}

}  // extern "C"

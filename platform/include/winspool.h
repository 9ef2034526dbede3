// The print spooler's enumeration of printers (WINSPOOL).
#pragma once

#include "windows.h"

// Enumeration flags for the Flags argument of EnumPrintersA; each is a distinct bit, so they can
// be ORed together.
#define PRINTER_ENUM_DEFAULT 0x00000001
#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_CONNECTIONS 0x00000004
#define PRINTER_ENUM_NAME 0x00000008
#define PRINTER_ENUM_NETWORK 0x00000040

// Bits of PRINTER_INFO_5A::Attributes; each is a single bit, so one printer may carry several at
// once.
#define PRINTER_ATTRIBUTE_QUEUED 0x00000001
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040

struct PRINTER_INFO_5A {
  LPSTR pPrinterName;
  LPSTR pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
};
using PPRINTER_INFO_5A = PRINTER_INFO_5A*;
using LPPRINTER_INFO_5A = PRINTER_INFO_5A*;

extern "C" {
// Level names the record layout written to pPrinterEnum (5 for PRINTER_INFO_5A); cbBuf is that
// buffer's size in bytes.
PROBIX_API BOOL WINAPI EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum,
                                     DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
}

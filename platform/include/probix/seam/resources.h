// Resources of a module: the bitmaps and strings that LoadBitmapA and LoadStringA find.
//
// A module carries a table of its resources and registers it with the platform under its
// instance handle before it asks for any of them; it unregisters it before it is unloaded.
// module_instance() gives the handle of the module containing an address: its load address, the
// same value dladdr reports as dli_fbase. A table registered under that handle is also found
// through the module's dlopen handle.
#pragma once

#include <cstddef>

#include "windows.h"

namespace probix {

struct ResourceRecord {
  WORD type;  // 2 (RT_BITMAP): a bitmap as stored in a BMP file after its 14-byte file header;
              // 6 (RT_STRING): one string (UTF-8, no terminating zero), its id the string's id
  WORD id;
  WORD language;  // 1033 for US English; 0 for neutral
  const BYTE* data;
  DWORD size;
};

// Registers (or replaces) the resource table of `module`. The records must outlive the
// registration.
PROBIX_API void register_resources(HINSTANCE module, const ResourceRecord* records, size_t count);
PROBIX_API void unregister_resources(HINSTANCE module);

// The instance handle of the module (executable or shared library) that holds `address`, or null.
PROBIX_API HINSTANCE module_instance(const void* address);

}  // namespace probix

/*
 * Opens four libraries on first request and fills one table of function pointers for each. Every
 * accessor keeps its table and a success flag as function-local statics, so the load runs once, on
 * the first call, and C++ guarantees that concurrent first calls wait for it. A failed load is not
 * retried: later calls also return null. load treats a table as an array of pointer slots and
 * fills them in the order the names are passed.
 */
#include "machine/io/lazy_libraries.h"

#include <dlfcn.h>

namespace probix::lazy {

namespace {

// Fills each function pointer from `library`; false when the library or a function is missing.
template <typename Table, typename... Names>
bool load(const char* library, Table& table, Names... names) {
  // RTLD_NOW resolves the library's own undefined symbols here, so a missing dependency fails this
  // open rather than a later call; RTLD_LOCAL keeps its symbols from serving libraries loaded
  // afterwards.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  // This holds only because each table has nothing but function pointers, declared in the same
  // order as the names; the static_assert checks the count, not the order.
  void** slots = reinterpret_cast<void**>(&table);
  const char* symbols[] = {names...};
  static_assert(sizeof(Table) == sizeof(void*) * sizeof...(Names));
  for (size_t i = 0; i < sizeof...(Names); ++i) {
    slots[i] = dlsym(handle, symbols[i]);
    if (!slots[i]) return false;  // the handle stays open: a partly loaded library is not reused
  }
  return true;
}

}  // namespace

const Systemd* systemd() {
  static Systemd table;
  static const bool loaded =
      load("libsystemd.so.0", table, "sd_bus_open_system", "sd_bus_flush_close_unref",
           "sd_bus_call_method", "sd_bus_error_free", "sd_pid_get_session");
  return loaded ? &table : nullptr;
}

const Cups* cups() {
  static Cups table;
  static const bool loaded = load("libcups.so.2", table, "cupsGetOption", "cupsSetServer",
                                  "cupsServer", "ippPort", "cupsEncryption", "httpConnect2",
                                  "httpSetTimeout", "httpClose", "cupsGetDests2", "cupsFreeDests");
  return loaded ? &table : nullptr;
}

const Udev* udev() {
  static Udev table;
  static const bool loaded =
      load("libudev.so.1", table, "udev_new", "udev_unref", "udev_hwdb_new", "udev_hwdb_unref",
           "udev_hwdb_get_properties_list_entry", "udev_list_entry_get_next",
           "udev_list_entry_get_name", "udev_list_entry_get_value");
  return loaded ? &table : nullptr;
}

const Blkid* blkid() {
  static Blkid table;
  static const bool loaded =
      load("libblkid.so.1", table, "blkid_new_probe_from_filename",
           "blkid_probe_enable_superblocks", "blkid_probe_set_superblocks_flags",
           "blkid_do_safeprobe", "blkid_probe_lookup_value", "blkid_free_probe");
  return loaded ? &table : nullptr;
}

}  // namespace probix::lazy

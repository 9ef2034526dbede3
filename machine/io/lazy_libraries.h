// libsystemd and libcups, loaded the first time the live machine needs them (a D-Bus request, the
// printer list) rather than when the platform loads: together they bring in some thirty libraries
// (gnutls, krb5, avahi, gcrypt …), which would otherwise make every program that merely reads a
// fact start several times slower. libudev (the hardware database, for the hardware tree) and
// libblkid (volume labels) likewise: most processes never build the tree or read a label.
#pragma once

#include <blkid/blkid.h>
#include <cups/cups.h>
#include <libudev.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

namespace probix::lazy {

struct Systemd {
  decltype(&::sd_bus_open_system) sd_bus_open_system;
  decltype(&::sd_bus_flush_close_unref) sd_bus_flush_close_unref;
  decltype(&::sd_bus_call_method) sd_bus_call_method;
  decltype(&::sd_bus_error_free) sd_bus_error_free;
  decltype(&::sd_pid_get_session) sd_pid_get_session;
};

struct Cups {
  decltype(&::cupsGetOption) cupsGetOption;
  decltype(&::cupsSetServer) cupsSetServer;
  decltype(&::cupsServer) cupsServer;
  decltype(&::ippPort) ippPort;
  decltype(&::cupsEncryption) cupsEncryption;
  decltype(&::httpConnect2) httpConnect2;
  decltype(&::httpSetTimeout) httpSetTimeout;
  decltype(&::httpClose) httpClose;
  decltype(&::cupsGetDests2) cupsGetDests2;
  decltype(&::cupsFreeDests) cupsFreeDests;
};

struct Udev {
  decltype(&::udev_new) udev_new;
  decltype(&::udev_unref) udev_unref;
  decltype(&::udev_hwdb_new) udev_hwdb_new;
  decltype(&::udev_hwdb_unref) udev_hwdb_unref;
  decltype(&::udev_hwdb_get_properties_list_entry) udev_hwdb_get_properties_list_entry;
  decltype(&::udev_list_entry_get_next) udev_list_entry_get_next;
  decltype(&::udev_list_entry_get_name) udev_list_entry_get_name;
  decltype(&::udev_list_entry_get_value) udev_list_entry_get_value;
};

struct Blkid {
  decltype(&::blkid_new_probe_from_filename) blkid_new_probe_from_filename;
  decltype(&::blkid_probe_enable_superblocks) blkid_probe_enable_superblocks;
  decltype(&::blkid_probe_set_superblocks_flags) blkid_probe_set_superblocks_flags;
  decltype(&::blkid_do_safeprobe) blkid_do_safeprobe;
  decltype(&::blkid_probe_lookup_value) blkid_probe_lookup_value;
  decltype(&::blkid_free_probe) blkid_free_probe;
};

// The library's functions, or null when it (or one of the functions) cannot be loaded: the caller
// then answers as it does when the service is absent.
const Systemd* systemd();
const Cups* cups();
const Udev* udev();
const Blkid* blkid();

}  // namespace probix::lazy

// libsystemd and libcups, loaded the first time the live machine needs them (a D-Bus request, the
// printer list) rather than when the platform loads: together they bring in some thirty libraries
// (gnutls, krb5, avahi, gcrypt …), which would otherwise make every program that merely reads a
// fact start several times slower.
#pragma once

#include <cups/cups.h>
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

// The library's functions, or null when it (or one of the functions) cannot be loaded: the caller
// then answers as it does when the service is absent.
const Systemd* systemd();
const Cups* cups();

}  // namespace probix::lazy

// The network components of the hardware tree: the protocols the kernel offers (NetTrans) and
// its network file-system clients (NetClient).
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "machine/devices/hardware_tree.h"
#include "machine/io/kernel_file.h"
#include "probix/ascii.h"

namespace probix {

namespace {

// One component of the tree: its key, its display name and the kernel names; any one of them being
// present shows that the component is available.
struct NetworkComponent {
  const char* key;
  const char* name;
  std::initializer_list<std::string_view> kernel_names;  // protocols, file systems or modules
};

}  // namespace

// The first column of /proc/net/protocols names each protocol a socket can be made for.
std::vector<HardwareTreeEntry> network_protocols(std::string_view proc_net_protocols) {
  // Entries come out in this table's order, not in the order of /proc/net/protocols.
  static const NetworkComponent kProtocols[] = {
      {"TCPIP", "TCP/IP", {"TCP"}},
      {"TCPIP6", "TCP/IP version 6", {"TCPv6"}},
      {"MPTCP", "Multipath TCP", {"MPTCP", "MPTCPv6"}},
      {"SCTP", "SCTP", {"SCTP", "SCTPv6"}},
      {"NWLINK", "IPX/SPX-compatible protocol", {"IPX"}},
      {"APPLETALK", "AppleTalk", {"DDP"}},
      {"X25", "X.25", {"X25"}},
      {"AX25", "AX.25 amateur packet radio", {"AX25"}},
      {"TIPC", "TIPC", {"TIPC"}},
  };
  std::vector<std::string_view> offered;
  for (std::string_view line : Lines(proc_net_protocols)) {
    // The first space-separated column is the protocol, and a line with no space is taken whole.
    // The header line adds "protocol", which matches no kernel name.
    offered.push_back(line.substr(0, line.find(' ')));
  }
  std::vector<HardwareTreeEntry> entries;
  for (const NetworkComponent& protocol : kProtocols) {
    bool found = std::any_of(
        protocol.kernel_names.begin(), protocol.kernel_names.end(), [&](std::string_view name) {
          return std::find(offered.begin(), offered.end(), name) != offered.end();
        });
    if (found) entries.push_back({"Network", protocol.key, "0000", protocol.name, "NetTrans"});
  }
  return entries;
}

// Turns each line of a module list into a module name: the text before ':', after the last '/', up
// to ".ko". For example, "kernel/fs/smb/client/cifs.ko.xz: deps" gives "cifs". Lines without ".ko"
// are skipped.
std::vector<std::string> module_names(std::string_view modules_list) {
  std::vector<std::string> names;
  for (std::string_view line : Lines(modules_list)) {
    // Cutting at ':' first drops the dependency list, so the last '/' is taken from the module's
    // own path.
    line = line.substr(0, line.find(':'));
    size_t slash = line.rfind('/');
    if (slash != std::string_view::npos) line.remove_prefix(slash + 1);
    size_t ko = line.find(".ko");
    if (ko == std::string_view::npos) continue;
    std::string name(line.substr(0, ko));
    // Dashes become underscores, so "snd-hda-intel.ko" gives "snd_hda_intel".
    std::replace(name.begin(), name.end(), '-', '_');
    names.push_back(std::move(name));
  }
  return names;
}

// A client counts as supported when its file system is registered (/proc/filesystems, second
// column) or its module is among the kernel's modules.
std::vector<HardwareTreeEntry> network_clients(std::string_view proc_filesystems,
                                               const std::vector<std::string>& modules) {
  static const NetworkComponent kClients[] = {
      {"CIFS", "Client for Microsoft Networks (SMB/CIFS)", {"cifs", "smb3"}},
      {"NFS", "NFS client", {"nfs", "nfs4", "nfsv4", "nfsv3"}},
      {"NWREDIR", "Client for NetWare Networks", {"ncpfs"}},
      {"9P", "Plan 9 (9P) file system client", {"9p"}},
      {"CEPH", "Ceph file system client", {"ceph"}},
      {"AFS", "AFS client", {"afs", "kafs"}},
      {"CODA", "Coda file system client", {"coda"}},
  };
  std::vector<std::string> registered;
  for (std::string_view line : Lines(proc_filesystems)) {
    // Lines read "nodev\tnfs" or "\text4": the name follows the last tab, and a line without a tab
    // is taken whole, trimmed.
    size_t tab = line.rfind('\t');
    registered.emplace_back(trimmed(tab == std::string_view::npos ? line : line.substr(tab + 1)));
  }
  std::vector<HardwareTreeEntry> entries;
  for (const NetworkComponent& client : kClients) {
    bool found = std::any_of(
        client.kernel_names.begin(), client.kernel_names.end(), [&](std::string_view name) {
          // Either a registered file system or a listed module with that name is enough.
          return std::find(registered.begin(), registered.end(), name) != registered.end() ||
                 std::find(modules.begin(), modules.end(), name) != modules.end();
        });
    if (found) entries.push_back({"Network", client.key, "0000", client.name, "NetClient"});
  }
  return entries;
}

}  // namespace probix

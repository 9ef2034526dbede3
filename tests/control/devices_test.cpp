// The fifteen device members and PrinterName: on simulated hardware trees and spoolers, on this
// host, and against a CUPS scheduler of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "dispatch_calls.h"
#include "machine/live/live_machine.h"
#include "private_cups.h"
#include "qxprobix_ctrl.h"
#include "system/global_memory.h"
#include "test_support.h"

using namespace probix::testing;

namespace {

// Owns one control for the scope and releases it on destruction. `member` reads an indexed
// property and returns its text.
struct Control {
  CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  ~Control() { ctrl->Release(); }
  std::string member(DISPID dispid, SHORT index) { return get(ctrl, dispid, index).text(); }
};

// Devices are DISPIDs 43 to 57, one per class; PrinterName follows at 58.
constexpr DISPID kKeyboard = 43, kDiskDrive = 45, kFDC = 47, kMouse = 51, kNetworkAdapter = 53,
                 kPrinterName = 58;

// A device key: "ENUMERATOR\\ID\\INSTANCE" with its values, as machine-file JSON.
struct Key {
  std::string path;
  std::string values;  // the JSON members of "values", or "" for none
  // When true, the machine file marks this key as refusing full access.
  bool deny_full_access = false;
};

// An Enum tree from keys in order; `root_extra` adds members to the Enum key itself.
std::string enum_machine(const std::vector<Key>& keys, const std::string& root_extra = "") {
  // Build nested JSON by hand, keeping the order the keys are given in.
  struct Node {
    std::string name;
    std::vector<Node> children;
    const Key* key = nullptr;
  };
  // Each path is split on backslashes. For "Root\\A\\0": start 0 gives "Root", start 5 gives "A",
  // start 7 gives "0" (end becomes 8), then start 9 passes the size and the loop ends. Parts match
  // existing children by exact name, so keys that share a prefix share nodes, in the order they
  // were first mentioned.
  Node root;
  for (const Key& key : keys) {
    Node* node = &root;
    size_t start = 0;
    while (start <= key.path.size()) {
      size_t end = key.path.find('\\', start);
      if (end == std::string::npos) end = key.path.size();
      std::string part = key.path.substr(start, end - start);
      auto it = std::find_if(node->children.begin(), node->children.end(),
                             [&](const Node& n) { return n.name == part; });
      if (it == node->children.end()) {
        node->children.push_back({part, {}, nullptr});
        // push_back may have reallocated the vector, so the iterator is taken again from the end
        // rather than reused.
        it = node->children.end() - 1;
      }
      node = &*it;
      start = end + 1;
    }
    // Points into the caller's vector, which outlives the whole function.
    node->key = &key;
  }
  // Writes a node as {"values": {...}, "deny_full_access": true, "keys": {...}}. The first two
  // members appear only when the node is a key that has them, and the closing "}}" ends "keys" and
  // then the node.
  std::function<std::string(const Node&)> write = [&](const Node& node) {
    std::string json = "{";
    if (node.key && !node.key->values.empty()) json += R"("values": {)" + node.key->values + "},";
    if (node.key && node.key->deny_full_access) json += R"("deny_full_access": true,)";
    json += R"("keys": {)";
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (i) json += ",";
      json += "\"" + node.children[i].name + "\": " + write(node.children[i]);
    }
    return json + "}}";
  };
  std::string tree = write(root);
  // Drops the root's opening brace and splices the extra members in front. For example,
  // `"deny_full_access": true` gives {"deny_full_access": true,"keys": {...}}.
  if (!root_extra.empty()) tree = "{" + root_extra + "," + tree.substr(1);
  return R"({"enum": )" + tree + "}";
}

std::string device(const std::string& description, const std::string& device_class) {
  return R"("DeviceDesc": ")" + description + R"(", "Class": ")" + device_class + "\"";
}

// The last two "Standard Keyboard" keys are dropped because the first one already has that exact
// description. The first entry's class, Keyboard, is the one that stays, so Mouse finds nothing.
// The lowercase description is a different string and gets its own entry.
TEST(Devices, EqualDescriptionsGiveOneEntryTheFirstMet) {
  ScopedMachine machine{enum_machine({
      {"Root\\*PNP0303\\0000", device("Standard Keyboard", "Keyboard")},
      {"Root\\*PNP0303\\0001", device("Standard Keyboard", "Mouse")},
      {"BIOS\\*PNP0F13\\0000", device("Standard Keyboard", "Mouse")},
      {"BIOS\\*PNP0303\\0000", device("standard keyboard", "Keyboard")},
  })};
  Control c;
  EXPECT_EQ(c.member(kKeyboard, 0), "Standard Keyboard");
  EXPECT_EQ(c.member(kKeyboard, 1), "standard keyboard");  // differs in case: its own entry
  EXPECT_EQ(c.member(kMouse, 0), "");
  // The kept key paths carry the "Enum\\" prefix.
  ASSERT_EQ(c.ctrl->m_keys.GetSize(), 2);
  // The walk takes subkeys in the order the tree gives them.
  EXPECT_EQ(c.ctrl->m_keys.GetAt(0), "Enum\\Root\\*PNP0303\\0000");
  EXPECT_EQ(c.ctrl->m_keys.GetAt(1), "Enum\\BIOS\\*PNP0303\\0000");
  EXPECT_EQ(c.ctrl->m_classes.GetAt(0), "Keyboard");
}

// The CD-ROM is not counted among disk drives, so index 2 is the third disk. Any index past the
// end or below zero, including the SHORT extremes, gives an empty text.
TEST(Devices, IndexFromFirstToPastTheLast) {
  ScopedMachine machine{enum_machine({
      {"SCSI\\DISK1\\0", device("First disk", "DiskDrive")},
      {"SCSI\\CD\\0", device("A CD", "CDROM")},
      {"SCSI\\DISK2\\0", device("Second disk", "DiskDrive")},
      {"SCSI\\DISK3\\0", device("Third disk", "DiskDrive")},
  })};
  Control c;
  struct Case {
    SHORT index;
    const char* expected;
  };
  for (Case k : {Case{0, "First disk"}, Case{2, "Third disk"}, Case{3, ""}, Case{-1, ""},
                 Case{-32768, ""}, Case{32767, ""}}) {
    EXPECT_EQ(c.member(kDiskDrive, k.index), k.expected) << k.index;
  }
}

// All three spellings of FDC match. "Network" and "Ne" match neither "Net" nor anything else: a
// prefix or a longer string is not equal as a whole.
TEST(Devices, ClassesCompareWholeIgnoringCase) {
  ScopedMachine machine{enum_machine({
      {"Root\\A\\0", device("Upper", "FDC")},
      {"Root\\A\\1", device("Mixed", "Fdc")},
      {"Root\\A\\2", device("Lower", "fdc")},
      {"Root\\B\\0", device("Ethernet", "net")},
      {"Root\\B\\1", device("Longer class", "Network")},
      {"Root\\B\\2", device("Shorter class", "Ne")},
  })};
  Control c;
  EXPECT_EQ(c.member(kFDC, 0), "Upper");
  EXPECT_EQ(c.member(kFDC, 1), "Mixed");
  EXPECT_EQ(c.member(kFDC, 2), "Lower");
  EXPECT_EQ(c.member(kNetworkAdapter, 0), "Ethernet");
  EXPECT_EQ(c.member(kNetworkAdapter, 1), "");
}

TEST(Devices, EachMemberLooksUpItsClass) {
  struct Case {
    DISPID dispid;
    const char* device_class;
  };
  // One device per member, with its class spelled in varied case. Index 1 must stay empty because
  // each class has exactly one device.
  const Case cases[] = {{43, "keyboard"}, {44, "CDROM"},    {45, "DISKDRIVE"}, {46, "Display"},
                        {47, "fdc"},      {48, "HDC"},      {49, "Modem"},     {50, "Monitor"},
                        {51, "Mouse"},    {52, "System"},   {53, "Net"},       {54, "Ports"},
                        {55, "MEDIA"},    {56, "NetTrans"}, {57, "NetClient"}};
  std::vector<Key> keys;
  for (const Case& k : cases) {
    keys.push_back({std::string("Root\\") + k.device_class + "\\0000",
                    device(std::string("Device of ") + k.device_class, k.device_class)});
  }
  ScopedMachine machine{enum_machine(keys)};
  Control c;
  for (const Case& k : cases) {
    EXPECT_EQ(c.member(k.dispid, 0), std::string("Device of ") + k.device_class) << k.dispid;
    EXPECT_EQ(c.member(k.dispid, 1), "") << k.dispid;
  }
}

// The key without a description is not listed. The key without a class is listed with an empty
// class. The third key's description, in the form this machine file gives it, is also left out.
// That leaves two descriptions: "Classless" and "Keyboard".
TEST(Devices, MissingValues) {
  ScopedMachine machine{enum_machine({
      {"Root\\A\\0", R"("Class": "Keyboard")"},        // no description: left out
      {"Root\\A\\1", R"("DeviceDesc": "Classless")"},  // no class: listed, found by none
      {"Root\\A\\2", R"("DeviceDesc": {"repeat": "k", "count": 257}, "Class": "Keyboard")"},
      {"Root\\A\\3", device("Keyboard", "Keyboard")},
  })};
  Control c;
  EXPECT_EQ(c.member(kKeyboard, 0), "Keyboard");
  EXPECT_EQ(c.member(kKeyboard, 1), "");
  ASSERT_EQ(c.ctrl->m_descriptions.GetSize(), 2);
  EXPECT_EQ(c.ctrl->m_descriptions.GetAt(0), "Classless");
  EXPECT_EQ(c.ctrl->m_classes.GetAt(0), "");
  for (DISPID dispid = 43; dispid <= 57; ++dispid) {
    EXPECT_NE(c.member(dispid, 0), "Classless") << dispid;
  }
}

// A subkey that refuses full access, or whose name does not fit 255 characters, ends the
// enumeration of its level; the walk goes on one level up.
TEST(Devices, AnUnreadableSubkeyEndsItsLevel) {
  // One character past the 255-character limit, and one exactly at it.
  const std::string long_name(256, 'n');
  const std::string longest_name(255, 'n');
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::vector<std::string> found;  // System devices in order
  };
  // a1 refuses access, so a2 is never reached and the walk resumes at B. When B refuses, the rest
  // of Root's device IDs (C) are skipped, but PCI is still walked. When Root itself refuses, the
  // Enum level ends and nothing is found.
  const Case cases[] = {
      {"instance refused",
       {{"Root\\A\\0", device("a0", "System")},
        {"Root\\A\\1", device("a1", "System"), true},
        {"Root\\A\\2", device("a2", "System")},
        {"Root\\B\\0", device("b0", "System")}},
       {"a0", "b0"}},
      {"device id refused",
       {{"Root\\A\\0", device("a0", "System")},
        {"Root\\B", "", true},
        {"Root\\B\\0", device("b0", "System")},
        {"Root\\C\\0", device("c0", "System")},
        {"PCI\\D\\0", device("d0", "System")}},
       {"a0", "d0"}},
      {"enumerator refused",
       {{"Root", "", true},
        {"Root\\A\\0", device("a0", "System")},
        {"PCI\\D\\0", device("d0", "System")}},
       {}},
      {"instance name of 256 characters",
       {{"Root\\A\\0", device("a0", "System")},
        {"Root\\A\\" + long_name, device("long", "System")},
        {"Root\\A\\2", device("a2", "System")},
        {"Root\\B\\0", device("b0", "System")}},
       {"a0", "b0"}},
      {"instance name of 255 characters",
       {{"Root\\A\\" + longest_name, device("longest", "System")},
        {"Root\\A\\2", device("a2", "System")}},
       {"longest", "a2"}},
  };
  for (const Case& k : cases) {
    ScopedMachine machine{enum_machine(k.keys)};
    Control c;
    std::vector<std::string> found;
    // Reads eight indexes, more than any case lists, and keeps only the non-empty ones, so entries
    // that should be absent are also checked.
    for (SHORT i = 0; i < 8; ++i) {
      std::string name = c.member(52, i);
      if (!name.empty()) found.push_back(name);
    }
    EXPECT_EQ(found, k.found) << k.name;
  }
}

// While Enum cannot be opened every get walks again; once a walk has run, none does.
TEST(Devices, InventoryIsGatheredOncePerObject) {
  const std::string with_keyboard =
      enum_machine({{"Root\\A\\0", device("Keyboard one", "Keyboard")}});
  Control c;
  {
    // Without an Enum key nothing is gathered, so the next get tries again.
    ScopedMachine machine{"{}"};  // no hardware tree at all
    EXPECT_EQ(c.member(kKeyboard, 0), "");
  }
  {
    ScopedMachine machine{enum_machine({{"Root\\A\\0", device("Hidden", "Keyboard")}},
                                       R"("deny_full_access": true)")};
    EXPECT_EQ(c.member(kKeyboard, 0), "");
    // A refused Enum key counts as not opened: the object stays ungathered.
    EXPECT_FALSE(c.ctrl->m_inventoryGathered);
  }
  {
    ScopedMachine machine{with_keyboard};
    EXPECT_EQ(c.member(kKeyboard, 0), "Keyboard one");
    EXPECT_TRUE(c.ctrl->m_inventoryGathered);
  }
  {
    // Another machine altogether: the object keeps what it gathered and opens nothing.
    ScopedMachine machine{enum_machine({{"Root\\A\\0", device("Keyboard two", "Keyboard")}})};
    std::shared_ptr<const probix::RegistryNode> tree = machine.machine().hardware_tree();
    long holders = tree.use_count();
    EXPECT_EQ(c.member(kKeyboard, 0), "Keyboard one");
    EXPECT_EQ(c.member(kKeyboard, 1), "");
    EXPECT_EQ(tree.use_count(), holders);
  }
  // An empty tree is a tree: gathered, and not walked again.
  Control empty;
  {
    // An empty Enum still opens, so it counts as gathered.
    ScopedMachine machine{R"({"enum": {}})"};
    EXPECT_EQ(empty.member(kKeyboard, 0), "");
    EXPECT_TRUE(empty.ctrl->m_inventoryGathered);
  }
}

// Every open key holds the machine's tree; when the walk is over, only the machine and this test
// hold it.
TEST(Devices, EveryKeyOpenedIsClosed) {
  // Mixes a refused key, a key without a description, a duplicate description, an empty class, and
  // a device ID without instances, so every path through the walk opens and closes keys.
  ScopedMachine machine{enum_machine({
      {"Root\\A\\0", device("a0", "System")},
      {"Root\\A\\1", device("a1", "System"), true},
      {"Root\\B\\0", R"("Class": "System")"},
      {"PCI\\C\\0", device("a0", "System")},
      {"PCI\\C\\1", device("c1", "")},
      {"PCI\\D", ""},
  })};
  // The baseline is taken before the control exists. After one get walks the tree, the count must
  // be back to it.
  std::shared_ptr<const probix::RegistryNode> tree = machine.machine().hardware_tree();
  long holders = tree.use_count();
  Control c;
  EXPECT_EQ(c.member(52, 0), "a0");
  EXPECT_EQ(tree.use_count(), holders);
}

// ---- Printers --------------------------------------------------------------------------------

TEST(Printers, ByIndex) {
  struct Case {
    const char* name;
    const char* machine;
    SHORT index;
    const char* expected;
  };
  // One printer given as a bare name and one as an object with a port. Both are listed by name in
  // the order given.
  const char* two = R"({"printers": ["HP LaserJet 4", {"name": "Epson LQ-570", "port": "LPT1:"}]})";
  const Case cases[] = {
      {"first", two, 0, "HP LaserJet 4"},
      {"last", two, 1, "Epson LQ-570"},
      {"past the end", two, 2, ""},
      {"negative", two, -1, ""},
      {"most negative", two, -32768, ""},
      {"none installed", R"({"printers": []})", 0, ""},
      {"spooler not answering", R"({"printers": ["A"], "fail": ["EnumPrintersA"]})", 0, ""},
      {"allocation fails", R"({"printers": ["A"], "fail": ["GlobalAlloc"]})", 0, ""},
      {"lock fails", R"({"printers": ["A"], "fail": ["GlobalLock"]})", 0, ""},
  };
  for (const Case& k : cases) {
    ScopedMachine machine{k.machine};
    // Counted before the control is made. An equal count afterwards shows the buffer for the
    // spooler's answer was freed, on every failure path too.
    size_t blocks = probix::global_memory_block_count();
    Control c;
    EXPECT_EQ(c.member(kPrinterName, k.index), k.expected) << k.name;
    EXPECT_EQ(probix::global_memory_block_count(), blocks) << k.name;  // the block is freed
  }
}

TEST(PrintersLive, NamesFromARealScheduler) {
  PrivateCupsScheduler cups({"Alpha", "Beta"});
  // The test is skipped, not failed, when a private scheduler cannot be started here.
  if (!cups.failure().empty()) GTEST_SKIP() << cups.failure();
  ScopedCupsServer server(cups.socket());
  // The live machine asks the scheduler named by the scoped server setting, so the printers come
  // back in the order the scheduler was given them.
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  Control c;
  EXPECT_EQ(c.member(kPrinterName, 0), "Alpha");
  EXPECT_EQ(c.member(kPrinterName, 1), "Beta");
  EXPECT_EQ(c.member(kPrinterName, 2), "");
  EXPECT_EQ(c.member(kPrinterName, -1), "");
}

// ---- This host ------------------------------------------------------------------------------

// Whole disks and network interfaces with hardware behind them, as sysfs lists them.
bool host_has(const char* folder, bool disks) {
  // The error_code overloads make a missing folder or an unresolvable link give false instead of
  // throwing.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string target = std::filesystem::canonical(entry.path(), error).string();
    // A disk counts only if its resolved path is outside /devices/virtual/ and it has no
    // "partition" entry, which makes it a whole disk.
    if (disks && target.find("/devices/virtual/") == std::string::npos &&
        !std::filesystem::exists(entry.path() / "partition")) {
      return true;
    }
    if (!disks && std::filesystem::exists(entry.path() / "device")) return true;
  }
  return false;
}

TEST(DevicesLive, ThisHostsDiskAndNetworkAdapter) {
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  Control c;
  bool disk = host_has("/sys/class/block", true);
  bool adapter = host_has("/sys/class/net", false);
  if (!disk && !adapter) GTEST_SKIP() << "this host shows neither a disk nor a network adapter";
  if (disk) {
    // The host's disk may be listed as a disk drive or as a CD-ROM (44), so only their joined
    // texts must be non-empty.
    EXPECT_NE(c.member(kDiskDrive, 0) + c.member(44, 0), "");
  }
  if (adapter) {
    EXPECT_NE(c.member(kNetworkAdapter, 0), "");
  }
  // A negative index gives an empty text on live hardware as well.
  EXPECT_EQ(c.member(kFDC, -1), "");
}

}  // namespace

// EnumPrintersA and the global-memory operations, on simulated machines and against a CUPS
// scheduler of the test's own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "machine/fault_injection.h"
#include "machine/live/live_machine.h"
#include "loopback.h"
#include "machine/printers/printers.h"
#include "private_cups.h"
#include "system/global_memory.h"
#include "test_support.h"
#include "winspool.h"

using namespace probix::testing;

namespace {

struct Listing {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD needed = 0;
  std::vector<std::string> names;
  std::vector<std::string> ports;
};

// The size query, then the fill with exactly the size it asked for.
Listing list_printers(DWORD flags = PRINTER_ENUM_LOCAL) {
  Listing listing;
  DWORD returned = 0;
  EnumPrintersA(flags, nullptr, 5, nullptr, 0, &listing.needed, &returned);
  std::vector<BYTE> block(listing.needed);
  listing.ok =
      EnumPrintersA(flags, nullptr, 5, block.data(), listing.needed, &listing.needed, &returned);
  listing.error = GetLastError();
  for (DWORD i = 0; i < returned; ++i) {
    PRINTER_INFO_5A record;
    std::memcpy(&record, block.data() + i * sizeof record, sizeof record);
    listing.names.emplace_back(record.pPrinterName);
    listing.ports.emplace_back(record.pPortName);
  }
  return listing;
}

const char* kTwoPrinters =
    R"({"printers": ["HP LaserJet 4", {"name": "Epson", "port": "LPT1:", "attributes": 4}]})";

TEST(EnumPrinters, SizeQueryThenFill) {
  ScopedMachine machine{kTwoPrinters};
  DWORD needed = 0, returned = 7;
  SetLastError(0);
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(needed, 2 * sizeof(PRINTER_INFO_5A) + sizeof("HP LaserJet 4") + 1 + sizeof("Epson") +
                        sizeof("LPT1:"));
  Listing listing = list_printers();
  EXPECT_TRUE(listing.ok);
  EXPECT_EQ(listing.names, (std::vector<std::string>{"HP LaserJet 4", "Epson"}));
  EXPECT_EQ(listing.ports, (std::vector<std::string>{"", "LPT1:"}));
  EXPECT_EQ(list_printers(PRINTER_ENUM_DEFAULT).names, std::vector<std::string>{"Epson"});
}

// A block one byte short (the list grew between the two calls) gets nothing written into it.
TEST(EnumPrinters, NeverWritesPastTheBlock) {
  ScopedMachine machine{kTwoPrinters};
  DWORD needed = 0, returned = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned);
  for (DWORD size : {needed - 1, DWORD{1}, DWORD{sizeof(PRINTER_INFO_5A)}}) {
    std::vector<BYTE> block(needed + 16, 0xAB);
    DWORD got_needed = 0;
    returned = 9;
    EXPECT_FALSE(
        EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, block.data(), size, &got_needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << size;
    EXPECT_EQ(returned, 0u) << size;
    EXPECT_EQ(got_needed, needed) << size;
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](BYTE b) { return b == 0xAB; })) << size;
  }
}

TEST(EnumPrinters, RefusalsAndEmptyLists) {
  struct Case {
    const char* name;
    const char* machine;
    DWORD flags;
    DWORD level;
    BOOL ok;
    DWORD error;
  };
  const Case cases[] = {
      {"no printers", R"({"printers": []})", PRINTER_ENUM_LOCAL, 5, TRUE, 0},
      {"no printers section", "{}", PRINTER_ENUM_LOCAL, 5, TRUE, 0},
      {"spooler not answering", R"({"printers": ["A"], "fail": ["EnumPrintersA"]})",
       PRINTER_ENUM_LOCAL, 5, FALSE, ERROR_SERVICE_NOT_ACTIVE},
      {"level 2", kTwoPrinters, PRINTER_ENUM_LOCAL, 2, FALSE, 124},
      {"network printers", kTwoPrinters, PRINTER_ENUM_NETWORK, 5, TRUE, 0},
  };
  for (const Case& c : cases) {
    ScopedMachine machine{c.machine};
    DWORD needed = 99, returned = 99;
    BYTE block[64];
    SetLastError(0);
    BOOL ok = EnumPrintersA(c.flags, nullptr, c.level, block, sizeof block, &needed, &returned);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(returned, 0u) << c.name;
  }
}

TEST(GlobalMemory, FixedBlocksAndFailureSwitches) {
  size_t before = probix::global_memory_block_count();
  {
    ScopedMachine machine{"{}"};
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 0);  // a block of no bytes is a block
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalLock(block), block);  // a fixed block's handle is its address
    GlobalUnlock(block);
    EXPECT_EQ(probix::global_memory_block_count(), before + 1);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block);  // freed already
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HGLOBAL moveable = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
    auto* bytes = static_cast<BYTE*>(GlobalLock(moveable));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(static_cast<void*>(bytes), moveable);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(GlobalLock(moveable), bytes);
    EXPECT_TRUE(GlobalUnlock(moveable));   // still locked once
    EXPECT_FALSE(GlobalUnlock(moveable));  // unlocked
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GlobalFree(moveable), nullptr);
  }
  {
    ScopedMachine machine{R"({"fail": ["GlobalAlloc"]})"};
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  }
  {
    ScopedMachine machine{R"({"fail": ["GlobalLock"]})"};
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalFree(block), nullptr);
  }
  EXPECT_EQ(probix::global_memory_block_count(), before);
}

// The live machine against a scheduler of the test's own, and against none.
TEST(EnumPrintersLive, PrintersOfARealScheduler) {
  PrivateCupsScheduler cups({"Alpha", "Beta"});
  if (!cups.failure().empty()) GTEST_SKIP() << cups.failure();
  ScopedCupsServer server(cups.socket());
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  Listing listing = list_printers();
  EXPECT_TRUE(listing.ok);
  EXPECT_EQ(listing.names, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(listing.ports, (std::vector<std::string>{"file:///dev/null", "file:///dev/null"}));
}

TEST(EnumPrintersLive, NoSchedulerNoPrinters) {
  ScopedCupsServer server((temp_dir() / "no-such-scheduler.sock").string());
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  Listing listing = list_printers();
  EXPECT_TRUE(listing.ok);
  EXPECT_EQ(listing.needed, 0u);
  EXPECT_TRUE(listing.names.empty());
}

// A scheduler that takes connections and never answers: the listing (the size query and the fill,
// as PrinterName makes them) ends within its deadline of two seconds, and while the abandoned one
// still waits, the next fails at once.
TEST(EnumPrintersLive, SilentSchedulerCostsOneDeadline) {
  const std::string path = (temp_dir() / "silent-scheduler.sock").string();
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  ScopedCupsServer server(path);
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  Listing first = list_printers();
  const auto first_took = Clock::now() - start;
  Listing second = list_printers();
  const auto second_took = Clock::now() - start - first_took;
  // A loaded machine running sanitized code may be late to wake the caller.
  EXPECT_LT(first_took, std::chrono::milliseconds(4000));
  EXPECT_LT(second_took, std::chrono::milliseconds(500));
  for (const Listing& listing : {first, second}) {
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(listing.error, static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_TRUE(listing.names.empty());
  }
  close(listener);
}

// The machine's printers, counting how often they are asked for.
class CountingMachine : public probix::Machine, public probix::FaultInjection {
 public:
  explicit CountingMachine(std::shared_ptr<probix::Machine> inner) : inner_(std::move(inner)) {}
  int asked = 0;

  bool printers(std::vector<probix::PrinterEntry>& printers) override {
    ++asked;
    return inner_->printers(printers);
  }
  bool computer_name(std::string& name) override { return inner_->computer_name(name); }
  bool user_name(std::string& name) override { return inner_->user_name(name); }
  bool set_computer_name(std::string_view name) override { return inner_->set_computer_name(name); }
  std::optional<probix::OsVersion> os_version() override { return inner_->os_version(); }
  probix::ProcessorFacts processor_facts() override { return inner_->processor_facts(); }
  probix::MemoryFigures memory_figures() override { return inner_->memory_figures(); }
  std::shared_ptr<const probix::RegistryNode> dyn_data() override { return inner_->dyn_data(); }
  std::shared_ptr<const probix::RegistryNode> hardware_tree() override {
    return inner_->hardware_tree();
  }
  std::vector<probix::DriveEntry> drives() override { return inner_->drives(); }
  probix::Outcome<probix::DiskSpace> disk_space(char drive) override {
    return inner_->disk_space(drive);
  }
  UINT drive_type(char drive) override { return inner_->drive_type(drive); }
  probix::Outcome<> volume_information(char drive, probix::VolumeInformation& info) override {
    return inner_->volume_information(drive, info);
  }
  char current_drive() override { return inner_->current_drive(); }
  bool set_current_drive(char drive) override { return inner_->set_current_drive(drive); }
  std::optional<probix::PowerStatus> power_status() override { return inner_->power_status(); }
  bool request_power_action(probix::PowerAction action) override {
    return inner_->request_power_action(action);
  }
  bool fails(std::string_view operation) const override {
    const auto* faults = dynamic_cast<const probix::FaultInjection*>(inner_.get());
    return faults && faults->fails(operation);
  }

 private:
  std::shared_ptr<probix::Machine> inner_;
};

// The size query leaves its list to the fill that follows it: one question per pair; the next
// pair, or a list asked for with other flags, asks again.
TEST(EnumPrinters, SizeQueryAndFillAskTheSpoolerOnce) {
  auto counting =
      std::make_shared<CountingMachine>(probix::SimulatedMachine::from_json(kTwoPrinters));
  ScopedMachine machine{counting};
  EXPECT_EQ(list_printers().names.size(), 2u);
  EXPECT_EQ(counting->asked, 1);
  EXPECT_EQ(list_printers().names.size(), 2u);
  EXPECT_EQ(counting->asked, 2);
  DWORD needed = 0, returned = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned);
  EXPECT_EQ(list_printers(PRINTER_ENUM_DEFAULT).names.size(), 1u);
  EXPECT_EQ(counting->asked, 4);
}

// libcups is loaded only where it could find a scheduler: each sign of one is enough, and with none
// there is nothing to ask. The signs are looked for under a root folder of the test's own, and the
// loopback port is one the test listens on, then stops listening on.
TEST(EnumPrintersLive, LibcupsIsLoadedOnlyWithASignOfAScheduler) {
  const std::filesystem::path root = temp_dir() / "scheduler-signs" / "root";
  const std::filesystem::path home = temp_dir() / "scheduler-signs" / "home";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(home);
  const char* const kVariables[] = {"CUPS_SERVER", "IPP_PORT", "CUPS_SERVERROOT", "HOME"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  setenv("HOME", home.c_str(), 1);

  LoopbackListener listener(4);
  ASSERT_GT(listener.port(), 0);
  const auto port = static_cast<std::uint16_t>(listener.port());
  EXPECT_TRUE(probix::cups_scheduler_may_answer(root, port)) << "a scheduler on the port";
  listener.close();
  EXPECT_FALSE(probix::cups_scheduler_may_answer(root, port)) << "no sign of a scheduler";

  auto file = [](const std::filesystem::path& path) {
    return [path](bool make) {
      if (!make) return static_cast<void>(std::filesystem::remove(path));
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << "\n";
    };
  };
  auto variable = [](const char* name) {
    return [name](bool set) { set ? setenv(name, "elsewhere", 1) : unsetenv(name); };
  };
  const struct {
    const char* sign;
    std::function<void(bool)> toggle;
  } signs[] = {
      {"CUPS_SERVER", variable("CUPS_SERVER")},
      {"IPP_PORT", variable("IPP_PORT")},
      {"CUPS_SERVERROOT", variable("CUPS_SERVERROOT")},
      {"/etc/cups/client.conf", file(root / "etc/cups/client.conf")},
      {"~/.cups/client.conf", file(home / ".cups/client.conf")},
      {"/run/cups/cups.sock", file(root / "run/cups/cups.sock")},
      {"/var/run/cups/cups.sock", file(root / "var/run/cups/cups.sock")},
  };
  for (const auto& sign : signs) {
    sign.toggle(true);
    EXPECT_TRUE(probix::cups_scheduler_may_answer(root, port)) << sign.sign;
    sign.toggle(false);
    EXPECT_FALSE(probix::cups_scheduler_may_answer(root, port)) << "after " << sign.sign;
  }

  for (const auto& [name, value] : saved) {
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
}

}  // namespace

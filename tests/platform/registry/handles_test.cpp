// Handles of open keys: a closed handle is refused, also once its slot serves another key, and a
// handle closed by one thread while another is still using it stays sound for that use.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "registry_support.h"

using namespace probix::testing;

namespace {

constexpr const char* kMachine = R"({
  "dyn_data": {"keys": {"PerfStats": {"keys": {
    "StatData": {"values": {"KERNEL\\Threads": {"dword": 77}}}}}}}
})";

DWORD query_dword(HKEY key, const char* name, LONG& rc) {
  DWORD value = 0, size = sizeof value;
  rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  return value;
}

TEST(Handles, AClosedHandleIsRefusedAlsoOnceItsSlotIsReused) {
  ScopedMachine machine{kMachine};
  ScopedRegistry registry;
  {
    Key setup;
    ASSERT_EQ(create_key(HKEY_CURRENT_USER, "Kept", setup), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(setup, "Number", 5), ERROR_SUCCESS);
  }
  struct Case {
    const char* label;
    HKEY root;
    const char* path;
    const char* value;
    DWORD expected;
  };
  const Case cases[] = {
      {"a dynamic key", HKEY_DYN_DATA, "PerfStats\\StatData", "KERNEL\\Threads", 77},
      {"a key of the registry file", HKEY_CURRENT_USER, "Kept", "Number", 5},
  };
  for (const Case& c : cases) {
    Key key;
    ASSERT_EQ(open_key(c.root, c.path, key), ERROR_SUCCESS) << c.label;
    HKEY closed = key.release();
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS) << c.label;
    LONG rc = ERROR_SUCCESS;
    query_dword(closed, c.value, rc);
    EXPECT_EQ(rc, ERROR_INVALID_HANDLE) << c.label;
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE) << c.label;
    Key sub;
    EXPECT_EQ(open_key(closed, "", sub), ERROR_INVALID_HANDLE) << c.label;

    // Later keys take the freed slots; the closed handle names none of them.
    Key later[4];
    for (Key& other : later) {
      ASSERT_EQ(open_key(c.root, c.path, other), ERROR_SUCCESS) << c.label;
      EXPECT_NE(static_cast<HKEY>(other), closed) << c.label;
      EXPECT_EQ(query_dword(other, c.value, rc), c.expected) << c.label;
      EXPECT_EQ(rc, ERROR_SUCCESS) << c.label;
    }
    query_dword(closed, c.value, rc);
    EXPECT_EQ(rc, ERROR_INVALID_HANDLE) << c.label;
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE) << c.label;
  }
}

// Lets a read go on only when the test says so; it outlives the tree that waits on it.
class Gate {
 public:
  void wait_until_reading() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reading_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void enter() {
    std::unique_lock lock(mutex_);
    reading_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_ = false;
  bool released_ = false;
};

// A dynamic tree whose one value is read only when its gate lets it, and which tells when it is
// gone.
class GatedTree final : public probix::RegistryNode {
 public:
  GatedTree(Gate& gate, std::atomic<bool>& gone) : gate_(gate), gone_(gone) {}
  ~GatedTree() override { gone_ = true; }
  bool allows_full_access() const override { return true; }
  size_t subkey_count() const override { return 0; }
  std::string_view subkey_name(size_t) const override { return {}; }
  const RegistryNode* subkey(size_t) const override { return nullptr; }
  const RegistryNode* find_subkey(std::string_view) const override { return nullptr; }
  size_t value_count() const override { return 1; }
  std::string_view value_name(size_t) const override { return "Value"; }
  bool read_value(std::string_view, DWORD& type, std::string& bytes) const override {
    gate_.enter();
    // A tree freed while this runs would show here, to AddressSanitizer.
    const DWORD value = answer_;
    bytes.assign(reinterpret_cast<const char*>(&value), sizeof value);
    type = REG_DWORD;
    return true;
  }

 private:
  Gate& gate_;
  std::atomic<bool>& gone_;
  const DWORD answer_ = 42;
};

// A machine with only that tree, which it can let go of.
class GatedMachine final : public probix::Machine {
 public:
  explicit GatedMachine(std::shared_ptr<const probix::RegistryNode> tree)
      : tree_(std::move(tree)) {}
  void drop_tree() { tree_.reset(); }
  std::shared_ptr<const probix::RegistryNode> dyn_data() override { return tree_; }
  std::shared_ptr<const probix::RegistryNode> hardware_tree() override { return nullptr; }
  bool computer_name(std::string&) override { return false; }
  bool user_name(std::string&) override { return false; }
  bool set_computer_name(std::string_view) override { return false; }
  std::optional<probix::OsVersion> os_version() override { return std::nullopt; }
  probix::ProcessorFacts processor_facts() override { return {}; }
  probix::MemoryFigures memory_figures() override { return {}; }
  std::vector<probix::DriveEntry> drives() override { return {}; }
  probix::Outcome<probix::DiskSpace> disk_space(char) override {
    return probix::Failure::kNotReady;
  }
  UINT drive_type(char) override { return DRIVE_NO_ROOT_DIR; }
  probix::Outcome<> volume_information(char, probix::VolumeInformation&) override {
    return probix::Failure::kNotReady;
  }
  char current_drive() override { return 0; }
  bool set_current_drive(char) override { return false; }
  std::optional<probix::PowerStatus> power_status() override { return std::nullopt; }
  bool request_power_action(probix::PowerAction) override { return false; }
  bool printers(std::vector<probix::PrinterEntry>&) override { return false; }

 private:
  std::shared_ptr<const probix::RegistryNode> tree_;
};

TEST(Handles, AKeyClosedWhileAnotherThreadQueriesItServesThatQueryToItsEnd) {
  Gate gate;
  std::atomic<bool> gone{false};
  auto tree = std::make_shared<GatedTree>(gate, gone);
  auto machine = std::make_shared<GatedMachine>(std::move(tree));
  ScopedMachine installed(machine);
  Key key;
  ASSERT_EQ(open_key(HKEY_DYN_DATA, "", key), ERROR_SUCCESS);
  machine->drop_tree();  // the handle holds the tree alone now
  HKEY handle = key.release();

  LONG reader_rc = ERROR_INVALID_FUNCTION;
  DWORD reader_value = 0;
  std::thread reader([&] { reader_value = query_dword(handle, "Value", reader_rc); });
  gate.wait_until_reading();
  EXPECT_EQ(RegCloseKey(handle), ERROR_SUCCESS);
  EXPECT_FALSE(gone) << "the query still reads the tree";
  LONG rc = ERROR_SUCCESS;
  query_dword(handle, "Value", rc);
  EXPECT_EQ(rc, ERROR_INVALID_HANDLE) << "closed, even while in use";
  EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
  gate.release();
  reader.join();
  EXPECT_EQ(reader_rc, ERROR_SUCCESS);
  EXPECT_EQ(reader_value, 42u);
  EXPECT_TRUE(gone) << "let go of when its last use ended";
}

// Readers query one handle while its owner closes it and opens the next: every query either
// reads the value or finds the handle closed, and nothing is freed while still in use (checked
// by the sanitizers of the test build).
TEST(Handles, ClosesRacingQueriesFromOtherThreads) {
  ScopedMachine machine{kMachine};
  constexpr int kReaders = 3;
  constexpr int kRounds = 200;
  std::atomic<HKEY> shared{nullptr};
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0};
  std::atomic<long> served{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        HKEY key = shared.load();
        if (!key) continue;
        LONG rc = ERROR_SUCCESS;
        DWORD value = query_dword(key, "KERNEL\\Threads", rc);
        if (rc == ERROR_SUCCESS && value == 77) {
          ++served;
        } else if (rc != ERROR_INVALID_HANDLE) {
          ++unexpected;
        }
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_DYN_DATA, "PerfStats\\StatData", 0, KEY_READ, &key) != ERROR_SUCCESS) {
      ADD_FAILURE() << "open, round " << round;
      break;
    }
    // Closed as soon as one reader has read it, while the others may be reading it too.
    const long before = served;
    shared = key;
    while (served == before && unexpected == 0) std::this_thread::yield();
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS) << "round " << round;
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(unexpected, 0);
}

}  // namespace

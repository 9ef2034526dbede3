// Machine files: what a valid one gives, and the one clear error for each kind of mistake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "machine/simulated/simulated_machine.h"
#include "test_support.h"

using probix::MachineFileError;
using probix::SimulatedMachine;
using probix::testing::temp_dir;

namespace {

std::string error_of(const std::string& json) {
  try {
    SimulatedMachine::from_json(json, "m.json");
  } catch (const MachineFileError& e) {
    return e.what();
  }
  return "";
}

TEST(MachineFile, ErrorsNameTheFileAndTheField) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"identity": {"user_name": 5}})",
       "machine file m.json: field identity.user_name: expected a text"},
      {R"({"identity": {"usr_name": "x"}})",
       "machine file m.json: field identity.usr_name: unknown field"},
      {R"({"memory": {"load": -1}})",
       "machine file m.json: field memory.load: expected a whole number of 0 or more"},
      {R"({"drives": [{"letter": "C"}, {"letter": "c"}]})",
       "machine file m.json: field drives[1].letter: expected one upper-case letter A to Z"},
      {R"({"drives": [{"letter": "C"}, {"letter": "C"}]})",
       "machine file m.json: field drives[1].letter: drive C is listed twice"},
      {R"({"drives": [{"type": "fixed"}]})",
       "machine file m.json: field drives[0].letter: missing"},
      {R"({"power": {"percent": 256}})",
       "machine file m.json: field power.percent: expected a number up to 255"},
      {R"({"fail": ["GetNothingA"]})",
       "machine file m.json: field fail[0]: unknown operation \"GetNothingA\""},
      {R"({"dyn_data": {"values": {"x": {"hex": "abc"}}}})",
       "machine file m.json: field dyn_data.values.x.hex: expected hexadecimal digits in pairs"},
      {R"({"current_drive": "Q", "drives": [{"letter": "C"}]})",
       "machine file m.json: field current_drive: expected the letter of a drive listed under "
       "drives"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.json), c.message) << c.json;
  EXPECT_NE(error_of("{\"identity\": ").find("machine file m.json: field (top): not valid JSON"),
            std::string::npos);
}

// `depth` registry keys, each inside the one before: {"enum": {"keys": {"k": {"keys": ...}}}}.
std::string nested_keys(size_t depth) {
  std::string text = "{\"enum\": ";
  for (size_t i = 0; i < depth; ++i) text += "{\"keys\": {\"k\": ";
  text += "{}";
  for (size_t i = 0; i < depth; ++i) text += "}}";
  return text + "}";
}

TEST(MachineFile, HostileDocumentsAreRefusedWithTheirReason) {
  std::string many_members = "{\"enum\": {\"keys\": {";
  for (size_t i = 0; i <= SimulatedMachine::kMaxMembers; ++i) {
    many_members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": {}";
  }
  many_members += "}}}";
  struct Case {
    std::string json;
    const char* message;
  };
  const Case cases[] = {
      {"1e400", "machine file m.json: field (top): not valid JSON: "},
      {R"({"memory": {"total_phys": 1e400}})",
       "machine file m.json: field (top): not valid JSON: "},
      {R"({"memory": {"total_phys": -1e400}})",
       "machine file m.json: field (top): not valid JSON: "},
      {nested_keys(20000), "machine file m.json: field (top): nested deeper than 512 levels"},
      {many_members, "machine file m.json: field (top): an object with more than 4096 members"},
      {R"({"enum": {"keys": {"": {}}}})",
       "machine file m.json: field enum.keys.: a key name cannot be empty"},
      {R"({"dyn_data": {"keys": {"PerfStats": {"keys": {"Stat\\Data": {}}}}}})",
       "machine file m.json: field dyn_data.keys.PerfStats.keys.Stat\\Data: a key name cannot "
       "hold a backslash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.json).substr(0, std::string(c.message).size()), c.message)
        << c.json.substr(0, 80);
  }
}

TEST(MachineFile, KeysNestAsDeepAsTheLimitAllows) {
  const size_t depth = SimulatedMachine::kMaxDepth / 2 - 1;
  auto machine = SimulatedMachine::from_json(nested_keys(depth));
  const probix::RegistryNode* key = machine->hardware_tree().get();
  for (size_t i = 0; i < depth; ++i) {
    ASSERT_NE(key, nullptr) << i;
    key = key->find_subkey("K");
  }
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->subkey_count(), 0u);
  EXPECT_NE(error_of(nested_keys(depth + 1)).find("nested deeper"), std::string::npos);
}

TEST(MachineFile, OnlyRegularFilesOfAtMostTheLimitAreRead) {
  const std::string big = (temp_dir() / "big.json").string();
  {
    std::ofstream out(big);
    out << "{\"description\": \"" << std::string(SimulatedMachine::kMaxFileBytes, 'x') << "\"}";
  }
  const std::string fits = (temp_dir() / "fits.json").string();
  {
    std::ofstream out(fits);
    out << "{\"description\": \"" << std::string(SimulatedMachine::kMaxFileBytes - 20, 'x')
        << "\"}";
  }
  EXPECT_NO_THROW(SimulatedMachine::from_file(fits));
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/nonexistent/machine.json",
       "machine file /nonexistent/machine.json: field (top): cannot be read: No such file or "
       "directory"},
      {temp_dir().string(),
       "machine file " + temp_dir().string() + ": field (top): is a folder, not a file"},
      {"/dev/zero", "machine file /dev/zero: field (top): is not a regular file"},
      {big, "machine file " + big + ": field (top): larger than 256 KiB"},
  };
  for (const Case& c : cases) {
    try {
      SimulatedMachine::from_file(c.path);
      ADD_FAILURE() << c.path;
    } catch (const MachineFileError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// A fact read in a process whose machine file cannot be used fails, and the process goes on.
int read_with_unusable_machine_file() {
  probix::install_machine(nullptr);
  setenv("PROBIX_MACHINE", "/dev/zero", 1);
  char name[256];
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size)) return 1;
  if (probix::machine_error() != "machine file /dev/zero: field (top): is not a regular file") {
    return 2;
  }
  MEMORYSTATUS memory{};
  memory.dwLength = sizeof memory;
  GlobalMemoryStatus(&memory);
  return memory.dwTotalPhys == 0 ? 0 : 3;
}

TEST(MachineFile, AnUnusableFileFailsEveryFactReadAndEndsNoProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(read_with_unusable_machine_file()), ::testing::ExitedWithCode(0),
              "probix: machine file /dev/zero: field \\(top\\): is not a regular file");
}

TEST(MachineFile, RegistryValuesTakeTheirBytesAndTypes) {
  auto machine = SimulatedMachine::from_json(R"({"dyn_data": {"keys": {"K": {"values": {
      "text": "ab", "number": 258, "raw": {"hex": "01 ff"}, "bare": {"text": "ab", "terminated": false},
      "long": {"repeat": "xy", "count": 5}, "typed": {"hex": "0100", "type": "REG_DWORD"}}}}}})");
  const probix::RegistryNode* key = machine->dyn_data()->find_subkey("k");
  ASSERT_NE(key, nullptr);
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  };
  const Case cases[] = {
      {"TEXT", REG_SZ, std::string("ab\0", 3)},
      {"number", REG_DWORD, std::string("\x02\x01\x00\x00", 4)},
      {"raw", REG_BINARY, std::string("\x01\xff", 2)},
      {"bare", REG_SZ, "ab"},
      {"long", REG_BINARY, "xyxyx"},
      {"typed", REG_DWORD, std::string("\x01\x00", 2)},
  };
  for (const Case& c : cases) {
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(key->read_value(c.name, type, bytes)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

TEST(MachineFile, SampleMachinesAndTheDocumentedExampleLoad) {
  std::ifstream doc(std::string(PROBIX_SOURCE_DIR) + "/docs/machine-file.md");
  std::string text((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
  size_t begin = text.find("```json\n");
  size_t end = text.find("```", begin + 8);
  ASSERT_NE(begin, std::string::npos);
  EXPECT_NO_THROW(SimulatedMachine::from_json(text.substr(begin + 8, end - begin - 8), "doc"));
  std::filesystem::path samples = std::string(PROBIX_SOURCE_DIR) + "/machines";
  if (!std::filesystem::is_directory(samples)) return;
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    if (entry.path().extension() == ".json") {
      EXPECT_NO_THROW(SimulatedMachine::from_file(entry.path())) << entry.path();
    }
  }
}

TEST(MachineFile, DriveTypesAreNamesOrAnyNumber) {
  auto machine = SimulatedMachine::from_json(R"({"drives": [
      {"letter": "A", "type": "removable"}, {"letter": "C"}, {"letter": "D", "type": 5},
      {"letter": "E", "type": 7}, {"letter": "F", "type": 4294967295}]})");
  const std::pair<char, UINT> expected[] = {
      {'A', DRIVE_REMOVABLE}, {'C', DRIVE_FIXED}, {'D', DRIVE_CDROM}, {'E', 7}, {'F', 4294967295u}};
  for (const auto& [letter, type] : expected)
    EXPECT_EQ(machine->drive_type(letter), type) << letter;
  EXPECT_EQ(error_of(R"({"drives": [{"letter": "C", "type": "floppy"}]})")
                .find("machine file m.json: field drives[0].type: expected a drive type"),
            0u);
}

}  // namespace

// Machine files: what a valid one gives, and the one clear error for each kind of mistake.
#include <gtest/gtest.h>

#include <fstream>

#include "machine/simulated/simulated_machine.h"
#include "test_support.h"

using probix::MachineFileError;
using probix::SimulatedMachine;

namespace {

// The loader's error message is returned, or an empty text if the JSON loads. Exceptions of other
// types pass through to the test.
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
  // Each case holds one mistake and the exact message expected for it. The message names the file,
  // then the field's path with array indexes, as in `drives[1]`. A lower-case letter and a
  // repeated letter get different messages. A missing required field is reported at the field it
  // lacks. A current drive must name one of the listed drives.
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
  // Only the leading part is matched, so detail that the JSON parser adds after it does not
  // matter.
  EXPECT_NE(error_of("{\"identity\": ").find("machine file m.json: field (top): not valid JSON"),
            std::string::npos);
}

TEST(MachineFile, AMissingFileIsNamed) {
  try {
    SimulatedMachine::from_file("/nonexistent/machine.json");
    // This line is reached only if a missing file loads without throwing.
    FAIL();
  } catch (const MachineFileError& e) {
    EXPECT_STREQ(e.what(), "machine file /nonexistent/machine.json: field (top): cannot be read");
  }
}

// Six value forms are given: plain text, a number, spaced hex, text with `terminated` false, a
// repeat, and hex with an explicit type.
TEST(MachineFile, RegistryValuesTakeTheirBytesAndTypes) {
  auto machine = SimulatedMachine::from_json(R"({"dyn_data": {"keys": {"K": {"values": {
      "text": "ab", "number": 258, "raw": {"hex": "01 ff"}, "bare": {"text": "ab", "terminated": false},
      "long": {"repeat": "xy", "count": 5}, "typed": {"hex": "0100", "type": "REG_DWORD"}}}}}})");
  // The key was written as "K", so finding it as "k" shows that lookups ignore letter case.
  const probix::RegistryNode* key = machine->dyn_data()->find_subkey("k");
  ASSERT_NE(key, nullptr);
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  };
  // `"TEXT"` finds the value "text" without regard to case. Text gains its NUL, making 3 bytes.
  // The number 258 is 0x102, stored little-endian in four bytes. The repeat stops at `count`
  // bytes, giving "xyxyx" rather than five pairs. An explicit `REG_DWORD` keeps the 2 bytes given.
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
  // `"```json\n"` is 8 characters, so the example starts at `begin + 8` and runs up to the next
  // fence.
  size_t begin = text.find("```json\n");
  size_t end = text.find("```", begin + 8);
  ASSERT_NE(begin, std::string::npos);
  EXPECT_NO_THROW(SimulatedMachine::from_json(text.substr(begin + 8, end - begin - 8), "doc"));
  std::filesystem::path samples = std::string(PROBIX_SOURCE_DIR) + "/machines";
  // Without a machines directory, only the documented example is checked.
  if (!std::filesystem::is_directory(samples)) return;
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    if (entry.path().extension() == ".json") {
      EXPECT_NO_THROW(SimulatedMachine::from_file(entry.path())) << entry.path();
    }
  }
}

}  // namespace

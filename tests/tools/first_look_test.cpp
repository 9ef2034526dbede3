// A newcomer's first look: `make run` without a display dumps the facts in megabytes, and
// oleauto's help says what -1 and negative byte counts mean and what a first ProcessorUsage is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.h"

namespace probix::testing {
namespace {

struct Output {
  int status = -1;
  std::string text;
};

// Runs a shell command line and collects its standard output.
Output run_shell(const std::string& command) {
  Output output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t length = 0;
  while ((length = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.text.append(buffer, length);
  int status = pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// A machine of today: 16 GiB of memory and a 122 GiB disk, each of which reads -1 in bytes.
std::string large_machine() {
  std::ifstream in(test_data("machines/office-pentium.json"));
  nlohmann::json machine = nlohmann::json::parse(in);
  machine["memory"]["total_phys"] = 17179869184ULL;
  machine["memory"]["avail_phys"] = 8589934592ULL;
  machine["drives"][0]["space"]["total_clusters"] = 4000000;
  machine["drives"][0]["space"]["free_clusters"] = 1000000;
  const std::string path = (temp_dir() / "large-machine.json").string();
  std::ofstream(path) << machine.dump();
  return path;
}

TEST(FirstLook, RunWithoutADisplayDumpsMegabytes) {
  Output run =
      run_shell("env -u DISPLAY -u WAYLAND_DISPLAY PROBIX_MACHINE=" + quoted(large_machine()) +
                " " + PROBIX_SOURCE_DIR "/scripts/run-viewer " + quoted(PROBIX_BINARY_DIR));
  ASSERT_EQ(run.status, 0) << run.text;
  const char* lines[] = {"Unit = 2\n",
                         "PhysicalMemory = 16384\n",
                         "FreePhysicalMemory = 8192\n",
                         "DiskSpace = 125000\n",
                         "DiskFreeSpace = 31250\n",
                         "Byte counts above are in megabytes (Unit 2).\n"};
  for (const char* line : lines) {
    EXPECT_NE(run.text.find(line), std::string::npos) << line << "\n" << run.text;
  }
  for (const char* count : {"PhysicalMemory", "FreePhysicalMemory", "VirtualMemory",
                            "FreeVirtualMemory", "DiskSpace", "DiskFreeSpace"}) {
    EXPECT_EQ(run.text.find(std::string("\n") + count + " = -"), std::string::npos) << count;
  }
}

TEST(FirstLook, OleautoHelpExplainsByteCountsAndTheFirstProcessorUsage) {
  Output help = run_shell(PROBIX_BINARY_DIR "/tools/oleauto --help 2>&1");
  EXPECT_EQ(help.status, 0);
  for (const char* words : {"Usage: oleauto PROGID", "Unit: 0 bytes", "reads negative", "reads -1",
                            "--set Unit=2", "average since the machine started"}) {
    EXPECT_NE(help.text.find(words), std::string::npos) << words << "\n" << help.text;
  }
}

}  // namespace
}  // namespace probix::testing

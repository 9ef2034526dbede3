// oleauto's command line run in-process on the real module: the input is split at NUL bytes into
// the arguments after the ProgID. The module is registered in a registry file of the run's own and
// found through the class registry, as containers find it; --load and --save name files in a
// scratch folder only (any path given becomes one of a few files there), so that a --save can be
// loaded by a later input. The exit status is 0, 1 or 2, whatever the arguments.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "oleauto_main.h"
#include "objbase.h"
#include "windows.h"

namespace {

constexpr std::size_t kMaxArguments = 12;
constexpr unsigned kScratchFiles = 8;

std::filesystem::path g_scratch;
std::FILE* g_null = nullptr;

// Any path becomes one of a few files of the scratch folder, so that a long run makes no more
// files than these, and a --load often finds what an earlier --save wrote.
std::string confined(const std::string& path) {
  unsigned sum = 0;
  for (unsigned char c : path) sum += c;
  return (g_scratch / ("file" + std::to_string(sum % kScratchFiles))).string();
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return oleauto_main(static_cast<int>(args.size()), argv.data(), g_null, g_null);
}

[[noreturn]] void registration_failed(const char* what) {
  std::fprintf(stderr, "cannot register the module %s: %s\n", PROBIX_FUZZ_MODULE, what);
  std::abort();
}

// What regsvr does: load the module by its full path and let it register itself.
void register_module() {
  HMODULE module = LoadLibraryA(PROBIX_FUZZ_MODULE);
  if (!module) registration_failed("it does not load");
  auto entry = reinterpret_cast<LPFNREGISTERSERVER>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  if (!entry || FAILED(entry())) registration_failed("DllRegisterServer failed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  probix::fuzz::install_fuzz_machine();
  g_scratch =
      std::filesystem::temp_directory_path() / ("probix-fuzz-oleauto-" + std::to_string(getpid()));
  std::filesystem::remove_all(g_scratch);
  std::filesystem::create_directories(g_scratch / "files");
  std::atexit([] { std::filesystem::remove_all(g_scratch); });
  // oleauto installs the machine its environment names: the fuzz machine, from a file.
  std::ofstream(g_scratch / "machine.json") << probix::fuzz::kMachine;
  setenv("PROBIX_MACHINE", (g_scratch / "machine.json").c_str(), 1);
  setenv("PROBIX_REGISTRY", (g_scratch / "registry.db").c_str(), 1);
  setenv("PROBIX_MACHINE_REGISTRY", (g_scratch / "machine-registry.db").c_str(), 1);
  g_null = std::fopen("/dev/null", "w");
  register_module();
  g_scratch /= "files";
  // A saved state for --load to find.
  if (run({"oleauto", "QXPROBIX.Probix", "--set", "Unit=2", "--save", confined("state")}) != 0) {
    registration_failed("oleauto cannot create the control through the class registry");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"oleauto", "QXPROBIX.Probix"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // The first byte chooses the ProgID: the control's, or the first argument of the input.
  if (!rest.empty() && rest.front() == '\x01') {
    args.pop_back();
    rest.remove_prefix(1);
  }
  while (!rest.empty() && args.size() < kMaxArguments) {
    std::size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--load" || args[i] == "--save") args[i + 1] = confined(args[i + 1]);
  }
  int status = run(args);
  if (status < 0 || status > 2) {
    std::fprintf(stderr, "oleauto answered exit status %d\n", status);
    std::abort();
  }
  return 0;
}

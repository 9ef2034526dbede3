// Creating the control by ProgID through the class registry, cold (the module loaded and started
// in the measured time) and warm (the module already loaded); and a get through oleauto as a whole
// process, beside `free -b` as a whole process, timed in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "objbase.h"
#include "oleauto.h"

extern char** environ;

namespace {

// The build folder this benchmark runs from: build/<kind>/bench/bench_activation.
std::filesystem::path build_dir() {
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::filesystem::path(std::string(path, length)).parent_path().parent_path();
}

// A registry of this run's own, with the built module registered in it.
struct Setup {
  std::filesystem::path folder;
  std::string module;
  bool ok = false;

  Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "probix-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder = pattern;
    setenv("PROBIX_REGISTRY", (folder / "registry.db").c_str(), 1);
    module = (build_dir() / "control" / "QXPROBIX.so").string();
    HMODULE handle = LoadLibraryA(module.c_str());
    if (!handle) return;
    auto register_server = reinterpret_cast<LPFNREGISTERSERVER>(
        reinterpret_cast<void*>(GetProcAddress(handle, "DllRegisterServer")));
    ok = register_server && register_server() == S_OK;
    FreeLibrary(handle);
    CoInitialize(nullptr);
  }
  ~Setup() {
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

IDispatch* create() {
  CLSID clsid;
  IDispatch* object = nullptr;
  if (FAILED(CLSIDFromProgID(u"QXPROBIX.Probix", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&object)))) {
    return nullptr;
  }
  return object;
}

void BM_CreateByProgIdCold(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the module cannot be registered");
  for (auto _ : state) {
    IDispatch* object = create();
    if (!object) return state.SkipWithError("creation failed");
    state.PauseTiming();
    object->Release();
    CoFreeUnusedLibraries();  // the next creation loads and starts the module again
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateByProgIdCold)->Unit(benchmark::kMicrosecond);

void BM_CreateByProgIdWarm(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the module cannot be registered");
  IDispatch* keep = create();  // holds the module loaded
  if (!keep) return state.SkipWithError("creation failed");
  for (auto _ : state) {
    IDispatch* object = create();
    benchmark::DoNotOptimize(object);
    if (object) object->Release();
  }
  keep->Release();
  CoFreeUnusedLibraries();
}
BENCHMARK(BM_CreateByProgIdWarm)->Unit(benchmark::kMicrosecond);

void run_process(benchmark::State& state, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the program failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_ProcessOleautoGetComputerName(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the module cannot be registered");
  run_process(state, {(build_dir() / "tools" / "oleauto").string(), "QXPROBIX.Probix", "get",
                      "ComputerName"});
}
BENCHMARK(BM_ProcessOleautoGetComputerName)->Unit(benchmark::kMillisecond);

void BM_ProcessFreeBytes(benchmark::State& state) {
  run_process(state, {"free", "-b"});
}
BENCHMARK(BM_ProcessFreeBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

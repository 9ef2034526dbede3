// The persistent hive: a query of a key the class registry holds, open and close included, in a
// registry file of the benchmark's own.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "windows.h"

namespace {

// Created by main with a default value before any benchmark runs, so every open below finds it.
constexpr const char* kServerKey = "CLSID\\{6E2B7A41-3C5D-4F1E-9A7B-2D8C4E6F1A03}\\InprocServer32";

void Registry_QueryPersistentKey(benchmark::State& state) {
  char path[512];
  for (auto _ : state) {
    HKEY key;
    RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_READ, &key);
    // Reset each iteration because the query overwrites it with the length it stored.
    DWORD size = sizeof path;
    RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
  }
}

// The open and close alone: the query's own cost is Registry_QueryPersistentKey's time less this
// one's.
void Registry_OpenAndClosePersistentKey(benchmark::State& state) {
  for (auto _ : state) {
    HKEY key;
    RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_READ, &key);
    RegCloseKey(key);
  }
}

// The key is opened once, outside the loop, so only the writes are timed; counter changes each
// time so every write stores a new value.
void Registry_SetPersistentValue(benchmark::State& state) {
  HKEY key;
  RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_ALL_ACCESS, &key);
  DWORD counter = 0;
  for (auto _ : state) {
    ++counter;
    RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter),
                   sizeof counter);
  }
  RegCloseKey(key);
}

BENCHMARK(Registry_QueryPersistentKey);
BENCHMARK(Registry_OpenAndClosePersistentKey);
BENCHMARK(Registry_SetPersistentValue);

}  // namespace

int main(int argc, char** argv) {
  // Never the user's registry: a file in a folder of this run's own.
  std::string dir = (std::filesystem::temp_directory_path() / "probix-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of dir's buffer in place, so dir then names the new folder.
  if (!mkdtemp(dir.data())) return 1;
  // Set before the first registry call so that every call, the benchmarks' included, uses this
  // file.
  setenv("PROBIX_REGISTRY", (dir + "/registry.db").c_str(), 1);
  HKEY key;
  RegCreateKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const char server[] = "/usr/lib/probix/QXPROBIX.so";
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server);
  RegCloseKey(key);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}

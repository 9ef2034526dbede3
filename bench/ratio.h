// A benchmark beside its floor or peer in the same run: the loop's processor time per iteration,
// then the floor's over as many iterations right after, reported as counters (nanoseconds of
// processor time per call, and the ratio) so that every result carries its own comparison.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <string>

namespace probix::bench {

inline double thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

template <class Body, class Floor>
void beside_floor(benchmark::State& state, Body&& body, Floor&& floor) {
  double start = thread_cpu_ns();
  for (auto _ : state) body();
  const double ours = thread_cpu_ns() - start;
  const auto iterations = static_cast<double>(state.iterations());
  start = thread_cpu_ns();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) floor();
  const double base = thread_cpu_ns() - start;
  state.counters["cpu_ns"] = ours / iterations;
  state.counters["floor_cpu_ns"] = base / iterations;
  state.counters["x_floor"] = base > 0 ? ours / base : 0;
}

// The same beside two peers, each over as many iterations right after the loop: counters
// `<name>_cpu_ns` and `x_<name>` for each.
template <class Body, class First, class Second>
void beside_peers(benchmark::State& state, Body&& body, const char* first_name, First&& first,
                  const char* second_name, Second&& second) {
  double start = thread_cpu_ns();
  for (auto _ : state) body();
  const double ours = thread_cpu_ns() - start;
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["cpu_ns"] = ours / iterations;
  auto measure = [&](const std::string& name, auto&& peer) {
    const double begin = thread_cpu_ns();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) peer();
    const double base = thread_cpu_ns() - begin;
    state.counters[name + "_cpu_ns"] = base / iterations;
    state.counters["x_" + name] = base > 0 ? ours / base : 0;
  };
  measure(first_name, first);
  measure(second_name, second);
}

}  // namespace probix::bench

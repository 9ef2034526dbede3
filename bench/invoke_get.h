// Reading a member through IDispatch::Invoke, as an automation client does, for the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include "oleauto.h"
#include "probix/dispatch_client.h"

namespace probix::bench {

inline HRESULT invoke_get(IDispatch* object, DISPID dispid) {
  client::Variant result;
  return client::get(object, dispid, result.v);
}

inline void get_member(benchmark::State& state, IDispatch* object, DISPID dispid) {
  for (auto _ : state) benchmark::DoNotOptimize(invoke_get(object, dispid));
}

}  // namespace probix::bench

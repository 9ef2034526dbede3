// Reading a member through IDispatch::Invoke, as an automation client does, for the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include "oleauto.h"

namespace probix::bench {

inline HRESULT invoke_get(IDispatch* object, DISPID dispid) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  HRESULT hr =
      object->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  VariantClear(&result);
  return hr;
}

inline void get_member(benchmark::State& state, IDispatch* object, DISPID dispid) {
  for (auto _ : state) benchmark::DoNotOptimize(invoke_get(object, dispid));
}

}  // namespace probix::bench

// The control's saved state as any bytes: IPersistStreamInit::Load either takes the stream or
// refuses it and keeps what the control held; a state it took saves and loads back the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "objbase.h"
#include "probix/seam/stream.h"
#include "qxprobix_ctrl.h"

namespace {

std::vector<BYTE> save(IPersistStreamInit* persist) {
  IStream* stream = probix::create_memory_stream();
  if (!stream) std::abort();
  if (FAILED(persist->Save(stream, TRUE))) std::abort();
  std::vector<BYTE> bytes = probix::stream_bytes(stream);
  stream->Release();
  return bytes;
}

HRESULT load(IPersistStreamInit* persist, const void* data, size_t size) {
  IStream* stream = probix::create_memory_stream(data, size);
  if (!stream) std::abort();
  HRESULT hr = persist->Load(stream);
  stream->Release();
  return hr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  probix::fuzz::install_fuzz_machine();
  CoInitialize(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  CQXProbixCtrl* control = new CQXProbixCtrl;
  IPersistStreamInit* persist = nullptr;
  if (FAILED(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))))
    std::abort();
  persist->InitNew();
  const std::vector<BYTE> before = save(persist);
  if (SUCCEEDED(load(persist, data, size))) {
    const std::vector<BYTE> taken = save(persist);
    if (FAILED(load(persist, taken.data(), taken.size()))) std::abort();
    if (save(persist) != taken) std::abort();
  } else if (save(persist) != before) {
    std::abort();  // a refused stream left part of itself behind
  }
  persist->Release();
  control->Release();
  return 0;
}

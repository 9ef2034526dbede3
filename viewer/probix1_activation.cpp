#include "probix1_activation.h"

#include "objidl.h"
#include "probix/activation.h"
#include "probix/seam/stream.h"

namespace probix::viewer {

namespace {

Activation failed(HRESULT hr, const char* step, IUnknown* partial = nullptr) {
  Activation result{nullptr, hr, step, last_activation_error()};
  if (partial) partial->Release();
  return result;
}

}  // namespace

Activation create_probix1(std::span<const BYTE> settings) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"QXPROBIX.Probix", &clsid);
  if (FAILED(hr)) return failed(hr, "CLSIDFromProgID(\"QXPROBIX.Probix\")");

  IDispatch* control = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return failed(hr, "CoCreateInstance(QXPROBIX.Probix, IID_IDispatch)");

  IPersistStreamInit* persist = nullptr;
  hr = control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
  if (FAILED(hr)) return failed(hr, "QueryInterface(IID_IPersistStreamInit)", control);

  IStream* stream = create_memory_stream(settings.data(), settings.size());
  if (!stream) {
    persist->Release();
    return failed(E_OUTOFMEMORY, "a stream for the stored settings", control);
  }
  hr = persist->Load(stream);
  stream->Release();
  persist->Release();
  if (FAILED(hr)) return failed(hr, "IPersistStreamInit::Load", control);
  return Activation{control, S_OK, {}, {}};
}

}  // namespace probix::viewer

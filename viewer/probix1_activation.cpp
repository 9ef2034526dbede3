/*
 * Creates the control by its ProgID, asks it for IPersistStreamInit and loads the stored settings
 * through a memory stream. It returns either the control or the first failing call with its
 * HRESULT and the platform's reason.
 */
#include "probix1_activation.h"

#include "objidl.h"
#include "probix/activation.h"
#include "probix/dispatch_client.h"
#include "probix/seam/stream.h"

namespace probix::viewer {

namespace {

Activation failed(HRESULT hr, const char* step) {
  return Activation{nullptr, hr, step, last_activation_error()};
}

}  // namespace

Activation create_probix1(std::span<const BYTE> settings) {
  client::Ref<IDispatch> control;
  client::CreateStep step = client::CreateStep::kNone;
  HRESULT hr = client::create(u"QXPROBIX.Probix", control, &step);
  // A failure at the class-id step is named as the ProgID lookup; any other failure of create is
  // named as CoCreateInstance.
  if (step == client::CreateStep::kClassId) {
    return failed(hr, "CLSIDFromProgID(\"QXPROBIX.Probix\")");
  }
  if (FAILED(hr)) return failed(hr, "CoCreateInstance(QXPROBIX.Probix, IID_IDispatch)");

  client::Ref<IPersistStreamInit> persist;
  hr = control.query(IID_IPersistStreamInit, persist);
  if (FAILED(hr)) return failed(hr, "QueryInterface(IID_IPersistStreamInit)");

  auto stream = client::Ref<IStream>::adopt(create_memory_stream(settings.data(), settings.size()));
  if (!stream) return failed(E_OUTOFMEMORY, "a stream for the stored settings");
  hr = persist->Load(stream.get());
  if (FAILED(hr)) return failed(hr, "IPersistStreamInit::Load");
  // detach hands the control's reference to the caller.
  return Activation{control.detach(), S_OK, {}, {}};
}

}  // namespace probix::viewer

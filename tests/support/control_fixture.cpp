#include "control_fixture.h"

namespace probix::testing {

DWORD connect_sink(IUnknown* object, RecordingSink& sink) {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(&container)))) {
    return 0;
  }
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  if (SUCCEEDED(container->FindConnectionPoint(IID_IPropertyNotifySink, &point))) {
    point->Advise(&sink, &cookie);
    point->Release();
  }
  container->Release();
  return cookie;
}

}  // namespace probix::testing

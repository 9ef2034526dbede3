// The Python benchmark's peer for the binding's own cost: a bare pybind11 method that returns an
// int, the least a pybind11 extension does per call. bench/python/bench_client.py measures a get
// of the control's Unit beside it.
#include <pybind11/pybind11.h>

namespace {

struct Peer {
  int unit = 2;
};

}  // namespace

PYBIND11_MODULE(probix_bench_peer, m) {
  pybind11::class_<Peer>(m, "Peer").def(pybind11::init<>()).def("value", [](const Peer& peer) {
    return peer.unit;
  });
}

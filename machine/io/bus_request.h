// Requests to system services over D-Bus (hostnamed, logind), each within a deadline: a bus or a
// service that accepts and never answers holds a worker thread, never the caller
// (deadline_worker.h). sd-bus's own limit is 25 s per call and does not cover the connection's
// authentication.
#pragma once

#include <functional>

namespace probix {

// Runs `request` (which opens the bus, calls and closes) on the bus's worker; false when it fails
// or does not end within the deadline, or while an earlier request is still blocked. A request
// that missed its deadline may still be carried out later: the service had it.
bool bus_request(std::function<bool()> request);

}  // namespace probix

#include "machine/io/bus_request.h"

#include "machine/io/deadline_worker.h"

namespace probix {

namespace {

// A bus-activated hostnamed starts in well under a second; logind asks polkit, which answers in
// milliseconds unless it must ask a person, which the requests rule out (not interactive).
constexpr std::chrono::seconds kBusDeadline{5};

struct BusJob {
  std::function<bool()> request;
  bool ok = false;
  void run() { ok = request(); }
};

}  // namespace

bool bus_request(std::function<bool()> request) {
  static DeadlineWorker<BusJob> bus;
  BusJob job{std::move(request)};
  return bus.run(job, DeadlineWorker<BusJob>::Clock::now() + kBusDeadline) == Bounded::kDone &&
         job.ok;
}

}  // namespace probix

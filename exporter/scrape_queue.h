// Hands scrapes from the HTTP side to the one thread that owns the control, and their answers
// back, without ever holding up the HTTP side. Requests that arrive while a scrape is in flight
// share it; each request has its own deadline, at which it is answered with the parts of the
// scrape complete by then. The control is never called from any other thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exposition.h"
#include "facts.h"

namespace probix::exporter {

using Clock = std::chrono::steady_clock;

class ScrapeQueue {
 public:
  struct Round;

  enum class State : unsigned char {
    kWaiting,
    kAnswered,  // its scrape is complete
    kTimedOut,  // its deadline came first
    kStopped,   // the queue stopped
    kDropped,   // its client went away
  };

  // One scrape request, owned by the HTTP side and left in place while it waits.
  struct Request {
    Format format = Format::kText;
    unsigned parts = kAllParts;  // the part_bit()s it asks for; answered once they are done
    Clock::time_point deadline;
    // Called once, without the queue's lock, when the request stops waiting for any reason but
    // drop(). Until then the request must stay where it is.
    std::function<void()> wake;

    // Kept by the queue.
    State state = State::kWaiting;
    std::shared_ptr<Round> round;
    ScrapeStatus status;  // as the request stopped waiting
  };

  // `max_waiting`: requests past it are refused. `parts`: the part_bit()s a complete scrape has.
  ScrapeQueue(std::size_t max_waiting, unsigned parts);

  // From any thread: queues `request`. False, with nothing queued, when `max_waiting` requests
  // wait already or the queue has stopped.
  bool submit(Request& request);
  // From any thread: takes out a request whose client went away. True when it was still
  // waiting; its `wake` is then not called.
  bool drop(Request& request);
  // Times out the requests whose deadline is at or before `now`; the earliest deadline left.
  std::optional<Clock::time_point> expire(Clock::time_point now);
  // After `wake`: the answer of a request answered or timed out, appended to `out`.
  static void write_answer(const Request& request, std::string& out,
                           const ExporterMetrics* exporter = nullptr);

  // On the owner thread: reads each scrape with `serve`, until stop(). `serve` reports each
  // part of `facts` as it completes, with the reads that failed so far.
  using PartDone = std::function<void(Part, int failed_reads)>;
  void run(const std::function<void(Facts& facts, const PartDone& done)>& serve);

  // Ends run() once the scrape in flight returns, and answers every waiting request kStopped.
  // Returns once every `wake` due has returned: none is called after it.
  void stop();

 private:
  void finish(Request& request, State state, Clock::time_point now, std::vector<Request*>& woken);
  void wake_all(std::vector<Request*>& woken);

  const std::size_t max_waiting_;
  const unsigned parts_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable woken_;
  std::size_t waking_ = 0;          // requests finished whose `wake` has not returned yet
  std::vector<Request*> next_;      // waiting for a scrape to start
  std::shared_ptr<Round> current_;  // the scrape in flight
  std::size_t waiting_ = 0;
  bool stopped_ = false;
};

// One scrape of the control, shared by every request that arrived before it ended.
struct ScrapeQueue::Round {
  Facts facts;
  Clock::time_point start;
  Clock::time_point last_done;  // when the latest part was done
  unsigned parts_done = 0;
  int failed_reads = 0;
  std::array<double, kPartCount> part_seconds{};
  std::array<int, kPartCount> part_failed_reads{};
  std::vector<Request*> waiting;
};

}  // namespace probix::exporter

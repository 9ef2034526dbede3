/*
 * Collects scrape requests from any thread and serves them in rounds on the owner thread. submit()
 * puts a request into next_, or straight into the waiting list of the round in flight; run() moves
 * all of next_ into a fresh Round and calls serve without the lock. Each part that serve reports
 * is timed and answers the requests whose wanted parts are now all done. expire() answers overdue
 * requests as timed out, drop() removes one without a wake, and stop() answers the rest. State
 * changes happen under mutex_, while wakes run after it is released, and waking_ counts the wakes
 * still running so stop() can wait for them.
 */
#include "scrape_queue.h"

#include <algorithm>

namespace probix::exporter {

namespace {

// Fractional seconds: two points 1500 ms apart give 1.5.
double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Removes every copy of the pointer; a list without it is left unchanged.
void erase(std::vector<ScrapeQueue::Request*>& list, ScrapeQueue::Request* request) {
  list.erase(std::remove(list.begin(), list.end(), request), list.end());
}

}  // namespace

ScrapeQueue::ScrapeQueue(std::size_t max_waiting, unsigned parts)
    : max_waiting_(max_waiting), parts_(parts) {}

bool ScrapeQueue::submit(Request& request) {
  std::lock_guard lock(mutex_);
  // waiting_ counts the requests in next_ and in the current round together; with max_waiting_ 0
  // every submit is refused.
  if (stopped_ || waiting_ >= max_waiting_) return false;
  request.state = State::kWaiting;
  ++waiting_;
  // A round in flight takes the request directly, sharing the parts still to come; run() waits on
  // arrived_ only between rounds, so no notify is needed here.
  if (current_) {
    request.round = current_;
    current_->waiting.push_back(&request);
  } else {
    request.round.reset();
    next_.push_back(&request);
    arrived_.notify_one();
  }
  return true;
}

// Only a request still kWaiting can be dropped; a finished one keeps its state and its wake, and
// false is returned.
bool ScrapeQueue::drop(Request& request) {
  std::lock_guard lock(mutex_);
  if (request.state != State::kWaiting) return false;
  request.state = State::kDropped;
  --waiting_;
  // The request sits in next_ or in its round's list, whichever took it, so erasing from both
  // covers either case.
  erase(next_, &request);
  if (request.round) erase(request.round->waiting, &request);
  request.round.reset();
  return true;
}

// With the lock held: the request's answer is fixed now, from the parts done so far.
void ScrapeQueue::finish(Request& request, State state, Clock::time_point now,
                         std::vector<Request*>& woken) {
  // Each call lowers waiting_ and raises waking_; the caller removes the request from its list and
  // later passes `woken` to wake_all() with the lock released.
  request.state = state;
  --waiting_;
  ScrapeStatus& status = request.status;
  status = ScrapeStatus{};
  const Round* round = request.round.get();
  // Bits outside parts_ are ignored, so no request waits for a part a scrape never has.
  status.parts_wanted = request.parts & parts_;
  // A request finished before it joined a round reports no parts, no failed reads and zero
  // duration.
  status.parts_done = round ? round->parts_done : 0;
  status.failed_reads = round ? round->failed_reads : 0;
  status.duration_seconds = round ? seconds_between(round->start, now) : 0;
  if (round) {
    status.part_seconds = round->part_seconds;
    status.part_failed_reads = round->part_failed_reads;
  }
  // Names the first wanted part not done, in Part order: with parts 0 and 1 wanted and only part 0
  // done, part 1 is named.
  if (state == State::kTimedOut) {
    for (std::size_t i = 0; i < kPartCount; ++i) {
      Part part = static_cast<Part>(i);
      if ((status.parts_wanted & part_bit(part)) && !(status.parts_done & part_bit(part))) {
        status.timed_out = part;
        break;
      }
    }
  }
  woken.push_back(&request);
  ++waking_;
}

// Wakes run without the lock, so a wake that takes mutex_ does not deadlock; the lock is retaken
// only to lower waking_ and tell stop().
void ScrapeQueue::wake_all(std::vector<Request*>& woken) {
  if (woken.empty()) return;
  for (Request* request : woken) request->wake();
  std::lock_guard lock(mutex_);
  waking_ -= woken.size();
  woken.clear();
  woken_.notify_all();
}

std::optional<Clock::time_point> ScrapeQueue::expire(Clock::time_point now) {
  std::vector<Request*> woken;
  std::optional<Clock::time_point> next;
  {
    std::lock_guard lock(mutex_);
    auto sweep = [&](std::vector<Request*>& list) {
      std::erase_if(list, [&](Request* request) {
        // A deadline equal to `now` counts as reached; the others set the earliest deadline
        // returned, which stays empty when nothing waits.
        if (request->deadline > now) {
          next = next ? std::min(*next, request->deadline) : request->deadline;
          return false;
        }
        finish(*request, State::kTimedOut, now, woken);
        return true;
      });
    };
    sweep(next_);
    // Requests sharing the scrape in flight time out too, carrying the parts done so far.
    if (current_) sweep(current_->waiting);
  }
  wake_all(woken);
  return next;
}

void ScrapeQueue::write_answer(const Request& request, std::string& out,
                               const ExporterMetrics* exporter) {
  // A request that never joined a round is written from an empty Facts.
  static const Facts kNothing;
  write_exposition(request.round ? request.round->facts : kNothing, request.status, request.format,
                   out, exporter);
}

void ScrapeQueue::run(const std::function<void(Facts& facts, const PartDone& done)>& serve) {
  std::vector<Request*> woken;
  std::unique_lock lock(mutex_);
  for (;;) {
    arrived_.wait(lock, [&] { return stopped_ || !next_.empty(); });
    if (stopped_) return;
    auto round = std::make_shared<Round>();
    round->start = Clock::now();
    round->last_done = round->start;
    // The swap empties next_, so later submits join this round through current_ instead.
    round->waiting.swap(next_);
    for (Request* request : round->waiting) request->round = round;
    current_ = round;
    lock.unlock();
    serve(round->facts, [&](Part part, int failed_reads) {
      {
        std::lock_guard done_lock(mutex_);
        const Clock::time_point now = Clock::now();
        const auto i = static_cast<std::size_t>(part);
        // Each part is timed from the previous part's completion, or from the start for the first:
        // parts done at 0.2 s and 0.5 s get 0.2 and 0.3.
        round->part_seconds[i] = seconds_between(round->last_done, now);
        // serve reports a running total; the difference is this part's own failed reads.
        round->part_failed_reads[i] = failed_reads - round->failed_reads;
        round->last_done = now;
        round->parts_done |= part_bit(part);
        round->failed_reads = failed_reads;
        // A request for some parts only is answered as soon as they are done.
        std::erase_if(round->waiting, [&](Request* request) {
          // A request keeps waiting while any of its known wanted parts is still undone.
          if ((request->parts & parts_ & ~round->parts_done) != 0) return false;
          finish(*request, State::kAnswered, now, woken);
          return true;
        });
      }
      wake_all(woken);
    });
    lock.lock();
    // current_ is cleared first, so submits from here on go to next_ and start another round.
    current_.reset();
    const Clock::time_point now = Clock::now();
    // When serve returns, every request still waiting is answered, even with parts missing.
    for (Request* request : round->waiting) finish(*request, State::kAnswered, now, woken);
    round->waiting.clear();
    lock.unlock();
    wake_all(woken);
    // Retaken for the wait at the top of the loop.
    lock.lock();
  }
}

void ScrapeQueue::stop() {
  std::vector<Request*> woken;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    const Clock::time_point now = Clock::now();
    for (Request* request : next_) finish(*request, State::kStopped, now, woken);
    next_.clear();
    if (current_) {
      for (Request* request : current_->waiting) finish(*request, State::kStopped, now, woken);
      current_->waiting.clear();
    }
    // Wakes an idle run(); one inside serve sees stopped_ once serve returns and its round is
    // answered.
    arrived_.notify_all();
  }
  wake_all(woken);
  // A wake from another thread may still be under way (the owner's, after its scrape).
  std::unique_lock lock(mutex_);
  // Waits also for wakes begun by other threads before this call, so no wake runs after stop()
  // returns.
  woken_.wait(lock, [&] { return waking_ == 0; });
}

}  // namespace probix::exporter

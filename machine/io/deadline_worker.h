// Reads that can block on something outside the machine (a network file server, a FUSE daemon,
// the print scheduler, a D-Bus service) run on a worker thread, and the caller waits for each at
// most until its deadline.
//
// The kernel call behind such a read cannot be interrupted: a thread in statfs on a FUSE mount
// whose daemon has stopped answering cannot even be killed. So a read that misses its deadline is
// left to its worker, and the source counts as stuck: later reads fail at once, without asking,
// until that read returns (the server answers again, or is gone). Each source has one worker, so
// a stuck source holds one thread at most.
#pragma once

#include <cassert>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace probix {

enum class Bounded {
  kDone,      // the read ended in time; the job holds its result
  kMissed,    // the read did not end by the deadline and goes on without the caller
  kStuck,     // an earlier read is still blocked: nothing was asked
  kNoWorker,  // no thread could be started (EAGAIN, no memory for its stack): nothing was asked
};

// `Job` is a record with `void run()` that reads into its own members. A job is handed to the
// worker and back by swapping, so that its buffers are reused from call to call.
template <class Job>
class DeadlineWorker {
 public:
  using Clock = std::chrono::steady_clock;

  DeadlineWorker() = default;
  // The thread ends when it is idle, or once its blocked read returns.
  ~DeadlineWorker() {
    std::lock_guard lock(state_->mutex);
    state_->quit = true;
    state_->wake.notify_all();
  }
  DeadlineWorker(const DeadlineWorker&) = delete;
  DeadlineWorker& operator=(const DeadlineWorker&) = delete;

  Bounded run(Job& job, Clock::time_point deadline) {
    Bounded handed = hand_over(job, deadline);
    return handed == Bounded::kDone ? take_back(job, deadline) : handed;
  }

  // The two halves of run(), so that one caller can have several workers read at once: the job
  // goes to the worker (kDone when it did; the job then holds the worker's previous buffers) ...
  Bounded hand_over(Job& job, Clock::time_point deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // Another caller's read goes first, within this caller's own deadline.
    if (!s.wake.wait_until(lock, deadline, [&] { return s.phase == Phase::kIdle || s.stuck; })) {
      return Bounded::kMissed;
    }
    if (s.stuck) return Bounded::kStuck;
    if (!start(lock)) return Bounded::kNoWorker;
    std::swap(job, s.job);
    s.phase = Phase::kQueued;
    s.wake.notify_all();
    return Bounded::kDone;
  }

  // ... and comes back with its result, or misses the deadline. Called once after each
  // hand_over() that returned kDone.
  Bounded take_back(Job& job, Clock::time_point deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!s.wake.wait_until(lock, deadline, [&] { return s.phase == Phase::kDone; })) {
      s.stuck = true;
      s.wake.notify_all();
      return Bounded::kMissed;
    }
    std::swap(job, s.job);
    s.phase = Phase::kIdle;
    s.wake.notify_all();
    return Bounded::kDone;
  }

  // Whether a read that missed its deadline has not returned yet.
  bool stuck() const {
    std::lock_guard lock(state_->mutex);
    return state_->stuck;
  }

 private:
  enum class Phase { kIdle, kQueued, kRunning, kDone };

  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    Phase phase = Phase::kIdle;
    bool stuck = false;
    bool quit = false;
    bool started = false;
    Job job;
  };

  // Called with the mutex held. The worker shares the state, so that a thread left blocked
  // outlives its owner safely.
  bool start(const std::unique_lock<std::mutex>& lock) {
    assert(lock.owns_lock() && lock.mutex() == &state_->mutex);
    (void)lock;
    if (state_->started) return true;
    auto* shared = new std::shared_ptr<State>(state_);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, serve, shared) != 0) {
      delete shared;
      return false;
    }
    pthread_detach(thread);
    state_->started = true;
    return true;
  }

  static void* serve(void* shared) {
    const std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(shared);
    delete static_cast<std::shared_ptr<State>*>(shared);
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
      s.wake.wait(lock, [&] { return s.quit || s.phase == Phase::kQueued; });
      if (s.phase != Phase::kQueued) return nullptr;
      s.phase = Phase::kRunning;
      lock.unlock();
      s.job.run();
      lock.lock();
      // A read nobody waits for any more is dropped: the source answers again.
      s.phase = s.stuck ? Phase::kIdle : Phase::kDone;
      s.stuck = false;
      s.wake.notify_all();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace probix

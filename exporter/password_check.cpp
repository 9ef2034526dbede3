/*
 * Implements PasswordChecker. check() answers from a verdict cache keyed by HMAC-SHA256 under a
 * random secret chosen when the checker is built, or queues a Job for the worker thread started in
 * the constructor. The worker runs check_password without holding the mutex, records the verdict
 * and calls `done`, also unlocked. stop() ends the worker and refuses whatever is still queued.
 * Each copied password is zeroed once it has been used.
 */
#include "password_check.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <string.h>

#include <vector>

namespace probix::exporter {

namespace {

void wipe(std::string& text) {
  // explicit_bzero clears the characters even though the string is cleared right after, where a
  // plain memset could be dropped.
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

PasswordChecker::PasswordChecker(ServerCounters& counters, std::size_t max_waiting)
    : counters_(counters), max_waiting_(max_waiting) {
  gnutls_rnd(GNUTLS_RND_KEY, secret_.data(), secret_.size());
  thread_ = std::thread([this] { work(); });
}

PasswordChecker::~PasswordChecker() {
  stop();
}

PasswordChecker::Key PasswordChecker::key_of(const WebConfig& config, std::string_view user,
                                             std::string_view password) const {
  // The hash is part of the key: a changed password or file never meets an old verdict.
  auto found = config.users.find(user);
  std::string text;
  text.reserve(user.size() + password.size() + 80);
  // The NUL separators keep fields apart: user "ab" with password "c" gives different text from
  // user "a" with password "bc". An unknown user gets an empty hash field, so its verdicts are
  // cached too.
  text.append(user).push_back('\0');
  if (found != config.users.end()) text += found->second;
  text.push_back('\0');
  text.append(password);
  Key key{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, secret_.data(), secret_.size(), text.data(), text.size(),
                   key.data());
  wipe(text);
  return key;
}

void PasswordChecker::remember(const Key& key, bool accepted) {
  std::deque<Key>& order = accepted ? accepted_order_ : refused_order_;
  // A key already present keeps its verdict and is not queued again, so each key appears at most
  // once in one order deque.
  if (!verdicts_.emplace(key, accepted).second) return;
  order.push_back(key);
  // Evicts the oldest key of the same kind. For example, the 65th accepted key drops the first
  // accepted one, while refused keys never displace accepted ones.
  if (order.size() > (accepted ? kMaxAccepted : kMaxRefused)) {
    verdicts_.erase(order.front());
    order.pop_front();
  }
}

PasswordChecker::Verdict PasswordChecker::check(std::shared_ptr<const WebConfig> config,
                                                std::string_view user, std::string_view password,
                                                const std::function<void()>& queuing, Done done) {
  // The digest is computed before locking, so the HMAC does not hold up other callers.
  Key key = key_of(*config, user, password);
  std::lock_guard lock(mutex_);
  if (auto found = verdicts_.find(key); found != verdicts_.end()) {
    ++(found->second ? counters_.passwords_accepted_cached : counters_.passwords_refused_cached);
    return found->second ? Verdict::kAccepted : Verdict::kRefused;
  }
  // The job being run has already left jobs_, so up to max_waiting jobs wait in addition to it.
  if (stopping_ || jobs_.size() >= max_waiting_) {
    ++counters_.passwords_busy;
    return Verdict::kBusy;
  }
  // Called under the mutex, before the job can be popped, so it always precedes `done`. The mutex
  // is not recursive, so `queuing` must not call check().
  queuing();
  jobs_.push_back(
      {std::move(config), std::string(user), std::string(password), key, std::move(done)});
  queued_.notify_one();
  return Verdict::kQueued;
}

void PasswordChecker::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // `stopping_` is tested first, so jobs still queued at stop are not run; stop() refuses them.
    queued_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // The same credentials may have been checked while this one waited.
    auto found = verdicts_.find(job.key);
    bool accepted = false;
    if (found != verdicts_.end()) {
      accepted = found->second;
      ++(accepted ? counters_.passwords_accepted_cached : counters_.passwords_refused_cached);
    } else {
      // Unlocked during the slow check, so check() can keep answering from the cache and queueing
      // new jobs.
      lock.unlock();
      accepted = check_password(*job.config, job.user, job.password);
      lock.lock();
      remember(job.key, accepted);
      ++(accepted ? counters_.passwords_accepted_computed : counters_.passwords_refused_computed);
    }
    wipe(job.password);
    lock.unlock();
    // `done` runs without the lock, so it may call check() again.
    job.done(accepted);
    lock.lock();
  }
}

void PasswordChecker::stop() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    // Returns early once a previous stop has set `stopping_` and the thread is no longer joinable,
    // so the destructor after an explicit stop() does nothing.
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    queued_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    // Taken only after join, so the worker can no longer pop these jobs while they are being
    // refused.
    left.swap(jobs_);
  }
  for (Job& job : left) {
    wipe(job.password);
    job.done(false);
  }
}

}  // namespace probix::exporter

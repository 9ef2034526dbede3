// Basic authentication's password checks, off the network thread. bcrypt costs tens of
// milliseconds by design; checked on the thread that serves every connection it would stall
// them all. Checks run one at a time on a thread of their own, and every verdict is kept (as the
// exporter toolkit keeps them) under a keyed digest of user, hash and password, so a scraper
// with the right password pays bcrypt once, and a client repeating a wrong one is answered from
// the cache too. Accepted and refused verdicts are kept apart: guesses can evict only guesses.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "exposition.h"
#include "web_config.h"

namespace probix::exporter {

class PasswordChecker {
 public:
  enum class Verdict : unsigned char {
    kAccepted,
    kRefused,
    kBusy,    // refused unchecked: too many checks wait already
    kQueued,  // `done` will be called with the verdict, on the checker's thread
  };
  using Done = std::function<void(bool accepted)>;

  PasswordChecker(ServerCounters& counters, std::size_t max_waiting);
  ~PasswordChecker();
  PasswordChecker(const PasswordChecker&) = delete;
  PasswordChecker& operator=(const PasswordChecker&) = delete;

  // The cached verdict, or the check queued for `done`; `queuing` is called first, before
  // `done` can be.
  Verdict check(std::shared_ptr<const WebConfig> config, std::string_view user,
                std::string_view password, const std::function<void()>& queuing, Done done);
  // Refuses every queued check (calling its `done`) and ends the thread; none is called after.
  void stop();

 private:
  using Key = std::array<unsigned char, 32>;
  struct Job {
    std::shared_ptr<const WebConfig> config;
    std::string user;
    std::string password;
    Key key;
    Done done;
  };
  Key key_of(const WebConfig& config, std::string_view user, std::string_view password) const;
  void remember(const Key& key, bool accepted);
  void work();

  static constexpr std::size_t kMaxAccepted = 64;
  static constexpr std::size_t kMaxRefused = 4096;

  ServerCounters& counters_;
  const std::size_t max_waiting_;
  std::array<unsigned char, 32> secret_{};  // keys the digests: the cache holds no password
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Job> jobs_;
  std::map<Key, bool> verdicts_;
  std::deque<Key> accepted_order_;  // oldest first, for eviction
  std::deque<Key> refused_order_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace probix::exporter

// Hands scrapes from the HTTP library's threads to the one thread that owns the control, and
// their answers back. The control is never called from any other thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "exposition.h"

namespace probix::exporter {

class ScrapeQueue {
 public:
  // From any thread: the exposition in `format`, once the owner has served it; nothing when the
  // queue has stopped.
  std::optional<std::string> request(Format format);

  // On the owner thread: serves each request with `serve`, in arrival order, until stop().
  void run(const std::function<void(Format, std::string&)>& serve);

  // Ends run() and refuses waiting and later requests.
  void stop();

 private:
  struct Job {
    Format format;
    std::string body;
    bool done = false;
    bool served = false;
  };

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_;
  bool stopped_ = false;
};

}  // namespace probix::exporter

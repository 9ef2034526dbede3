#include "scrape_queue.h"

namespace probix::exporter {

std::optional<std::string> ScrapeQueue::request(Format format) {
  Job job{format, {}};
  std::unique_lock lock(mutex_);
  if (stopped_) return std::nullopt;
  jobs_.push_back(&job);
  arrived_.notify_one();
  finished_.wait(lock, [&] { return job.done; });
  if (!job.served) return std::nullopt;
  return std::move(job.body);
}

void ScrapeQueue::run(const std::function<void(Format, std::string&)>& serve) {
  std::unique_lock lock(mutex_);
  for (;;) {
    arrived_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
    if (stopped_) return;
    Job* job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    std::string body;
    serve(job->format, body);
    lock.lock();
    job->body = std::move(body);
    job->served = true;
    job->done = true;
    finished_.notify_all();
  }
}

void ScrapeQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (Job* job : jobs_) job->done = true;
  jobs_.clear();
  arrived_.notify_all();
  finished_.notify_all();
}

}  // namespace probix::exporter

// What a machine read that can fail gives back: its value, or the reason it could not be read.
// The platform turns a reason into the Windows error its operation reports.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace probix {

enum class Failure {
  kNotReady,   // no medium, or the folder behind a drive is gone
  kTimedOut,   // the source did not answer within its deadline, or has not since
  kNoProcess,  // no helper process could be started to read it
};

// Outcome<> is a read whose value the caller's own buffer holds: success or the reason.
template <typename T = std::monostate>
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;  // a value-initialised value
  Outcome(T value) : value_(std::move(value)) {}
  Outcome(Failure failure) : failed_(true), failure_(failure) {}

  explicit operator bool() const { return !failed_; }
  const T& value() const {
    assert(!failed_);
    return value_;
  }
  Failure failure() const {
    assert(failed_);
    return failure_;
  }

 private:
  T value_{};
  bool failed_ = false;
  Failure failure_ = Failure::kNotReady;
};

}  // namespace probix

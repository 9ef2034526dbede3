// A limit on the allocations operator new may still make on this thread: the program's own
// operator new, replaced for the out-of-memory tests.
#pragma once

namespace probix::testing {

// Lets `allowed` allocations succeed while it lives, and no more.
class AllocationLimit {
 public:
  explicit AllocationLimit(long allowed);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace probix::testing

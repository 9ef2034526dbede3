// The name buffer contract that the file's keys and values and the machine's trees share.
#include <gtest/gtest.h>

#include <string>

#include "registry/out_buffer.h"

namespace {

TEST(OutBuffer, CopyNameFillsOnlyABufferWithRoomForTheNul) {
  struct Case {
    const char* name;
    DWORD size;
    LONG rc;
    DWORD size_after;
  };
  // A name of n characters needs n + 1 bytes, so "abc" fits in 4 but not in 3. On success the size
  // becomes the length without the NUL. On ERROR_MORE_DATA the size is left as given: 3 stays 3
  // and 0 stays 0.
  const Case cases[] = {
      {"abc", 10, ERROR_SUCCESS, 3},  {"abc", 4, ERROR_SUCCESS, 3}, {"abc", 3, ERROR_MORE_DATA, 3},
      {"abc", 0, ERROR_MORE_DATA, 0}, {"", 1, ERROR_SUCCESS, 0},    {"", 0, ERROR_MORE_DATA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(c.size));
    char buffer[16];
    // Every byte starts as '#', so any write past the NUL, or any write at all by a failing call,
    // shows up in the checks below.
    std::string untouched(sizeof buffer, '#');
    untouched.copy(buffer, sizeof buffer);
    DWORD size = c.size;
    EXPECT_EQ(probix::registry::copy_name(c.name, buffer, &size), c.rc);
    EXPECT_EQ(size, c.size_after);
    if (c.rc == ERROR_SUCCESS) {
      EXPECT_STREQ(buffer, c.name);
      EXPECT_EQ(buffer[size + 1], '#');  // nothing past the NUL
    } else {
      EXPECT_EQ(std::string(buffer, sizeof buffer), untouched);
    }
  }
}

}  // namespace

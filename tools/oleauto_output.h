// Where a run of oleauto writes, and how it stops at a failure it has reported.
#pragma once

#include <cstdio>
#include <string>

namespace probix::oleauto {

// Where the run in progress writes: one run at a time.
struct Streams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};
extern Streams g_io;

// A line of results on the run's standard output.
void put_line(const char* text);

// A failure already reported.
struct Failed {};

// Reports "oleauto: <message>" on the run's standard error and ends the run with status 1.
[[noreturn]] void fail(const std::string& message);

}  // namespace probix::oleauto

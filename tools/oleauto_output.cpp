/*
 * Result lines go to g_io.out; fail reports on g_io.err, then throws Failed to end the run.
 */
#include "oleauto_output.h"

namespace probix::oleauto {

Streams g_io;

void put_line(const char* text) {
  std::fputs(text, g_io.out);
  std::fputc('\n', g_io.out);
}

void fail(const std::string& message) {
  std::fprintf(g_io.err, "oleauto: %s\n", message.c_str());
  throw Failed{};
}

}  // namespace probix::oleauto

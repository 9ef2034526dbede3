// How the test programs under Wine report: one line a check, "ok" or "FAIL", so that the script
// that runs them can tell a check that failed from a program that stopped before its end.
#pragma once

#include <cstdio>
#include <string>

namespace probix::wine {

inline int g_failures = 0;

inline void check(const char* label, bool ok, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok" : "FAIL", label, ok || detail.empty() ? "" : ": ",
              ok ? "" : detail.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

inline std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

}  // namespace probix::wine

// The facts of one scrape as a Prometheus exposition: the text format 0.0.4, or OpenMetrics 1.0.0
// when the scraper asks for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "facts.h"

namespace probix::exporter {

enum class Format : unsigned char { kText, kOpenMetrics };

// The format a scraper's Accept header prefers: OpenMetrics when it accepts it at least as much
// as the text format, otherwise the text format, which is also the answer to no header at all.
Format negotiate(std::string_view accept);

const char* content_type(Format format);

// What the HTTP side counts, for the exporter's own metrics.
struct ServerCounters {
  std::atomic<std::uint64_t> certificate_missing{0};       // none where one is required
  std::atomic<std::uint64_t> certificate_untrusted{0};     // not from a client CA, expired ...
  std::atomic<std::uint64_t> certificate_name_refused{0};  // no name in client_allowed_sans
  std::atomic<std::uint64_t> passwords_accepted_cached{0};
  std::atomic<std::uint64_t> passwords_accepted_computed{0};
  std::atomic<std::uint64_t> passwords_refused_cached{0};
  std::atomic<std::uint64_t> passwords_refused_computed{0};
  std::atomic<std::uint64_t> passwords_busy{0};  // refused unchecked: too many checks waiting
};

// The exporter's own metrics: its build always, its counters unless turned off (null).
struct ExporterMetrics {
  std::string_view version;
  std::string_view revision;
  std::string_view compiler;
  const ServerCounters* counters = nullptr;
};

// Appends the exposition of `facts` to `out`: the parts `status` wants and counts as done, how the
// scrape went, and the exporter's own metrics when given. A fact that the control could not give
// as an exact number (a read that failed, a count past what it can report) has no sample.
void write_exposition(const Facts& facts, const ScrapeStatus& status, Format format,
                      std::string& out, const ExporterMetrics* exporter = nullptr);

}  // namespace probix::exporter

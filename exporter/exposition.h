// The facts of one scrape as a Prometheus exposition: the text format 0.0.4, or OpenMetrics 1.0.0
// when the scraper asks for it.
#pragma once

#include <string>
#include <string_view>

#include "facts.h"

namespace probix::exporter {

enum class Format : unsigned char { kText, kOpenMetrics };

// The format a scraper's Accept header prefers: OpenMetrics when it accepts it at least as much
// as the text format, otherwise the text format, which is also the answer to no header at all.
Format negotiate(std::string_view accept);

const char* content_type(Format format);

// Appends the exposition of `facts` to `out`: the parts `status` counts as done, and how the
// scrape went. A fact that the control could not give as an exact number (a read that failed, a
// count past what it can report) has no sample.
void write_exposition(const Facts& facts, const ScrapeStatus& status, Format format,
                      std::string& out);

}  // namespace probix::exporter

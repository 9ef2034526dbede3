/*
 * Renders a scrape's Facts and ScrapeStatus as Prometheus text 0.0.4 or OpenMetrics 1.0.0, and
 * picks between the two from a scraper's Accept header. write_exposition walks the parts in a
 * fixed order (system, scalars, power, drives, devices, printers), then the scrape's own status
 * and the exporter's metrics, passing every family through one Writer. Writer holds every
 * format-dependent choice: family naming for info and counter types, the UNIT line, quote escaping
 * in help text and the closing # EOF, so end() must be its last call. A part's families appear
 * only when the status both wants it and counts it done.
 */
#include "exposition.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "probix/ascii.h"

namespace probix::exporter {

namespace {

using Label = std::pair<const char*, std::string_view>;

// The weight of a media range (RFC 9110 12.4.2), 1 when it names none; -1 for a malformed one.
double quality_of(std::string_view parameters) {
  // Each parameter up to the next semicolon is trimmed and tested for a q= prefix in any case;
  // others such as level=1 are skipped. The first q= decides: "q=0.5" gives 0.5, while "q=2" or
  // "q=0.5x" gives -1, because the value must parse to its end and lie in 0..1.
  while (!parameters.empty()) {
    std::size_t semicolon = parameters.find(';');
    std::string_view parameter = trimmed(parameters.substr(0, semicolon), kBlanks);
    parameters = semicolon == std::string_view::npos ? "" : parameters.substr(semicolon + 1);
    if (!equal_ignoring_ascii_case(parameter.substr(0, 2), std::string_view("q="))) continue;
    std::string value(parameter.substr(2));
    char* end = nullptr;
    double q = std::strtod(value.c_str(), &end);
    return (end && *end == '\0' && q >= 0 && q <= 1) ? q : -1;
  }
  return 1;
}

// Both formats spell the special values NaN, +Inf and -Inf; to_chars would write "nan" and "inf".
void append_number(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  char text[32];
  // to_chars without a precision writes the shortest text that reads back as the same double, e.g.
  // 0.1 as "0.1" and 1e21 as "1e+21"; 32 bytes hold any such form.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, ec == std::errc() ? end : text);
}

// Backslash and newline are escaped everywhere, the double quote only when `quotes` is set: label
// values always set it, help text only in OpenMetrics (see family).
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// Appends families and samples to a caller's string held by reference, which must outlive it. Each
// family's metadata call (gauge, info or counter) must come before its samples.
class Writer {
 public:
  Writer(Format format, std::string& out)
      : open_metrics_(format == Format::kOpenMetrics), out_(out) {}

  // A gauge family's metadata; `unit` (bytes, seconds) is declared in OpenMetrics.
  void gauge(std::string_view name, std::string_view help, std::string_view unit = {}) {
    family(name, help, "gauge");
    if (open_metrics_ && !unit.empty()) {
      out_ += "# UNIT ";
      out_ += name;
      out_ += ' ';
      out_ += unit;
      out_ += '\n';
    }
  }

  // An info family: `name` ends in _info; OpenMetrics names the family without it.
  void info(std::string_view name, std::string_view help) {
    if (open_metrics_) {
      // Drops the five characters of "_info", so probix_drive_info is declared as probix_drive
      // while its samples keep the full name; the text format has no info type and declares a
      // gauge instead.
      family(name.substr(0, name.size() - 5), help, "info");
    } else {
      family(name, help, "gauge");
    }
  }

  // A counter family; `name` ends in _total, which OpenMetrics keeps for the samples only.
  void counter(std::string_view name, std::string_view help) {
    // "_total" is six characters: probix_exporter_tls_refusals_total is declared as
    // probix_exporter_tls_refusals in OpenMetrics and under its full name in the text format.
    family(open_metrics_ ? name.substr(0, name.size() - 6) : name, help, "counter");
  }

  // Labels are written in the order given, comma-separated inside braces; a sample with none gets
  // no braces, e.g. probix_scrape_failed_reads 0.
  void sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    out_ += name;
    if (labels.size() > 0) {
      out_ += '{';
      bool first = true;
      for (const auto& [label, text] : labels) {
        if (!first) out_ += ',';
        first = false;
        out_ += label;
        out_ += "=\"";
        append_escaped(out_, text, true);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    append_number(out_, value);
    out_ += '\n';
  }

  void end() {
    if (open_metrics_) out_ += "# EOF\n";
  }

 private:
  void family(std::string_view name, std::string_view help, const char* type) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    append_escaped(out_, help, open_metrics_);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  bool open_metrics_;
  std::string& out_;
};

// Maps a name's unit suffix to its OpenMetrics UNIT value, e.g. probix_swap_used_bytes to bytes;
// probix_memory_load_ratio declares none.
std::string_view unit_of(std::string_view name) {
  if (name.ends_with("_bytes")) return "bytes";
  if (name.ends_with("_seconds")) return "seconds";
  return {};
}

// Every drive gets a device_error, medium_present and info sample; size, free and max filename
// samples are left out for drives without a value.
void write_drives(Writer& writer, const std::vector<DriveFacts>& drives) {
  // The drive label's text, "C:", for each drive in turn.
  std::vector<std::array<char, 2>> names;
  for (const DriveFacts& drive : drives) names.push_back({drive.letter, ':'});
  // The label texts live in `names`, which is complete before any view is taken, so the
  // string_views letter() returns stay valid.
  auto letter = [&](std::size_t i) { return std::string_view(names[i].data(), 2); };
  const std::size_t count = drives.size();

  struct Count {
    const char* name;
    const char* help;
    std::optional<std::uint64_t> DriveFacts::*field;
  };
  for (const Count& c :
       {Count{"probix_drive_size_bytes", "Space of the drive's volume.", &DriveFacts::size_bytes},
        Count{"probix_drive_free_bytes",
              "Space of the drive's volume available to the exporter's user.",
              &DriveFacts::free_bytes}}) {
    // A family is declared only when at least one drive has its value, so no HELP/TYPE pair
    // appears without samples.
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) any = any || (drives[i].*c.field).has_value();
    if (!any) continue;
    writer.gauge(c.name, c.help, "bytes");
    for (std::size_t i = 0; i < count; ++i) {
      if (const auto& value = drives[i].*c.field) {
        writer.sample(c.name, {{"drive", letter(i)}}, static_cast<double>(*value));
      }
    }
  }
  // With no drives, the families below, which would otherwise be declared with no samples, are
  // left out.
  if (count == 0) return;
  // 0 is the control's answer when the volume cannot be asked (no medium): no file system allows
  // names of no length, so it is left out.
  bool any_length = false;
  for (const DriveFacts& drive : drives) any_length = any_length || drive.max_filename > 0;
  if (any_length) {
    writer.gauge("probix_drive_max_filename_length",
                 "Longest file name component the drive's file system allows.");
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (drives[i].max_filename <= 0) continue;
    writer.sample("probix_drive_max_filename_length", {{"drive", letter(i)}},
                  drives[i].max_filename);
  }
  writer.gauge("probix_drive_device_error",
               "1 when the drive has a medium whose volume could not be read (no answer in time).");
  for (std::size_t i = 0; i < count; ++i) {
    writer.sample("probix_drive_device_error", {{"drive", letter(i)}}, drives[i].device_error);
  }
  writer.gauge("probix_drive_medium_present",
               "0 for a drive of removable media with none in it (an empty floppy or CD drive).");
  for (std::size_t i = 0; i < count; ++i) {
    writer.sample("probix_drive_medium_present", {{"drive", letter(i)}}, drives[i].medium_present);
  }
  writer.info("probix_drive_info",
              "Every drive of the drive map: its type, file system, volume label and serial.");
  for (std::size_t i = 0; i < count; ++i) {
    // The serial as two four-digit hex halves: 0x1234ABCD becomes "1234-ABCD"; 16 bytes hold its
    // nine characters and the terminator.
    char serial[16];
    std::snprintf(serial, sizeof serial, "%04X-%04X", drives[i].serial >> 16,
                  drives[i].serial & 0xFFFFu);
    writer.sample("probix_drive_info",
                  {{"drive", letter(i)},
                   {"type", drives[i].type},
                   {"file_system", drives[i].file_system},
                   {"label", drives[i].label},
                   {"serial", serial}},
                  1);
  }
}

// Part-labelled families cover only the parts in parts_wanted: parts_wanted 0b0010001 gives
// samples for system and drives alone.
void write_scrape_status(Writer& writer, const ScrapeStatus& status) {
  writer.gauge("probix_scrape_failed_reads", "Reads of the control that failed in this scrape.");
  writer.sample("probix_scrape_failed_reads", {}, status.failed_reads);
  writer.gauge("probix_scrape_duration_seconds",
               "Time the scrape took, up to its deadline when it reached it.", "seconds");
  writer.sample("probix_scrape_duration_seconds", {}, status.duration_seconds);
  auto each_wanted = [&](auto&& write) {
    for (std::size_t i = 0; i < kPartCount; ++i) {
      if (status.parts_wanted & (1u << i)) write(i, (status.parts_done & (1u << i)) != 0);
    }
  };
  writer.gauge("probix_scrape_timed_out",
               "1 for the part of the scrape being read when its deadline came; the parts after "
               "it are absent from this answer.");
  each_wanted([&](std::size_t i, bool) {
    // At most one wanted part is 1 here, the one status.timed_out names; when no deadline was
    // reached every sample is 0.
    bool timed_out = status.timed_out && static_cast<std::size_t>(*status.timed_out) == i;
    writer.sample("probix_scrape_timed_out", {{"part", kPartNames[i]}}, timed_out ? 1 : 0);
  });
  writer.gauge("probix_scrape_collector_success",
               "1 when the collector's facts were all read in time, without a failed read.");
  each_wanted([&](std::size_t i, bool done) {
    // A part counts as success only when done and its own failed reads are zero, so a part cut off
    // by the deadline reports 0.
    writer.sample("probix_scrape_collector_success", {{"collector", kPartNames[i]}},
                  done && status.part_failed_reads[i] == 0 ? 1 : 0);
  });
  writer.gauge("probix_scrape_collector_duration_seconds",
               "Time the collector's reads took, for the collectors read in time.", "seconds");
  // Parts not done have no duration sample, though the family is still declared.
  each_wanted([&](std::size_t i, bool done) {
    if (done) {
      writer.sample("probix_scrape_collector_duration_seconds", {{"collector", kPartNames[i]}},
                    status.part_seconds[i]);
    }
  });
}

void write_exporter_metrics(Writer& writer, const ExporterMetrics& exporter) {
  writer.info("probix_exporter_build_info",
              "The exporter's version, source revision and compiler.");
  writer.sample("probix_exporter_build_info",
                {{"version", exporter.version},
                 {"revision", exporter.revision},
                 {"compiler", exporter.compiler}},
                1);
  if (!exporter.counters) return;
  const ServerCounters& counters = *exporter.counters;
  writer.counter("probix_exporter_tls_refusals_total",
                 "TLS handshakes refused for the client certificate, by reason.");
  const std::pair<const char*, const std::atomic<std::uint64_t>*> refusals[] = {
      {"missing", &counters.certificate_missing},
      {"untrusted", &counters.certificate_untrusted},
      {"name_not_allowed", &counters.certificate_name_refused}};
  // Each atomic is loaded on its own, so the samples of one answer need not be a single snapshot
  // of concurrent increments.
  for (const auto& [reason, count] : refusals) {
    writer.sample("probix_exporter_tls_refusals_total", {{"reason", reason}},
                  static_cast<double>(count->load()));
  }
  writer.counter("probix_exporter_password_checks_total",
                 "Basic authentication checks, by result and whether bcrypt ran or the cache "
                 "answered.");
  const std::tuple<const char*, const char*, const std::atomic<std::uint64_t>*> checks[] = {
      {"accepted", "cache", &counters.passwords_accepted_cached},
      {"accepted", "bcrypt", &counters.passwords_accepted_computed},
      {"refused", "cache", &counters.passwords_refused_cached},
      {"refused", "bcrypt", &counters.passwords_refused_computed},
      {"refused", "busy", &counters.passwords_busy}};
  for (const auto& [result, how, count] : checks) {
    writer.sample("probix_exporter_password_checks_total", {{"result", result}, {"by", how}},
                  static_cast<double>(count->load()));
  }
}

}  // namespace

Format negotiate(std::string_view accept) {
  double open_metrics = -1;
  double text = -1;
  while (!accept.empty()) {
    std::size_t comma = accept.find(',');
    std::string_view range = trimmed(accept.substr(0, comma), kBlanks);
    accept = comma == std::string_view::npos ? "" : accept.substr(comma + 1);
    std::size_t semicolon = range.find(';');
    std::string_view type = trimmed(range.substr(0, semicolon), kBlanks);
    double q = quality_of(semicolon == std::string_view::npos ? "" : range.substr(semicolon + 1));
    if (equal_ignoring_ascii_case(type, std::string_view("application/openmetrics-text"))) {
      open_metrics = std::max(open_metrics, q);
    } else if (equal_ignoring_ascii_case(type, std::string_view("text/plain"))) {
      text = std::max(text, q);
    }
  }
  // A weight of 0, a malformed one or an absent type never selects OpenMetrics; ties go to it, so
  // both types without q give 1 against 1 and OpenMetrics.
  return open_metrics > 0 && open_metrics >= text ? Format::kOpenMetrics : Format::kText;
}

const char* content_type(Format format) {
  return format == Format::kOpenMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

// Appends to `out` without clearing it. The status and exporter families are written even when no
// part was done.
void write_exposition(const Facts& facts, const ScrapeStatus& status, Format format,
                      std::string& out, const ExporterMetrics* exporter) {
  Writer writer(format, out);
  // done() requires the part to be wanted as well, so a bit in parts_done for an unwanted part
  // writes nothing.
  auto wanted = [&](Part part) { return (status.parts_wanted & part_bit(part)) != 0; };
  auto done = [&](Part part) { return wanted(part) && (status.parts_done & part_bit(part)) != 0; };
  if (done(Part::kSystem)) {
    writer.info("probix_system_info",
                "The computer and user name, operating system and processor the control reports.");
    writer.sample("probix_system_info",
                  {{"computer_name", facts.computer_name},
                   {"user_name", facts.user_name},
                   {"platform", facts.platform},
                   {"os_version", facts.os_version},
                   {"processor_type", facts.processor_type}},
                  1);
  }
  for (std::size_t i = 0; i < kScalarCount; ++i) {
    const ScalarMetric& metric = kScalarMetrics[i];
    // A scalar is skipped when it has no value or its part is not done; each present scalar is its
    // own family with one unlabelled sample.
    if (!facts.scalars[i] || !done(metric.part)) continue;
    writer.gauge(metric.name, metric.help, unit_of(metric.name));
    writer.sample(metric.name, {}, *facts.scalars[i]);
  }
  if (done(Part::kPower)) {
    writer.info("probix_battery_info", "The battery status as the control words it.");
    writer.sample("probix_battery_info", {{"status", facts.battery_status}}, 1);
  }
  if (done(Part::kDrives)) write_drives(writer, facts.drives);

  if (done(Part::kDevices) && !facts.devices.empty()) {
    writer.info("probix_device_info", "Installed devices by class, in the control's order.");
    std::size_t index = 0;
    for (std::size_t i = 0; i < facts.devices.size(); ++i) {
      // The index counts within a run of the same class and restarts when the class changes:
      // Mouse, Mouse, Port gives 0, 1, 0.
      if (i > 0 && facts.devices[i].member != facts.devices[i - 1].member) index = 0;
      char number[24];
      std::snprintf(number, sizeof number, "%zu", index++);
      writer.sample("probix_device_info",
                    {{"class", kDeviceMembers[facts.devices[i].member]},
                     {"index", number},
                     {"description", facts.devices[i].description}},
                    1);
    }
  }
  if (done(Part::kPrinters) && !facts.printers.empty()) {
    writer.info("probix_printer_info", "Local printers, in the spooler's order.");
    for (std::size_t i = 0; i < facts.printers.size(); ++i) {
      char number[24];
      // A printer's index is its position in facts.printers.
      std::snprintf(number, sizeof number, "%zu", i);
      writer.sample("probix_printer_info", {{"index", number}, {"name", facts.printers[i]}}, 1);
    }
  }
  write_scrape_status(writer, status);
  if (exporter) write_exporter_metrics(writer, *exporter);
  // Must come last: in OpenMetrics nothing may follow # EOF.
  writer.end();
}

}  // namespace probix::exporter

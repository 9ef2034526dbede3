// The exporter's writers, text format and OpenMetrics, fed hostile facts (any bytes in every text,
// any number, any count of drives, devices and printers) and read back by a small reader of the
// format: every line is metadata or a sample, every sample belongs to a family declared before
// it, no series appears twice, OpenMetrics ends with "# EOF", and every sample the facts call for
// reads back with its exact label values and value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exposition.h"
#include "fuzz_support.h"

namespace {

using probix::exporter::Facts;
using probix::exporter::Format;
using probix::exporter::ScrapeStatus;
using probix::fuzz::Input;

using Labels = std::vector<std::pair<std::string, std::string>>;

// One sample as the reader parsed it. Its labels keep the order they were written in, so the same
// labels in another order count as a different series.
struct Sample {
  std::string name;
  Labels labels;
  double value;
};

// The exposition under test. It is global so that finding() can print it; the fuzz entry clears
// and refills it once per format.
std::string g_text;

// Every failed check ends here. It prints the reason and the whole exposition, then aborts so the
// fuzzer keeps the input as a crash.
[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "exposition: %s\n--- exposition ---\n%s", what.c_str(), g_text.c_str());
  std::abort();
}

// ---- The reader ---------------------------------------------------------------------------------

bool name_char(char c, bool first) {
  // Digits are accepted after the first character only, so "a9" is a name while "9a" reads as an
  // empty name.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

// Consumes the longest name prefix and leaves the view just past it. An empty result means the
// line does not start with a name, and every caller treats that as a finding.
std::string_view read_name(std::string_view& line) {
  std::size_t n = 0;
  while (n < line.size() && name_char(line[n], n == 0)) ++n;
  std::string_view name = line.substr(0, n);
  line.remove_prefix(n);
  return name;
}

// A label value between quotes, unescaped: \\, \" and \n are the only escapes.
std::string read_quoted(std::string_view& line) {
  if (line.empty() || line.front() != '"') finding("a label value without its opening quote");
  line.remove_prefix(1);
  std::string value;
  // The loop ends only at an unescaped quote. For example, the characters "x\ny" between quotes
  // read back as x, a newline, y; a backslash before any other character is a finding.
  while (true) {
    if (line.empty()) finding("a label value without its closing quote");
    char c = line.front();
    line.remove_prefix(1);
    if (c == '"') return value;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (line.empty()) finding("an escape at the end of a line");
    char e = line.front();
    line.remove_prefix(1);
    if (e == '\\' || e == '"') {
      value += e;
    } else if (e == 'n') {
      value += '\n';
    } else {
      finding(std::string("an unknown escape \\") + e);
    }
  }
}

// NaN and both infinities are matched by their exact spellings before the numeric check, which
// would reject their letters.
double read_value(std::string_view text) {
  if (text == "NaN") return NAN;
  if (text == "+Inf") return INFINITY;
  if (text == "-Inf") return -INFINITY;
  // The copy gives strtod a NUL-terminated string, since the view may not end at one.
  std::string copy(text);
  // Only digits, dots, signs and e/E pass, which keeps strtod from reading hexadecimal, inf or nan
  // forms. strtod must then consume the whole copy: "1.5e3" reads 1500, but "1e" stops at the e
  // and is a finding.
  if (copy.empty() || copy.find_first_not_of("0123456789.eE+-") != std::string::npos) {
    finding("a sample value that is no number: " + copy);
  }
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (*end != '\0') finding("a sample value that is no number: " + copy);
  return value;
}

// The family a sample name belongs to: OpenMetrics names an info family without its _info.
std::string family_of(const std::string& sample, const std::map<std::string, std::string>& types) {
  // An exact family name wins. In OpenMetrics, "probix_system_info" instead strips to
  // "probix_system", which must be declared with type info; the size check keeps a bare "_info"
  // from naming an empty family.
  if (types.count(sample)) return sample;
  if (sample.size() > 5 && sample.ends_with("_info")) {
    std::string family = sample.substr(0, sample.size() - 5);
    auto it = types.find(family);
    if (it != types.end() && it->second == "info") return family;
  }
  return {};
}

// Splits the text into lines and checks each one in order. The declared types and the seen series
// grow as it goes, so each check sees only the lines before it.
std::vector<Sample> read_exposition(const std::string& text, Format format) {
  const bool open_metrics = format == Format::kOpenMetrics;
  std::vector<Sample> samples;
  std::map<std::string, std::string> types;  // family, type
  // A series is a name together with its labels in written order; a second sample of one series is
  // a finding.
  std::set<std::pair<std::string, Labels>> series;
  std::string_view rest = text;
  bool ended = false;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    // Every line, the last included, must end in a newline. Empty text gives no samples, and in
    // OpenMetrics it fails for its missing # EOF.
    if (newline == std::string_view::npos) finding("a last line without its newline");
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    // This is tested after splitting, so any line after # EOF is a finding, even an empty one.
    if (ended) finding("a line after # EOF");
    // In the text format "# EOF" is read as metadata with keyword EOF and no family, so it fails
    // below.
    if (line == "# EOF" && open_metrics) {
      ended = true;
      continue;
    }
    if (line.starts_with("# ")) {
      line.remove_prefix(2);
      // The keyword runs to the first space. With no space, it takes the whole rest, which leaves
      // the line empty and makes it metadata without a family.
      std::string_view keyword = line.substr(0, line.find(' '));
      line.remove_prefix(keyword.size());
      if (line.empty() || line.front() != ' ') finding("metadata without a family");
      line.remove_prefix(1);
      std::string family(read_name(line));
      // After the family the line must end or go on with a space, so a name followed by any other
      // character is rejected.
      if (family.empty() || (!line.empty() && line.front() != ' ')) finding("a bad family name");
      if (keyword == "TYPE") {
        if (line.empty()) finding("a TYPE line without its type");
        // The type is everything after the single space, so a trailing space makes it an unknown
        // type.
        std::string type(line.substr(1));
        if (type != "gauge" && !(open_metrics && type == "info")) finding("type " + type);
        if (!types.emplace(family, type).second) finding("family " + family + " declared twice");
      } else if (keyword != "HELP" && !(open_metrics && keyword == "UNIT")) {
        finding("metadata " + std::string(keyword));
      }
      continue;
    }
    Sample sample;
    sample.name = read_name(line);
    if (sample.name.empty()) finding("a line that is neither metadata nor a sample");
    // types holds only families declared on earlier lines, so this check enforces the order of
    // declaration and sample.
    if (family_of(sample.name, types).empty()) finding(sample.name + " before its family");
    if (!line.empty() && line.front() == '{') {
      line.remove_prefix(1);
      // Commas between labels are optional and a trailing one is accepted, so {a="1",} reads one
      // label.
      while (!line.empty() && line.front() != '}') {
        std::string label(read_name(line));
        if (label.empty() || line.empty() || line.front() != '=') finding("a bad label");
        line.remove_prefix(1);
        sample.labels.emplace_back(label, read_quoted(line));
        if (!line.empty() && line.front() == ',') line.remove_prefix(1);
      }
      if (line.empty()) finding("labels without their closing brace");
      line.remove_prefix(1);
    }
    // Exactly one space must precede the value. Anything after it, such as a timestamp, makes the
    // value fail the numeric check.
    if (line.empty() || line.front() != ' ') finding("a sample without its value");
    sample.value = read_value(line.substr(1));
    if (!series.emplace(sample.name, sample.labels).second) {
      finding("series " + sample.name + " appears twice");
    }
    samples.push_back(std::move(sample));
  }
  if (open_metrics && !ended) finding("no # EOF");
  return samples;
}

// ---- Hostile facts ------------------------------------------------------------------------------

std::string take_text(Input& in) {
  // One byte's low bit caps the length at 200 or 12. bytes() then reads a length byte, so a text
  // may hold any bytes, quotes, backslashes, newlines and NUL among them.
  return std::string(in.bytes(in.take<std::uint8_t>() & 1 ? 200 : 12));
}

// Case 3 gives any bit pattern of a double. Cases 4 and 5 give integers, and those beyond 2^53
// round on conversion.
double take_number(Input& in) {
  switch (in.take<std::uint8_t>() % 6) {
    case 0:
      return NAN;
    case 1:
      return INFINITY;
    case 2:
      return -INFINITY;
    case 3:
      return in.take<double>();
    default:
      return static_cast<double>(in.take<std::int64_t>());
  }
}

Facts take_facts(Input& in, bool& inventory) {
  Facts facts;
  for (auto& scalar : facts.scalars) {
    // Each scalar is set only when a byte's low bit is one; otherwise it keeps its default from
    // Facts.
    if (in.take<std::uint8_t>() & 1) scalar = take_number(in);
  }
  for (std::string* text : {&facts.computer_name, &facts.user_name, &facts.platform,
                            &facts.os_version, &facts.processor_type, &facts.battery_status}) {
    *text = take_text(in);
  }
  std::set<char> letters;
  // n counts attempts, up to seven. A repeated letter still consumes its byte but adds no drive.
  for (int n = in.take<std::uint8_t>() % 8; n > 0; --n) {
    probix::exporter::DriveFacts drive;
    drive.letter = in.take<char>();
    if (!letters.insert(drive.letter).second) continue;  // the drive map has each letter once
    if (in.take<std::uint8_t>() & 1) drive.size_bytes = in.take<std::uint64_t>();
    if (in.take<std::uint8_t>() & 1) drive.free_bytes = in.take<std::uint64_t>();
    drive.type = take_text(in);
    drive.file_system = take_text(in);
    drive.label = take_text(in);
    drive.serial = in.take<std::uint32_t>();
    drive.max_filename = in.take<std::int32_t>();
    drive.device_error = in.take<std::uint8_t>() & 1;
    facts.drives.push_back(std::move(drive));
  }
  inventory = in.take<std::uint8_t>() & 1;  // devices and printers collected
  // The control lists devices class by class.
  std::size_t member = 0;
  for (int n = in.take<std::uint8_t>() % 12; n > 0; --n) {
    // Each device keeps the previous class or moves to the next, wrapping at kDeviceMemberCount,
    // so the list comes in runs of one class. For example, steps 0,1,0 give members 0,1,1.
    member = (member + in.take<std::uint8_t>() % 2) % probix::exporter::kDeviceMemberCount;
    facts.devices.push_back({member, take_text(in)});
  }
  // Up to five printers, each named by a hostile text.
  for (int n = in.take<std::uint8_t>() % 6; n > 0; --n) facts.printers.push_back(take_text(in));
  return facts;
}

// A whole scrape (every part read), however long it took and whatever failed in it.
ScrapeStatus take_status(Input& in) {
  ScrapeStatus status;
  // failed_reads may be any int32, negatives included; parts_wanted keeps its default until the
  // fuzz entry.
  status.failed_reads = in.take<std::int32_t>();
  status.duration_seconds = take_number(in);
  return status;
}

// ---- What must read back ------------------------------------------------------------------------

const Sample* find(const std::vector<Sample>& samples, const std::string& name,
                   const Labels& labels) {
  // Linear search that returns the first sample whose name and labels, in order, both match.
  for (const Sample& sample : samples) {
    if (sample.name == name && sample.labels == labels) return &sample;
  }
  return nullptr;
}

void expect(const std::vector<Sample>& samples, const std::string& name, const Labels& labels,
            double value) {
  const Sample* sample = find(samples, name, labels);
  if (!sample) finding("no sample " + name + " with the facts' exact labels");
  // NaN never equals itself, so it is matched by isnan. Every other value must be equal exactly,
  // including the sign of an infinity.
  bool same = std::isnan(value) ? std::isnan(sample->value) : sample->value == value;
  if (!same) finding("sample " + name + " reads back another value");
}

// A drive is labelled by its letter and a colon, so 'C' gives "C:"; the letter may be any byte.
std::string drive_name(char letter) {
  return std::string(1, letter) + ":";
}

void check(const Facts& facts, const ScrapeStatus& status, bool inventory,
           const std::vector<Sample>& samples) {
  expect(samples, "probix_system_info",
         {{"computer_name", facts.computer_name},
          {"user_name", facts.user_name},
          {"platform", facts.platform},
          {"os_version", facts.os_version},
          {"processor_type", facts.processor_type}},
         1);
  for (std::size_t i = 0; i < probix::exporter::kScalarCount; ++i) {
    // Only the scalars the facts hold are expected; for an absent one, neither presence nor
    // absence is checked.
    if (facts.scalars[i])
      expect(samples, probix::exporter::kScalarMetrics[i].name, {}, *facts.scalars[i]);
  }
  expect(samples, "probix_battery_info", {{"status", facts.battery_status}}, 1);
  for (const auto& drive : facts.drives) {
    std::string name = drive_name(drive.letter);
    if (drive.size_bytes) {
      expect(samples, "probix_drive_size_bytes", {{"drive", name}},
             static_cast<double>(*drive.size_bytes));
    }
    if (drive.free_bytes) {
      expect(samples, "probix_drive_free_bytes", {{"drive", name}},
             static_cast<double>(*drive.free_bytes));
    }
    // A zero or negative max_filename calls for no sample.
    if (drive.max_filename > 0) {
      expect(samples, "probix_drive_max_filename_length", {{"drive", name}}, drive.max_filename);
    }
    char serial[16];
    // The serial reads as two four-digit hexadecimal halves, so 1234 gives "0000-04D2". Sixteen
    // bytes hold those nine characters and the NUL.
    std::snprintf(serial, sizeof serial, "%04X-%04X", drive.serial >> 16, drive.serial & 0xFFFFu);
    // The device error sample is expected for every drive, as 0 or 1.
    expect(samples, "probix_drive_device_error", {{"drive", name}}, drive.device_error ? 1 : 0);
    expect(samples, "probix_drive_info",
           {{"drive", name},
            {"type", drive.type},
            {"file_system", drive.file_system},
            {"label", drive.label},
            {"serial", serial}},
           1);
  }
  if (inventory) {
    std::size_t index = 0;
    for (std::size_t i = 0; i < facts.devices.size(); ++i) {
      // The index restarts at 0 whenever the class differs from the previous device's, so members
      // 0,0,1,1 give indexes 0,1,0,1.
      if (i > 0 && facts.devices[i].member != facts.devices[i - 1].member) index = 0;
      expect(samples, "probix_device_info",
             {{"class", probix::exporter::kDeviceMembers[facts.devices[i].member]},
              {"index", std::to_string(index++)},
              {"description", facts.devices[i].description}},
             1);
    }
    for (std::size_t i = 0; i < facts.printers.size(); ++i) {
      // Printers are indexed by their position in the facts.
      expect(samples, "probix_printer_info",
             {{"index", std::to_string(i)}, {"name", facts.printers[i]}}, 1);
    }
  }
  // An int32 converts to double exactly, so the value must match without rounding.
  expect(samples, "probix_scrape_failed_reads", {}, status.failed_reads);
  expect(samples, "probix_scrape_duration_seconds", {}, status.duration_seconds);
  for (std::size_t i = 0; i < probix::exporter::kPartCount; ++i) {
    const char* part = probix::exporter::kPartNames[i];
    const bool wanted = (status.parts_wanted >> i) & 1;
    // The timed-out sample of a part must exist exactly when its bit is set. For example,
    // parts_wanted 0b101 expects parts 0 and 2 and no others.
    if (wanted != (find(samples, "probix_scrape_timed_out", {{"part", part}}) != nullptr)) {
      finding(std::string("probix_scrape_timed_out for part ") + part +
              (wanted ? " missing" : " of a part not collected"));
    }
    if (!wanted) continue;
    // A wanted part must read back as not timed out and as a successful collector.
    expect(samples, "probix_scrape_timed_out", {{"part", part}}, 0);
    expect(samples, "probix_scrape_collector_success", {{"collector", part}}, 1);
  }
}

}  // namespace

// Decodes facts, then status, from the front of the input, and checks the same facts written in
// both formats.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  bool inventory = false;
  Facts facts = take_facts(in, inventory);
  ScrapeStatus status = take_status(in);
  // Without the inventory, the devices and printers bits are cleared, so no timed-out samples are
  // expected for them, just as check() expects no device or printer samples.
  if (!inventory) {
    status.parts_wanted &= ~(probix::exporter::part_bit(probix::exporter::Part::kDevices) |
                             probix::exporter::part_bit(probix::exporter::Part::kPrinters));
  }
  for (Format format : {Format::kText, Format::kOpenMetrics}) {
    // Cleared before each write, so that the reader and finding() see only this format's output.
    g_text.clear();
    probix::exporter::write_exposition(facts, status, format, g_text);
    check(facts, status, inventory, read_exposition(g_text, format));
  }
  return 0;
}

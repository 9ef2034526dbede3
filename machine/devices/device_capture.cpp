// The capture format of device records: the sysfs devices of a machine as a text file, read
// in place of sysfs on a captured tree.
#include <string>
#include <string_view>
#include <vector>

#include "machine/devices/hardware_tree.h"
#include "machine/io/kernel_file.h"
#include "probix/ascii.h"

namespace probix {

// Returns the last path component, or the whole path when it has no slash, so
// "/devices/pci0000:00/0000:00:1f.3" gives "0000:00:1f.3". The view points into path and lasts
// only while path is unchanged.
std::string_view SysfsDevice::sysname() const {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

namespace {

// Scans in order and returns the first matching value, so with duplicate keys the earliest wins. A
// missing name and a present empty value both give an empty view.
std::string_view find_pair(const std::vector<std::pair<std::string, std::string>>& pairs,
                           std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return {};
}

// Values are written on one line: a newline inside one (the pnp "id" file lists several ids) as
// the two characters \n, a backslash as \\.
std::string escaped(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// Reverses escaped: the characters a, \, n, b become "a", a newline, "b". The output is cleared
// first and holds partial text when false is returned.
bool unescaped(std::string_view text, std::string& value) {
  value.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    // The increment steps onto the escaped character; a backslash that ends the text has nothing
    // to escape.
    if (++i == text.size()) return false;
    if (text[i] == 'n') {
      value += '\n';
    } else if (text[i] == '\\') {
      value += '\\';
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view SysfsDevice::attribute(std::string_view name) const {
  return find_pair(attributes, name);
}

std::string_view SysfsDevice::property(std::string_view name) const {
  return find_pair(properties, name);
}

// A "device PATH" line opens a record, and each later field line fills the most recently opened
// one. Records are appended to whatever devices already holds. The first bad line stops parsing
// with a 1-based line number in error, and records read before it stay in devices.
bool parse_device_capture(std::string_view text, std::vector<SysfsDevice>& devices,
                          std::string& error) {
  int number = 0;
  for (std::string_view line : Lines(text)) {
    ++number;
    // Trimming "\r" accepts CRLF text. Skipped blank and '#' lines are still counted, so error
    // numbers match the file.
    line = trimmed(line, " \r");
    if (line.empty() || line[0] == '#') continue;
    // The field name runs to the first space and the rest, inner spaces included, is the value, so
    // a path may contain spaces. A word alone gives an empty value.
    size_t space = line.find(' ');
    std::string_view word = line.substr(0, space);
    std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (word == "device") {
      devices.emplace_back();
      devices.back().path = rest;
      continue;
    }
    if (devices.empty()) {
      error = "line " + std::to_string(number) + ": expected \"device PATH\" first";
      return false;
    }
    SysfsDevice& device = devices.back();
    if (word == "subsystem") {
      device.subsystem = rest;
    } else if (word == "devtype") {
      device.devtype = rest;
    } else if (word == "driver") {
      device.driver = rest;
    } else if (word == "attr" || word == "prop") {
      // "attr vendor 0x8086" stores the name "vendor" with the value "0x8086"; with no second
      // space the value is empty. Pairs keep file order and duplicates are kept.
      size_t gap = rest.find(' ');
      std::string name(rest.substr(0, gap));
      std::string value;
      if (!unescaped(gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1),
                     value)) {
        error = "line " + std::to_string(number) + ": a backslash in a value must be followed by " +
                "n or a backslash";
        return false;
      }
      (word == "attr" ? device.attributes : device.properties).emplace_back(name, value);
    } else {
      error = "line " + std::to_string(number) + ": unknown field \"" + std::string(word) + "\"";
      return false;
    }
  }
  return true;
}

// Empty subsystem, devtype and driver are left out, and parsing reads an absent field as empty, so
// they come back the same. Each record ends with a blank line, which parsing skips.
std::string format_device_capture(const std::vector<SysfsDevice>& devices) {
  std::string text;
  for (const SysfsDevice& device : devices) {
    text += "device " + device.path + "\n";
    if (!device.subsystem.empty()) text += "subsystem " + device.subsystem + "\n";
    if (!device.devtype.empty()) text += "devtype " + device.devtype + "\n";
    if (!device.driver.empty()) text += "driver " + device.driver + "\n";
    for (const auto& [name, value] : device.attributes) {
      text += "attr " + name + " " + escaped(value) + "\n";
    }
    for (const auto& [name, value] : device.properties) {
      text += "prop " + name + " " + escaped(value) + "\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace probix

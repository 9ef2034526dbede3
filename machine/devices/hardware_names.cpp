// Names of hardware from the PCI and USB ID lists (pci.ids, usb.ids).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "machine/devices/hardware_tree.h"
#include "probix/ascii.h"

namespace probix {

namespace {

std::string_view line_at(std::string_view text, size_t offset) {
  size_t end = text.find('\n', offset);
  return text.substr(offset, end == std::string_view::npos ? text.size() - offset : end - offset);
}

// "8086  Intel Corporation" -> "Intel Corporation", for an id of `digits` hex digits.
std::string_view name_after_id(std::string_view line, size_t digits) {
  if (line.size() <= digits) return {};
  return trimmed(line.substr(digits));
}

// The whole file, mapped read-only, and the descriptor it was mapped from (the caller closes
// it); empty when it cannot be. The mapping is never undone: the installed lists serve the process
// until it ends.
std::string_view map_file(const char* path, int& fd) {
  fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  void* data = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  if (data == MAP_FAILED) {
    ::close(fd);
    fd = -1;
    return {};
  }
  return std::string_view(static_cast<const char*>(data), static_cast<size_t>(st.st_size));
}

std::string_view map_first_file(const char* const* paths, int& fd) {
  for (; *paths; ++paths) {
    std::string_view text = map_file(*paths, fd);
    if (!text.empty()) return text;
  }
  return {};
}

// The lists hold vendor lines "vvvv  Name" at the start of a line, their devices below them as
// "\tdddd  Name", subsystems as "\t\t...", and, after the vendors, class lines "C cc  Name" with
// subclasses "\tss  Name" (pci.ids; usb.ids has other sections after its vendors). The index
// records each vendor line (id and offset) and the first class line.
//
// The text, `length` bytes, comes through `read` (up to `size` bytes into `out`, 0 at the end) a
// piece at a time into one small buffer: a pass over the mapped file would bring all of it into the
// process (1.4 MB of pci.ids), which costs more than the kernel copying it through a buffer that
// stays in the processor's cache. Only the first bytes of a line tell a vendor or class line.
template <typename Read>
void index_lines(Read read, size_t length, std::vector<std::pair<unsigned, size_t>>& vendors,
                 size_t& classes) {
  constexpr size_t kSize = 16 * 1024;
  constexpr size_t kHead = 8;
  auto buffer = std::make_unique<char[]>(kSize);
  char* data = buffer.get();
  size_t base = 0;  // offset in the list of data[0]
  size_t have = 0;  // bytes in the buffer
  size_t pos = 0;   // the line being looked at
  bool end = false;
  auto fill = [&] {
    std::memmove(data, data + pos, have - pos);
    base += pos;
    have -= pos;
    pos = 0;
    while (!end && have < kSize) {
      ssize_t length = read(data + have, kSize - have);
      if (length <= 0) {
        end = true;
      } else {
        have += static_cast<size_t>(length);
      }
    }
  };
  vendors.clear();
  // Room for more vendors than the lists hold for their size (pci.ids has one in 580 bytes,
  // usb.ids one in 210), so that the index is not copied as it grows: each page first touched
  // costs a page fault, which is most of this on a virtual machine.
  vendors.reserve(length / 128 + 16);
  while (true) {
    if (have - pos < kHead && !end) fill();
    if (pos >= have) break;
    const char* line = data + pos;
    // Most lines are devices and subsystems, indented: skip them without looking further.
    if (*line != '\t' && *line != '#') {
      size_t length = std::min(kHead, have - pos);
      if (const void* newline = std::memchr(line, '\n', length)) {
        length = static_cast<size_t>(static_cast<const char*>(newline) - line);
      }
      std::string_view head(line, length);  // the whole line when shorter than kHead
      if (head.starts_with("C ")) {
        if (classes == std::string::npos) classes = base + pos;
      } else if (head.size() > 6 && head[4] == ' ') {
        if (auto id = parse_hex(head.substr(0, 4))) vendors.emplace_back(*id, base + pos);
      }
    }
    while (true) {
      if (const void* newline = std::memchr(data + pos, '\n', have - pos)) {
        pos = static_cast<size_t>(static_cast<const char*>(newline) - data) + 1;
        break;
      }
      pos = have;
      if (end) break;
      fill();
    }
  }
  // The lists come sorted: a stable sort would leave them as they are, at the cost of a buffer.
  auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(vendors.begin(), vendors.end(), by_id)) {
    std::stable_sort(vendors.begin(), vendors.end(), by_id);
  }
}

constexpr const char* kPciFiles[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids",
                                     nullptr};
constexpr const char* kUsbFiles[] = {"/usr/share/misc/usb.ids", "/usr/share/hwdata/usb.ids",
                                     nullptr};

}  // namespace

// Indexing reads the whole list (a millisecond or more for pci.ids), so each list is mapped and
// indexed when it is first asked, once for all threads.
const HardwareNames::List& HardwareNames::List::prepared() const {
  std::call_once(ready, [this] {
    if (!files) {
      text = owned;
      index_lines(
          [this, at = size_t{0}](char* out, size_t size) mutable {
            size_t length = std::min(size, owned.size() - at);
            std::memcpy(out, owned.data() + at, length);
            at += length;
            return static_cast<ssize_t>(length);
          },
          owned.size(), vendors, classes);
      return;
    }
    int fd = -1;
    text = map_first_file(files, fd);
    if (fd < 0) return;
    index_lines([fd](char* out, size_t size) { return ::read(fd, out, size); }, text.size(),
                vendors, classes);
    ::close(fd);
  });
  return *this;
}

std::string_view HardwareNames::List::vendor(unsigned id) const {
  auto it = std::lower_bound(vendors.begin(), vendors.end(), std::make_pair(id, size_t{0}));
  if (it == vendors.end() || it->first != id) return {};
  return name_after_id(line_at(text, it->second), 4);
}

// A vendor's devices are the indented lines below it up to the next line that is neither indented
// nor a comment. Most of them are subsystem lines (two tabs), skipped by their first two bytes; a
// device line's id is compared digit by digit instead of being parsed.
std::string_view HardwareNames::List::device(unsigned vendor_id, unsigned device_id) const {
  auto it = std::lower_bound(vendors.begin(), vendors.end(), std::make_pair(vendor_id, size_t{0}));
  if (it == vendors.end() || it->first != vendor_id || device_id > 0xFFFF) return {};
  const char wanted[4] = {lower_hex_digit(device_id >> 12), lower_hex_digit(device_id >> 8),
                          lower_hex_digit(device_id >> 4), lower_hex_digit(device_id)};
  const char* data = text.data();
  const char* end = data + text.size();
  auto next_line = [end](const char* from) {
    const void* newline = std::memchr(from, '\n', static_cast<size_t>(end - from));
    return newline ? static_cast<const char*>(newline) + 1 : end;
  };
  for (const char* line = next_line(data + it->second); line < end; line = next_line(line)) {
    char first = *line;
    if (first == '\n' || first == '#') continue;
    if (first != '\t') break;  // the next vendor
    if (end - line < 6 || line[1] == '\t' || line[5] == '\n') continue;
    bool same = true;
    for (int i = 0; i < 4 && same; ++i) {
      char c = line[1 + i];
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      same = c == wanted[i];
    }
    if (same) return name_after_id(line_at(text, static_cast<size_t>(line - data)), 5);
  }
  return {};
}

HardwareNames::HardwareNames(std::string pci_ids, std::string usb_ids) {
  pci_.owned = std::move(pci_ids);
  usb_.owned = std::move(usb_ids);
}

const HardwareNames& HardwareNames::installed() {
  static const HardwareNames* names = [] {
    auto* mapped = new HardwareNames;
    mapped->pci_.files = kPciFiles;
    mapped->usb_.files = kUsbFiles;
    return mapped;
  }();
  return *names;
}

std::string_view HardwareNames::pci_vendor(unsigned vendor) const {
  return pci_.prepared().vendor(vendor);
}

std::string_view HardwareNames::pci_device(unsigned vendor, unsigned device) const {
  return pci_.prepared().device(vendor, device);
}

std::string_view HardwareNames::pci_class(unsigned class_code, unsigned subclass) const {
  const List& list = pci_.prepared();
  std::string_view text = list.text;
  size_t offset = list.classes;
  while (offset < text.size()) {
    std::string_view line = line_at(text, offset);
    offset += line.size() + 1;
    if (!line.starts_with("C ") || parse_hex(line.substr(2, 2)) != class_code) continue;
    std::string_view class_name = name_after_id(line, 4);
    while (offset < text.size()) {
      std::string_view sub = line_at(text, offset);
      offset += sub.size() + 1;
      if (sub.empty() || sub[0] == '#') continue;
      if (sub[0] != '\t') break;
      if (sub[1] != '\t' && parse_hex(sub.substr(1, 2)) == subclass) {
        return name_after_id(sub, 3);
      }
    }
    return class_name;
  }
  return {};
}

std::string_view HardwareNames::usb_vendor(unsigned vendor) const {
  return usb_.prepared().vendor(vendor);
}

std::string_view HardwareNames::usb_device(unsigned vendor, unsigned product) const {
  return usb_.prepared().device(vendor, product);
}

}  // namespace probix

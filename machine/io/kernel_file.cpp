/*
 * Reads kernel text files with plain system calls into caller buffers or strings, and parses udev
 * property lines. KernelFile resolves one path under a root. With the root "/" it keeps one
 * descriptor open across reads and threads and reads by position; otherwise it opens and closes
 * the file on each read.
 */
#include "machine/io/kernel_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "probix/ascii.h"

namespace probix {

// E.g. the root "/mnt/r" and "/proc/stat" give "/mnt/r/proc/stat"; relative_path drops the leading
// slash, so the join does not replace the root.
KernelFile::KernelFile(const std::filesystem::path& root, std::string_view absolute)
    : path_(root == "/" ? std::string(absolute)
                        : (root / std::filesystem::path(absolute).relative_path()).string()),
      keep_open_(root == "/") {}

KernelFile::~KernelFile() {
  int fd = fd_.load();
  if (fd >= 0) ::close(fd);
}

namespace {

// A short read is the end of the file: procfs fills the caller's buffer until the end of what it
// generates, so one call reads a small file whole.
ssize_t read_all(int fd, char* buffer, size_t capacity, bool positioned) {
  size_t filled = 0;
  while (filled < capacity) {
    size_t wanted = capacity - filled;
    // The kept descriptor is shared between threads, so pread at the count filled so far reads
    // from the start each time without moving a shared offset.
    ssize_t n = positioned ? ::pread(fd, buffer + filled, wanted, static_cast<off_t>(filled))
                           : ::read(fd, buffer + filled, wanted);
    // EINTR retries the same read; any other error returns -1 and discards what was read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    filled += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < wanted) break;
  }
  return static_cast<ssize_t>(filled);
}

}  // namespace

bool KernelFile::read(char* buffer, size_t capacity, std::string_view& text) const {
  if (!keep_open_) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read_all(fd, buffer, capacity, false);
    ::close(fd);
    if (n < 0) return false;
    text = std::string_view(buffer, static_cast<size_t>(n));
    return true;
  }
  // The first reader opens the file and publishes the descriptor by compare-and-swap, and later
  // reads reuse it until the destructor closes it.
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) {
    int opened = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) return false;
    if (fd_.compare_exchange_strong(fd, opened, std::memory_order_acq_rel)) {
      fd = opened;
    } else {
      ::close(opened);  // another thread opened it first; `fd` now holds its descriptor
    }
  }
  ssize_t n = read_all(fd, buffer, capacity, true);
  if (n < 0) return false;
  text = std::string_view(buffer, static_cast<size_t>(n));
  return true;
}

bool read_file(const std::filesystem::path& path, std::string& text) {
  text.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  bool read = true;
  for (;;) {
    ssize_t length = ::read(fd, chunk, sizeof chunk);
    if (length > 0) {
      text.append(chunk, static_cast<size_t>(length));
    } else if (length == 0 || errno != EINTR) {
      if (length < 0) {
        text.clear();
        read = false;
      }
      break;
    }
  }
  ::close(fd);
  return read;
}

std::string read_file(const std::filesystem::path& path) {
  std::string text;
  read_file(path, text);
  return text;
}

ssize_t read_file_at(int dir, const char* name, char* buffer, size_t capacity, bool to_end) {
  int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  while (total < capacity) {
    ssize_t length = ::read(fd, buffer + total, capacity - total);
    if (length <= 0) break;
    total += static_cast<size_t>(length);
    // Without to_end a single read is taken. The result is -1 only when the open fails; a read
    // error keeps what was already read.
    if (!to_end) break;
  }
  ::close(fd);
  return static_cast<ssize_t>(total);
}

std::string read_attribute_at(int dir, const char* name, bool* found) {
  char buffer[4096];
  ssize_t length = read_file_at(dir, name, buffer, sizeof buffer);
  // found tells whether the file opened, so an empty attribute (found true) differs from a missing
  // one.
  if (found) *found = length >= 0;
  if (length <= 0) return {};
  std::string text(buffer, static_cast<size_t>(length));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

bool udev_property(std::string_view line, std::string_view& key, std::string_view& value) {
  if (!line.starts_with("E:")) return false;
  line.remove_prefix(2);
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  key = line.substr(0, equals);
  // E.g. "E:ID_FS_TYPE=vfat" gives key "ID_FS_TYPE" and value "vfat"; the value may be empty.
  value = line.substr(equals + 1);
  return true;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

}  // namespace probix

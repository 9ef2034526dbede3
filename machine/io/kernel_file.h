// Reading kernel and sysfs text files under the live machine's root folder, and the small text
// helpers their parsers share.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace probix {

class KernelFile {
 public:
  // `absolute` names the file as the running kernel has it ("/proc/meminfo").
  KernelFile(const std::filesystem::path& root, std::string_view absolute);
  ~KernelFile();
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;

  // Reads the file's first `capacity` bytes into `buffer`; false when it cannot be read.
  // Under the host's own root the descriptor stays open and the file is read again at offset 0,
  // where procfs regenerates it: a third of the cost of open, read and close. A captured tree is
  // opened afresh each time, so that a rewritten file is seen.
  bool read(char* buffer, size_t capacity, std::string_view& text) const;

 private:
  std::string path_;
  bool keep_open_;
  mutable std::atomic<int> fd_{-1};
};

// The whole file into `text`, reusing its storage; false, with `text` empty, when it cannot be
// read.
bool read_file(const std::filesystem::path& path, std::string& text);

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Files below a folder that `dir` is open on, for sysfs, whose folders are read one component at
// a time (the kernel then resolves no path). The count read, -1 when the file cannot be opened.
// A text attribute comes whole in one read; a binary one (`to_end`) may come in pieces.
ssize_t read_file_at(int dir, const char* name, char* buffer, size_t capacity, bool to_end = false);

// A small text attribute below `dir`, without its trailing newlines and NULs; empty when it cannot
// be read. `found` tells whether the file could be opened.
std::string read_attribute_at(int dir, const char* name, bool* found = nullptr);

// The lines of a text without their newlines, for a range-for: a last line without a newline
// counts, and an empty text has none.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  class iterator {
   public:
    explicit iterator(std::string_view rest) : rest_(rest) { ++*this; }
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      if (rest_.empty()) {
        done_ = true;
        return *this;
      }
      size_t end = rest_.find('\n');
      line_ = rest_.substr(0, end);
      rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    std::string_view rest_;
    std::string_view line_;
    bool done_ = false;
  };

  iterator begin() const { return iterator(text_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
};

// One line of udev's database (/run/udev/data) as the property it records, "E:KEY=VALUE"; false
// for a line of another kind.
bool udev_property(std::string_view line, std::string_view& key, std::string_view& value);

// ASCII letters upper-cased; other bytes (UTF-8 included) left as they are.
std::string upper(std::string_view text);

}  // namespace probix

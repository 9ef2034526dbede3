#include "file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "probix/seam/stream.h"

namespace probix::tools {

namespace {

// Reads at most `limit` bytes of `fd` to its end; false with `reason` set when a read fails.
bool read_up_to(int fd, size_t limit, std::vector<BYTE>& bytes, std::string& reason) {
  BYTE chunk[4096];
  while (bytes.size() < limit) {
    const size_t want = std::min(sizeof chunk, limit - bytes.size());
    const ssize_t n = read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return true;
}

}  // namespace

IStream* open_file_stream(const std::string& path, size_t limit, std::string& reason) {
  // Not blocking on a FIFO without a writer; reads then see its end.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    reason = "is a folder, not a file";
  } else if (S_ISREG(info.st_mode) && static_cast<ULONGLONG>(info.st_size) > limit) {
    reason = "larger than " + std::to_string(limit) + " bytes, more than any saved state";
  }
  std::vector<BYTE> bytes;
  if (reason.empty()) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    read_up_to(fd, limit, bytes, reason);
  }
  close(fd);
  if (!reason.empty()) return nullptr;
  IStream* stream = create_memory_stream(bytes.data(), bytes.size());
  if (!stream) reason = std::strerror(ENOMEM);
  return stream;
}

}  // namespace probix::tools

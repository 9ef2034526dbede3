#include "file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "probix/com_object.h"

namespace probix::tools {

namespace {

class FileStream final
    : public probix::ComObject<FileStream, IStream, IID_ISequentialStream, IID_IStream> {
 public:
  FileStream(int fd, bool seekable, ULONGLONG limit)
      : fd_(fd), seekable_(seekable), limit_(limit) {}

  // A read at the end succeeds with fewer bytes than asked, as a stream in memory does.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    ULONGLONG allowed = position_ < limit_ ? limit_ - position_ : 0;
    size_t want = cb < allowed ? cb : static_cast<size_t>(allowed);
    size_t done = 0;
    while (done < want) {
      ssize_t n = read(fd_, static_cast<char*>(pv) + done, want - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return STG_E_READFAULT;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    position_ += done;
    if (pcbRead) *pcbRead = static_cast<ULONG>(done);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return E_ACCESSDENIED;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                 ULARGE_INTEGER* plibNewPosition) override {
    if (!seekable_) return STG_E_INVALIDFUNCTION;
    int whence = dwOrigin == STREAM_SEEK_SET   ? SEEK_SET
                 : dwOrigin == STREAM_SEEK_CUR ? SEEK_CUR
                 : dwOrigin == STREAM_SEEK_END ? SEEK_END
                                               : -1;
    if (whence < 0) return STG_E_INVALIDFUNCTION;
    off_t at = lseek(fd_, static_cast<off_t>(dlibMove.QuadPart), whence);
    if (at < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(at);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD) override {
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    struct stat info {};
    if (fstat(fd_, &info) != 0) return STG_E_READFAULT;
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = S_ISREG(info.st_mode) ? static_cast<ULONGLONG>(info.st_size) : 0;
    pstatstg->grfMode = STGM_READ;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
    if (ppstm) *ppstm = nullptr;
    return E_NOTIMPL;
  }

 private:
  friend ComObject;
  ~FileStream() { close(fd_); }

  int fd_;
  bool seekable_;
  ULONGLONG limit_;
  ULONGLONG position_ = 0;
};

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
  if (!reason.empty()) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto* stream = new (std::nothrow) FileStream(fd, S_ISREG(info.st_mode), limit);
  if (!stream) {
    close(fd);
    reason = std::strerror(ENOMEM);
  }
  return stream;
}

}  // namespace probix::tools

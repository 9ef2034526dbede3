// IStream over a growable block of memory. Clones share the bytes and keep their own position.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "probix/com_object.h"
#include "probix/seam/stream.h"

namespace {

class MemoryStream final
    : public probix::ComObject<MemoryStream, IStream, IID_ISequentialStream, IID_IStream> {
 public:
  // Clones made by Clone receive this same shared vector, so a Write or SetSize through any one of
  // them is seen by all, while each keeps its own position_.
  explicit MemoryStream(std::shared_ptr<std::vector<BYTE>> bytes) : bytes_(std::move(bytes)) {}

  // Like a stream on global memory, a read at the end succeeds with fewer bytes than asked.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // Seek may leave position_ past the end, so available clamps to 0 and the read returns 0 bytes
    // with S_OK. With size 10, position 7 and cb 8, count is 3 and the position ends at 10.
    ULONGLONG available = position_ < bytes_->size() ? bytes_->size() - position_ : 0;
    ULONG count = static_cast<ULONG>(std::min<ULONGLONG>(cb, available));
    if (count) std::memcpy(pv, bytes_->data() + position_, count);
    position_ += count;
    if (pcbRead) *pcbRead = count;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    // Zeroed before any check, so the caller sees 0 written on every failing path.
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // A write past the end grows the vector, and resize zero-fills any gap. With size 4, position
    // 10 and cb 2, the size becomes 12 and bytes 4 to 9 are 0.
    ULONGLONG end = position_ + cb;
    try {
      if (end > bytes_->size()) bytes_->resize(end);
    } catch (const std::exception&) {
      // On allocation failure neither the bytes nor position_ have changed.
      return STG_E_MEDIUMFULL;
    }
    if (cb) std::memcpy(bytes_->data() + position_, pv, cb);
    position_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                 ULARGE_INTEGER* plibNewPosition) override {
    LONGLONG base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(bytes_->size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target;
    // Any non-negative target is accepted, even one past the end, since only Write extends the
    // data. A failed seek leaves position_ unchanged. With size 100, END with -30 gives 70, while
    // CUR with -200 from 50 gives -150 and is refused.
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0) {
      return STG_E_INVALIDFUNCTION;
    }
    position_ = static_cast<ULONGLONG>(target);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override {
    try {
      // The size may shrink below this stream's or a clone's position_; later reads there then
      // find 0 bytes available.
      bytes_->resize(libNewSize.QuadPart);
    } catch (const std::exception&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override {
    if (!pstm) return STG_E_INVALIDPOINTER;
    ULONGLONG available = position_ < bytes_->size() ? bytes_->size() - position_ : 0;
    // Write takes a ULONG, so one call copies at most 0xFFFFFFFF bytes, fewer than cb when cb is
    // larger.
    ULONG count = static_cast<ULONG>(std::min<ULONGLONG>({cb.QuadPart, available, 0xFFFFFFFFu}));
    ULONG written = 0;
    HRESULT hr = pstm->Write(bytes_->data() + position_, count, &written);
    // The position advances by the whole count read even when the target wrote fewer; pcbRead and
    // pcbWritten report the two counts separately.
    position_ += count;
    if (pcbRead) pcbRead->QuadPart = count;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return hr;
  }

  // The stream is never transacted, so these two do nothing.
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
    // Zeroing leaves the name null and the times zero; the flag argument is ignored.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = bytes_->size();
    pstatstg->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    // Allocation failure becomes E_OUTOFMEMORY rather than an exception.
    auto* clone = new (std::nothrow) MemoryStream(bytes_);
    if (!clone) return E_OUTOFMEMORY;
    clone->position_ = position_;
    *ppstm = clone;
    return S_OK;
  }

 private:
  friend ComObject;
  // Only the friend ComObject can destroy an instance.
  ~MemoryStream() = default;

  std::shared_ptr<std::vector<BYTE>> bytes_;
  // A byte offset that may lie past bytes_->size().
  ULONGLONG position_ = 0;
};

}  // namespace

namespace probix {

// data may be null when size is 0. The stream starts at position 0, and allocation failure gives
// null.
IStream* create_memory_stream(const void* data, size_t size) {
  try {
    auto bytes = std::make_shared<std::vector<BYTE>>();
    if (size) {
      const BYTE* first = static_cast<const BYTE*>(data);
      bytes->assign(first, first + size);
    }
    return new MemoryStream(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Rewinds to the start, then reads 4096-byte chunks until a short read. For 10000 bytes the reads
// return 4096, 4096 and 1808; for exactly 8192 bytes a third read returns 0. A failed read
// discards everything gathered, and the stream is left at the end of what was read.
std::vector<BYTE> stream_bytes(IStream* stream) {
  std::vector<BYTE> bytes;
  if (!stream) return bytes;
  LARGE_INTEGER start{};
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return bytes;
  BYTE chunk[4096];
  for (;;) {
    ULONG read = 0;
    if (FAILED(stream->Read(chunk, sizeof chunk, &read))) return {};
    bytes.insert(bytes.end(), chunk, chunk + read);
    if (read < sizeof chunk) break;
  }
  return bytes;
}

}  // namespace probix

// The Windows side of the seam's memory streams: streams on global memory.
#include <vector>

#include "probix/seam/stream.h"

namespace probix {

// The global memory is freed with the stream's last release. A failed or short write releases the
// stream and returns null. After the write the position goes back to 0, so a reader starts at the
// first byte.
IStream* create_memory_stream(const void* data, size_t size) {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  if (size > 0) {
    ULONG written = 0;
    if (FAILED(stream->Write(data, static_cast<ULONG>(size), &written)) || written != size) {
      stream->Release();
      return nullptr;
    }
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  }
  return stream;
}

// Rewinds, then reads 4096-byte chunks until a read returns nothing, which leaves the position at
// the end. A null stream, or one that cannot seek, gives an empty vector.
std::vector<BYTE> stream_bytes(IStream* stream) {
  std::vector<BYTE> bytes;
  if (!stream || FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return bytes;
  BYTE chunk[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) {
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  return bytes;
}

}  // namespace probix

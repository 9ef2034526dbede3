// The Windows side of the seam between the control framework and its platform: the helpers that
// our own platform provides on Linux (text conversion, modal dialogs from a template, the module's
// resources, memory streams), here made of the Windows API. The control and framework sources
// call them by the same names on both platforms.
#include <vector>

#include "afxwin.h"
#include "probix/seam/resources.h"
#include "probix/seam/stream.h"
#include "probix/seam/text.h"

// The module's resources are in its resource section, compiled from QXPROBIX.rc: no table.
const AfxResourceTable afx_module_resources = {nullptr, 0};

namespace probix {

// The framework's 8-bit text comes from the "A" functions, which speak the ANSI code page.
OleString utf8_to_utf16(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  OleString result(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, result.data(), wide);
  return result;
}

std::string utf16_to_utf8(OleStringView text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
  return result;
}

BSTR bstr_from_utf8(std::string_view text) {
  const int length = static_cast<int>(text.size());
  const int wide =
      text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
  if (result && wide > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), length, result, wide);
  return result;
}

std::string utf8_from_bstr(BSTR text) {
  return text ? utf16_to_utf8(OleStringView(text, SysStringLen(text))) : std::string();
}

// ---- Resources ----------------------------------------------------------------------------------

void register_resources(HINSTANCE, const ResourceRecord*, size_t) {}

void unregister_resources(HINSTANCE) {}

HINSTANCE module_instance(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

// ---- Memory streams -----------------------------------------------------------------------------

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

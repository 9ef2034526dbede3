// The property exchange: PX_ calls, and the exchanges over a stream, a property bag and the
// defaults.
#include "propexchange.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

template <typename T>
void write_le(BYTE* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

}  // namespace

// ---- PX_ calls
// -----------------------------------------------------------------------------------

BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, SHORT& sValue) {
  return pPX->ExchangeProp(pszPropName, VT_I2, &sValue);
}

BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, SHORT& sValue, SHORT sDefault) {
  return pPX->ExchangeProp(pszPropName, VT_I2, &sValue, &sDefault);
}

BOOL PX_UShort(CPropExchange* pPX, LPCSTR pszPropName, USHORT& usValue) {
  return pPX->ExchangeProp(pszPropName, VT_UI2, &usValue);
}

BOOL PX_UShort(CPropExchange* pPX, LPCSTR pszPropName, USHORT& usValue, USHORT usDefault) {
  return pPX->ExchangeProp(pszPropName, VT_UI2, &usValue, &usDefault);
}

BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue) {
  return pPX->ExchangeProp(pszPropName, VT_BSTR, &strValue);
}

BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue,
               const CString& strDefault) {
  return pPX->ExchangeProp(pszPropName, VT_BSTR, &strValue, &strDefault);
}

namespace afx {

namespace {

void assign(VARTYPE vt, void* target, const void* source) {
  switch (vt) {
    case VT_I2:
      *static_cast<SHORT*>(target) = *static_cast<const SHORT*>(source);
      break;
    case VT_UI2:
      *static_cast<USHORT*>(target) = *static_cast<const USHORT*>(source);
      break;
    case VT_BSTR:
      *static_cast<CString*>(target) = *static_cast<const CString*>(source);
      break;
    default:
      break;
  }
}

bool supported(VARTYPE vt) {
  return vt == VT_I2 || vt == VT_UI2 || vt == VT_BSTR;
}

}  // namespace

// ---- Reset
// ---------------------------------------------------------------------------------------

BOOL ResetPropExchange::ExchangeProp(LPCSTR, VARTYPE vtProp, void* pvProp, const void* pvDefault) {
  if (!supported(vtProp)) {
    m_hr = E_INVALIDARG;
    return FALSE;
  }
  if (pvDefault) assign(vtProp, pvProp, pvDefault);
  return TRUE;
}

// ---- Stream
// --------------------------------------------------------------------------------------

// Numbers are little-endian, 2 bytes each. A text is its length and then its bytes: the length in
// one byte below 255; else 0xFF and 2 bytes below 0xFFFF; else 0xFF, 0xFFFF and 4 bytes.
BOOL StreamPropExchange::ExchangeProp(LPCSTR, VARTYPE vtProp, void* pvProp, const void*) {
  if (!ok()) return FALSE;
  if (!supported(vtProp)) {
    m_hr = E_INVALIDARG;
    return FALSE;
  }
  if (m_bLoading) {
    switch (vtProp) {
      case VT_I2: {
        SHORT value;
        if (!read(&value, sizeof value)) return FALSE;
        *static_cast<SHORT*>(pvProp) = value;
        return TRUE;
      }
      case VT_UI2: {
        USHORT value;
        if (!read(&value, sizeof value)) return FALSE;
        *static_cast<USHORT*>(pvProp) = value;
        return TRUE;
      }
      default: {
        std::string text;
        if (!read_text(text)) return FALSE;
        *static_cast<CString*>(pvProp) = CString(std::string_view(text));
        return TRUE;
      }
    }
  }
  switch (vtProp) {
    case VT_I2:
      return write(pvProp, sizeof(SHORT));
    case VT_UI2:
      return write(pvProp, sizeof(USHORT));
    default: {
      const CString& text = *static_cast<const CString*>(pvProp);
      const size_t length = static_cast<size_t>(text.GetLength());
      BYTE prefix[7];
      size_t prefix_size;
      if (length < 0xFF) {
        prefix[0] = static_cast<BYTE>(length);
        prefix_size = 1;
      } else if (length < 0xFFFF) {
        prefix[0] = 0xFF;
        write_le<WORD>(prefix + 1, static_cast<WORD>(length));
        prefix_size = 3;
      } else {
        prefix[0] = 0xFF;
        write_le<WORD>(prefix + 1, 0xFFFF);
        write_le<DWORD>(prefix + 3, static_cast<DWORD>(length));
        prefix_size = 7;
      }
      return write(prefix, prefix_size) && write(text.str().data(), length);
    }
  }
}

bool StreamPropExchange::read(void* out, ULONG size) {
  ULONG got = 0;
  HRESULT hr = m_pStream->Read(out, size, &got);
  if (FAILED(hr)) {
    m_hr = hr;
  } else if (got != size) {
    m_hr = STG_E_READFAULT;  // the stream ends early
  }
  return ok();
}

bool StreamPropExchange::read_text(std::string& text) {
  BYTE short_length;
  if (!read(&short_length, 1)) return false;
  DWORD length = short_length;
  if (short_length == 0xFF) {
    WORD word_length;
    if (!read(&word_length, 2)) return false;
    length = word_length;
    if (word_length == 0xFFFF && !read(&length, 4)) return false;
  }
  // Read in pieces, so that a length beyond what the stream holds fails when the stream ends
  // rather than asking for all of that memory first.
  constexpr DWORD kPiece = 64 * 1024;
  text.clear();
  for (DWORD done = 0; done < length;) {
    const DWORD piece = std::min(kPiece, length - done);
    text.resize(done + piece);
    if (!read(text.data() + done, piece)) return false;
    done += piece;
  }
  return true;
}

bool StreamPropExchange::write(const void* data, size_t size) {
  ULONG written = 0;
  HRESULT hr = m_pStream->Write(data, static_cast<ULONG>(size), &written);
  if (FAILED(hr)) {
    m_hr = hr;
  } else if (written != size) {
    m_hr = STG_E_MEDIUMFULL;
  }
  return ok();
}

// ---- Property bag
// --------------------------------------------------------------------------------

// A property the bag does not hold, or holds in a form that does not convert, counts as missing.
BOOL PropertyBagExchange::ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp,
                                       const void* pvDefault) {
  if (!ok()) return FALSE;
  if (!supported(vtProp)) {
    m_hr = E_INVALIDARG;
    return FALSE;
  }
  const probix::OleString name = probix::ansi_to_utf16(pszPropName);
  VARIANT value;
  VariantInit(&value);
  if (!m_bLoading) {
    switch (vtProp) {
      case VT_I2:
        value.vt = VT_I2;
        value.iVal = *static_cast<const SHORT*>(pvProp);
        break;
      case VT_UI2:
        value.vt = VT_I4;
        value.lVal = *static_cast<const USHORT*>(pvProp);
        break;
      default:
        value.vt = VT_BSTR;
        value.bstrVal = static_cast<const CString*>(pvProp)->AllocSysString();
        break;
    }
    HRESULT hr = m_pBag->Write(name.c_str(), &value);
    VariantClear(&value);
    if (FAILED(hr)) m_hr = hr;
    return ok();
  }

  bool found = SUCCEEDED(m_pBag->Read(name.c_str(), &value, m_pErrorLog));
  VARIANT converted;
  VariantInit(&converted);
  const VARTYPE wanted = vtProp == VT_UI2 ? VARTYPE{VT_I4} : vtProp;
  found = found && SUCCEEDED(VariantChangeType(&converted, &value, 0, wanted));
  VariantClear(&value);
  if (found) {
    switch (vtProp) {
      case VT_I2:
        *static_cast<SHORT*>(pvProp) = converted.iVal;
        break;
      case VT_UI2:
        found = converted.lVal >= 0 && converted.lVal <= 0xFFFF;
        if (found) *static_cast<USHORT*>(pvProp) = static_cast<USHORT>(converted.lVal);
        break;
      default:
        *static_cast<CString*>(pvProp) = CString(probix::utf8_from_bstr(converted.bstrVal));
        break;
    }
  }
  VariantClear(&converted);
  if (!found && pvDefault) assign(vtProp, pvProp, pvDefault);
  return TRUE;
}

}  // namespace afx

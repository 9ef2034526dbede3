// The framework's property exchanges: over a stream, over a property bag, and to the defaults.
#pragma once

#include <string>

#include "afxctl.h"

namespace afx {

class ResetPropExchange : public CPropExchange {
 public:
  ResetPropExchange() : CPropExchange(TRUE) {}
  BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp,
                    const void* pvDefault) override;
};

// The stream form: the values one after the other, without names. Every property is read or
// written; defaults play no part, and a stream that ends early is a failure.
class StreamPropExchange : public CPropExchange {
 public:
  StreamPropExchange(IStream* stream, BOOL bLoading) : CPropExchange(bLoading), m_pStream(stream) {}
  BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp,
                    const void* pvDefault) override;

 private:
  bool read(void* out, ULONG size);
  bool read_text(std::string& text);
  bool write(const void* data, size_t size);
  IStream* m_pStream;
};

// Named properties in a container's property bag.
class PropertyBagExchange : public CPropExchange {
 public:
  PropertyBagExchange(IPropertyBag* bag, IErrorLog* log, BOOL bLoading)
      : CPropExchange(bLoading), m_pBag(bag), m_pErrorLog(log) {}
  BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp,
                    const void* pvDefault) override;

 private:
  IPropertyBag* m_pBag;
  IErrorLog* m_pErrorLog;
};

}  // namespace afx

// The framework's exception boundary.
#include "afxcom.h"

#include <cstring>
#include <new>

namespace afx {

namespace {

void fill_exception(EXCEPINFO* excep, const COleDispatchException& error, const char* source) {
  if (!excep) return;
  std::memset(excep, 0, sizeof *excep);
  excep->scode = error.m_scError;
  excep->bstrSource = probix::bstr_from_utf8(source);
  excep->bstrDescription = probix::bstr_from_utf8(error.m_strDescription);
}

}  // namespace

HRESULT current_exception_result(const InvokeContext* invoke) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const MemberNotAvailable&) {
    return DISP_E_MEMBERNOTFOUND;
  } catch (const COleDispatchException& error) {
    if (!invoke) return FAILED(error.m_scError) ? error.m_scError : E_UNEXPECTED;
    fill_exception(invoke->excep, error, invoke->raiser.GetRuntimeClass()->m_lpszClassName);
    return DISP_E_EXCEPTION;
  } catch (...) {
    // Nothing leaves a COM method as an exception, whatever the platform under it raised.
    return E_UNEXPECTED;
  }
}

}  // namespace afx

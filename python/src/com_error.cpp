// probix._client: failures as probix.pywintypes.com_error, filled as pywin32 fills it.
#include "client_internal.h"

#include <cstdint>
#include <string>

#include "probix/hresult_text.h"

namespace probix_python {

PyObject* g_com_error = nullptr;  // probix.pywintypes.com_error

std::string code_text(HRESULT hr) {
  return probix::hresult_text(hr);
}

namespace {

PyObject* signed_code(HRESULT hr) {
  return PyLong_FromLong(static_cast<long>(static_cast<int32_t>(hr)));
}

PyObject* text_or_none(const std::string& text) {
  if (text.empty()) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

// Raises com_error(hresult, strerror, excepinfo, argerror) as pywin32 fills it: excepinfo is
// (wCode, source, description, helpfile, helpcontext, scode) for an automation exception, and
// argerror the argument Invoke named for a type mismatch or a missing parameter.
PyObject* raise_com_error(HRESULT hr, const std::string& strerror, const Error* error) {
  PyObject* excepinfo = nullptr;
  if (error && hr == DISP_E_EXCEPTION) {
    excepinfo =
        Py_BuildValue("(iNNOiN)", 0, text_or_none(error->source), text_or_none(error->description),
                      Py_None, 0, signed_code(error->scode));
  } else {
    excepinfo = Py_NewRef(Py_None);
  }
  PyObject* argerror = nullptr;
  if (error && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)) {
    argerror = PyLong_FromUnsignedLong(error->arg_error);
  } else {
    argerror = Py_NewRef(Py_None);
  }
  PyObject* args =
      Py_BuildValue("(NNNN)", signed_code(hr), text_or_none(strerror), excepinfo, argerror);
  if (args) {
    PyErr_SetObject(g_com_error, args);
    Py_DECREF(args);
  }
  return nullptr;
}

PyObject* raise_call_error(const Error& error, const char* what, const std::string& name) {
  std::string text = std::string(what) + " " + name + ": " + code_text(error.code());
  if (!error.description.empty()) text += ": " + error.description;
  return raise_com_error(error.hr, text, &error);
}

}  // namespace probix_python

// An HRESULT as text, the same wherever it is printed: its code, "0x80040154", and for the
// failures a user meets most, their name and meaning,
// "0x80040154 (REGDB_E_CLASSNOTREG: class not registered)". Header-only and portable: the tools,
// the viewer, the exporter and the platform's activation messages share it.
#pragma once

#include <cstdio>
#include <string>

#include "objbase.h"
#include "olectl.h"
#include "oleauto.h"
#ifndef _WIN32
#include "probix/typelib_interfaces.h"  // the type-library failures; winerror.h has them on Windows
#endif

namespace probix {

// One row of the lookup table: an HRESULT, the symbol it is known by, and a short lower-case
// meaning that is printed after a colon.
struct HresultName {
  HRESULT hr;
  const char* name;
  const char* meaning;
};

// Because it is defined inline, every translation unit that includes this header shares one array.
// hresult_text scans it in order and stops at the first match, so if two rows ever hold the same
// value, the earlier row's name is printed; otherwise row order has no effect.
inline const HresultName kHresultNames[] = {
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "invalid argument"},
    {E_NOINTERFACE, "E_NOINTERFACE", "interface not supported"},
    {E_POINTER, "E_POINTER", "invalid pointer"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "class not available"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "the registry cannot be read"},
    {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB", "the registry cannot be written"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "class not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "CoInitialize has not been called"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "invalid class string"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "module not found"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "error in module"},
    {RPC_E_WRONG_THREAD, "RPC_E_WRONG_THREAD", "object belongs to another thread"},
    {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB", "the type library could not be (un)registered"},
    {SELFREG_E_CLASS, "SELFREG_E_CLASS", "the class could not be (un)registered"},
    {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE", "unknown interface"},
    {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND", "member not found"},
    {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND", "parameter not found"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "type mismatch"},
    {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME", "unknown name"},
    {DISP_E_NONAMEDARGS, "DISP_E_NONAMEDARGS", "no named arguments"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "bad variable type"},
    {DISP_E_EXCEPTION, "DISP_E_EXCEPTION", "exception occurred"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW", "out of present range"},
    {DISP_E_BADINDEX, "DISP_E_BADINDEX", "invalid index"},
    {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT", "invalid number of parameters"},
    {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL", "parameter not optional"},
    {CTL_E_OUTOFMEMORY, "CTL_E_OUTOFMEMORY", "out of memory"},
    {CTL_E_SETNOTSUPPORTED, "CTL_E_SETNOTSUPPORTED", "property is read-only"},
    {CTL_E_SETNOTSUPPORTEDATRUNTIME, "CTL_E_SETNOTSUPPORTEDATRUNTIME",
     "property cannot be set at run time"},
    {CTL_E_GETNOTSUPPORTED, "CTL_E_GETNOTSUPPORTED", "property is write-only"},
    {TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS", "error accessing the registry"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED", "library not registered"},
    {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND", "element not found"},
    {TYPE_E_INVDATAREAD, "TYPE_E_INVDATAREAD", "error reading the type library"},
    {TYPE_E_UNSUPFORMAT, "TYPE_E_UNSUPFORMAT", "type library of an unsupported format"},
    {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY", "type library cannot be loaded"},
    {STG_E_READFAULT, "STG_E_READFAULT", "stream cannot be read"},
    {STG_E_WRITEFAULT, "STG_E_WRITEFAULT", "stream cannot be written"},
    {STG_E_INVALIDHEADER, "STG_E_INVALIDHEADER", "invalid stream header"},
    {STG_E_DOCFILECORRUPT, "STG_E_DOCFILECORRUPT", "stored data is damaged"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND", "file not found"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "ERROR_ACCESS_DENIED", "access denied"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "ERROR_MOD_NOT_FOUND",
     "the module or a library it needs was not found"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "ERROR_PROC_NOT_FOUND",
     "the module does not export the entry point"},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), "ERROR_BAD_EXE_FORMAT",
     "not a module this machine can load"},
};

// The code alone: "0x" and eight upper-case hexadecimal digits.
inline std::string hresult_code(HRESULT hr) {
  // "0x", eight digits and the terminator need 11 bytes, so 16 leaves room to spare.
  char code[16];
  // The cast to unsigned makes a negative failure print as its bit pattern rather than with a
  // minus sign: an HRESULT of -2147221164 prints as 0x80040154, and %08X pads to eight digits, so
  // S_OK prints as 0x00000000.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return code;
}

// The code, followed by the name and meaning in parentheses when the table knows them.
inline std::string hresult_text(HRESULT hr) {
  // The code is built first so that both the known and the unknown case begin with it.
  std::string text = hresult_code(hr);
  // Each call walks the table afresh from its first row; nothing is cached between calls.
  for (const HresultName& known : kHresultNames) {
    // A known code gains its name and meaning in parentheses, with a space before the parenthesis
    // and a colon between name and meaning.
    if (known.hr == hr) return text + " (" + known.name + ": " + known.meaning + ")";
  }
  // Codes the table lacks, S_OK among them, come back as the bare code.
  return text;
}

}  // namespace probix

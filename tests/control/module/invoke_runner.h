// Runs one line of the Invoke case table against a control's IDispatch and prints the answer as
// one line. The same source is compiled into the Linux module tests and, with mingw-w64, into a
// program that drives the Windows build under the real OLE runtime, so that the two builds answer
// the same calls side by side (tests/control/module/invoke/README.md).
//
// A case line is an operation and its arguments, separated by tabs:
//   get NAME [ARG...]     Invoke with DISPATCH_PROPERTYGET: the result's type
//   value NAME [ARG...]   the same, and the result's value (for members whose value the cases set)
//   method NAME [ARG...]  Invoke with DISPATCH_METHOD | DISPATCH_PROPERTYGET, as script hosts call
//   put NAME ARG...       Invoke with DISPATCH_PROPERTYPUT; the last argument is the new value
//   names NAME...         GetIDsOfNames: the DISPIDs
//   typeinfo LCID         GetTypeInfo(0, LCID): the interface's name
// Member names are resolved with GetIDsOfNames; "#n" is DISPID n. An ARG is a conversion-case
// SOURCE (tests/platform/automation/case_runner.h).
#ifndef PROBIX_TESTS_MODULE_INVOKE_RUNNER_H
#define PROBIX_TESTS_MODULE_INVOKE_RUNNER_H

#include <string>
#include <vector>

#include "objbase.h"
#include "oleauto.h"
// The conversion cases' runner reads an argument as it reads a conversion's source.
#include "../../platform/automation/case_runner.h"

namespace invoke_cases {

using conversions::Arena;
using conversions::Text;

inline std::string hresult_text(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80020003u:
      return "DISP_E_MEMBERNOTFOUND";
    case 0x80020006u:
      return "DISP_E_UNKNOWNNAME";
    case 0x80020007u:
      return "DISP_E_NONAMEDARGS";
    case 0x80020009u:
      return "DISP_E_EXCEPTION";
    case 0x8002000Bu:
      return "DISP_E_BADINDEX";
    case 0x8002000Eu:
      return "DISP_E_BADPARAMCOUNT";
    case 0x8002000Fu:
      return "DISP_E_PARAMNOTOPTIONAL";
    case 0x8002801Du:
      return "TYPE_E_LIBNOTREGISTERED";
    default:
      return conversions::hresult_text(hr);
  }
}

inline DISPID dispid_of(IDispatch* object, const std::string& name) {
  if (!name.empty() && name[0] == '#')
    return static_cast<DISPID>(std::strtol(name.c_str() + 1, nullptr, 10));
  Text wide = conversions::decode_text(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return id;
}

inline std::string run_names(IDispatch* object, const std::vector<std::string>& f) {
  std::vector<Text> wide;
  for (size_t i = 1; i < f.size(); ++i) wide.push_back(conversions::decode_text(f[i]));
  std::vector<LPOLESTR> names;
  for (Text& t : wide) names.push_back(t.data());
  std::vector<DISPID> ids(names.size(), 12345);
  HRESULT hr =
      object->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data());
  std::string answer = hresult_text(hr);
  for (DISPID id : ids) answer += " " + std::to_string(id);
  return answer;
}

inline std::string run_typeinfo(IDispatch* object, const std::vector<std::string>& f) {
  if (f.size() != 2) return "bad case";
  LCID lcid = static_cast<LCID>(std::strtoul(f[1].c_str(), nullptr, 0));
  ITypeInfo* info = nullptr;
  HRESULT hr = object->GetTypeInfo(0, lcid, &info);
  std::string answer = hresult_text(hr);
  if (SUCCEEDED(hr) && info) {
    BSTR name = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    if (name) answer += " " + conversions::encode_text(name, SysStringLen(name));
    SysFreeString(name);
    info->Release();
  }
  return answer;
}

inline std::string run_invoke(IDispatch* object, const std::vector<std::string>& f) {
  if (f.size() < 2) return "bad case";
  const std::string& op = f[0];
  WORD flags = op == "put"      ? WORD{DISPATCH_PROPERTYPUT}
               : op == "method" ? WORD{DISPATCH_METHOD | DISPATCH_PROPERTYGET}
                                : WORD{DISPATCH_PROPERTYGET};
  Arena arena;
  // The arguments in reverse order, as DISPPARAMS holds them; a put's value comes first.
  std::vector<VARIANT> args;
  for (size_t i = f.size(); i-- > 2;) {
    VARIANT* v = conversions::build(f[i], arena);
    if (!v) return "bad case";
    args.push_back(*v);
  }
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {args.empty() ? nullptr : args.data(),
                       flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                       static_cast<UINT>(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  VARIANT result = conversions::sentinel();
  EXCEPINFO excep = {};
  UINT arg_error = 12345;
  HRESULT hr =
      object->Invoke(dispid_of(object, f[1]), IID_NULL, 0, flags, &params,
                     flags == DISPATCH_PROPERTYPUT ? nullptr : &result, &excep, &arg_error);
  std::string answer = hresult_text(hr);
  if (hr == DISP_E_EXCEPTION) {
    HRESULT scode = excep.scode;
    if (!scode && excep.pfnDeferredFillIn) {
      excep.pfnDeferredFillIn(&excep);
      scode = excep.scode;
    }
    answer += " scode " + conversions::hresult_text(scode);
  }
  if (FAILED(hr) && arg_error != 12345) answer += " argument " + std::to_string(arg_error);
  if (SUCCEEDED(hr) && flags != DISPATCH_PROPERTYPUT) {
    std::string described = conversions::describe(result);
    answer += " " + (op == "value" ? described : described.substr(0, described.find(' ')));
  }
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  if (SUCCEEDED(hr)) VariantClear(&result);
  return answer;
}

// The answer for one case line.
inline std::string run_case(IDispatch* object, const std::string& line) {
  std::vector<std::string> f = conversions::split_tabs(line);
  if (f[0] == "names") return run_names(object, f);
  if (f[0] == "typeinfo") return run_typeinfo(object, f);
  if (f[0] == "get" || f[0] == "value" || f[0] == "method" || f[0] == "put") {
    return run_invoke(object, f);
  }
  return "bad case";
}

// The output line for a case: the case itself, then its answer.
inline std::string answer_line(IDispatch* object, const std::string& line) {
  return line + "\t=>\t" + run_case(object, line);
}

}  // namespace invoke_cases

#endif

// IDispatch::Invoke on the control with any DISPID, flags and arguments: texts of any byte
// length (odd ones included), numbers, Booleans, errors, null objects, and each of them by
// reference. Whatever is asked, the call answers an HRESULT and leaves the caller's arguments
// as they were.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "member_table.h"
#include "objbase.h"
#include "qxprobix_ctrl.h"

namespace {

using probix::fuzz::Input;

// One argument as the caller owns it: the VARIANT passed, and what a by-reference form points to.
struct Argument {
  VARIANT passed;
  VARIANT target;  // the value behind VT_BYREF | VT_VARIANT, or the scalar behind other forms
  BSTR text = nullptr;
};

BSTR make_text(Input& in) {
  std::string_view bytes = in.bytes(64);
  // Byte lengths are whatever the input says: a BSTR of an odd byte count is legal.
  return SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
}

// Fills `value` with a plain (not by-reference) value of a kind the input picks.
void make_plain(Input& in, VARIANT& value, Argument& arg) {
  VariantInit(&value);
  switch (in.take<std::uint8_t>() % 10) {
    case 0:
      break;  // VT_EMPTY
    case 1:
      value.vt = VT_I2;
      value.iVal = in.take<SHORT>();
      break;
    case 2:
      value.vt = VT_I4;
      value.lVal = in.take<LONG>();
      break;
    case 3:
      value.vt = VT_R8;
      value.dblVal = in.take<double>();
      break;
    case 4:
      value.vt = VT_BSTR;
      arg.text = make_text(in);
      value.bstrVal = arg.text;
      break;
    case 5:
      value.vt = VT_BOOL;
      value.boolVal = in.take<VARIANT_BOOL>();
      break;
    case 6:
      value.vt = VT_ERROR;
      value.scode = in.take<std::uint8_t>() & 1 ? DISP_E_PARAMNOTFOUND : in.take<SCODE>();
      break;
    case 7:
      value.vt = VT_NULL;
      break;
    case 8:
      value.vt = VT_DISPATCH;  // a null object
      break;
    default:
      value.vt = VT_R4;
      value.fltVal = in.take<float>();
      break;
  }
}

void make_argument(Input& in, Argument& arg) {
  VariantInit(&arg.passed);
  VariantInit(&arg.target);
  std::uint8_t form = in.take<std::uint8_t>() % 4;
  if (form <= 1) {
    make_plain(in, arg.passed, arg);
    return;
  }
  make_plain(in, arg.target, arg);
  if (form == 2) {
    arg.passed.vt = VT_BYREF | VT_VARIANT;
    arg.passed.pvarVal = &arg.target;
    return;
  }
  // The scalar itself by reference: VT_BYREF | VT_I2, VT_BSTR ...
  if (arg.target.vt == VT_EMPTY || arg.target.vt == VT_NULL) return;
  arg.passed.vt = VT_BYREF | arg.target.vt;
  arg.passed.byref = &arg.target.llVal;
}

DISPID pick_dispid(Input& in) {
  std::uint8_t pick = in.take<std::uint8_t>();
  if (pick < qxprobix::kMemberCount) return qxprobix::kMembers[pick].dispid;
  switch (pick % 4) {
    case 0:
      return DISPID_ABOUTBOX;
    case 1:
      return DISPID_PROPERTYPUT;
    case 2:
      return 0;
    default:
      return in.take<DISPID>();
  }
}

void one_call(IDispatch* object, Input& in) {
  const DISPID dispid = pick_dispid(in);
  const WORD flags =
      in.take<std::uint8_t>() & 0x10 ? in.take<WORD>() : in.take<std::uint8_t>() & 0xF;
  const UINT count = in.take<std::uint8_t>() % 4;
  std::vector<Argument> args(count);
  std::vector<VARIANT> passed(count);
  for (UINT i = 0; i < count; ++i) {
    make_argument(in, args[i]);
    passed[i] = args[i].passed;
  }
  DISPID named[2] = {DISPID_PROPERTYPUT, in.take<DISPID>()};
  const std::uint8_t shape = in.take<std::uint8_t>();
  DISPPARAMS params{count ? passed.data() : nullptr, named, count, 0};
  params.cNamedArgs = count == 0 ? 0 : (shape & 3) % (count < 2 ? count + 1 : 3);
  if (params.cNamedArgs == 0) params.rgdispidNamedArgs = nullptr;
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT arg_error = 0;
  object->Invoke(dispid, IID_NULL, 0, flags, &params, shape & 4 ? nullptr : &result,
                 shape & 8 ? nullptr : &excep, shape & 16 ? nullptr : &arg_error);
  VariantClear(&result);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  // The arguments are the caller's: still the same kind, and freed by the caller alone.
  for (UINT i = 0; i < count; ++i) {
    if (passed[i].vt != args[i].passed.vt) __builtin_trap();
    SysFreeString(args[i].text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  probix::fuzz::install_fuzz_machine();
  CoInitialize(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // What the simulated machine records of requests would grow without end over a long run.
  static unsigned runs = 0;
  if (++runs % 4096 == 0) probix::fuzz::install_fuzz_machine();
  Input in(data, size);
  CQXProbixCtrl* control = new CQXProbixCtrl;
  IDispatch* object = static_cast<IDispatch*>(control);
  for (int calls = 0; calls < 8 && !in.empty(); ++calls) one_call(object, in);
  control->Release();
  return 0;
}

// IDispatch::Invoke on the control with any DISPID, flags and arguments: texts of any byte
// length (odd ones included), every integer width (I1 to UINT, I8, UI8), reals, Currency, DATE,
// DECIMAL (any scale and sign bytes), Booleans, errors, arrays (a SAFEARRAY the callee must not
// take apart), objects (null, or a caller's IDispatch or IUnknown), each of them by reference,
// and counts the callee must refuse: more named arguments than arguments. Whatever is asked, the
// call answers an HRESULT and leaves the caller's arguments as they were, and an object passed
// is referenced exactly as often after the call as before.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "member_table.h"
#include "objbase.h"
#include "qxprobix_ctrl.h"

namespace {

using probix::fuzz::Input;

// A caller's object: answers DISPID_VALUE with a number, and counts its references.
class Probe final : public IDispatch {
 public:
  explicit Probe(LONG value) : value_(value) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IDispatch) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (references_ == 0) __builtin_trap();  // released more often than referenced
    return --references_;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (dispid != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = value_;
    }
    return S_OK;
  }
  ULONG references() const { return references_; }

 private:
  ULONG references_ = 1;  // the caller's
  LONG value_;
};

// The layout of a one-dimensional SAFEARRAY, built by hand: the callee may only refuse it.
struct Array {
  USHORT dims = 1;
  USHORT features = 0;
  ULONG element_size = sizeof(LONG);
  ULONG locks = 0;
  void* data = nullptr;
  ULONG count = 0;
  LONG lower_bound = 0;
};

// One argument as the caller owns it: the VARIANT passed, and what a by-reference form points to.
struct Argument {
  VARIANT passed;
  VARIANT target;  // the value behind VT_BYREF | VT_VARIANT, or the scalar behind other forms
  BSTR text = nullptr;
  Probe* object = nullptr;
  Array array;
  LONG elements[4] = {};
};

BSTR make_text(Input& in) {
  std::string_view bytes = in.bytes(64);
  // Byte lengths are whatever the input says: a BSTR of an odd byte count is legal.
  return SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
}

// Fills `value` with a plain (not by-reference) value of a kind the input picks.
void make_plain(Input& in, VARIANT& value, Argument& arg) {
  VariantInit(&value);
  switch (in.take<std::uint8_t>() % 24) {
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
    case 9:
      value.vt = VT_R4;
      value.fltVal = in.take<float>();
      break;
    case 10:
      value.vt = VT_CY;  // Currency: a 64-bit count of ten-thousandths
      value.llVal = in.take<LONGLONG>();
      break;
    case 11:
      value.vt = VT_DATE;
      value.date = in.take<double>();
      break;
    case 12:
      // DECIMAL fills the whole VARIANT but its type: scale and sign, then 96 bits of magnitude.
      value.wReserved1 = in.take<WORD>();
      value.wReserved2 = in.take<WORD>();
      value.wReserved3 = in.take<WORD>();
      value.ullVal = in.take<ULONGLONG>();
      value.vt = VT_DECIMAL;
      break;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: {
      static constexpr VARTYPE kIntegers[] = {VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_INT, VT_UINT};
      value.vt = kIntegers[in.take<std::uint8_t>() % 6];
      value.ullVal = in.take<ULONGLONG>();
      break;
    }
    case 19:
      value.vt = in.take<std::uint8_t>() & 1 ? VT_I8 : VT_UI8;
      value.llVal = in.take<LONGLONG>();
      break;
    case 20:
    case 21:
      value.vt = in.take<std::uint8_t>() & 1 ? VT_DISPATCH : VT_UNKNOWN;
      if (!arg.object) arg.object = new Probe(in.take<LONG>());
      value.pdispVal = arg.object;
      break;
    case 22:
      value.vt = VT_UNKNOWN;  // a null object
      break;
    default: {
      static constexpr VARTYPE kElements[] = {VT_I4, VT_I2, VT_BSTR, VT_VARIANT, VT_UI1};
      value.vt = VT_ARRAY | kElements[in.take<std::uint8_t>() % 5];
      arg.array.count = in.take<std::uint8_t>() % 5;
      arg.array.data = arg.array.count ? arg.elements : nullptr;
      arg.array.dims = in.take<std::uint8_t>() % 3;
      value.byref = &arg.array;
      break;
    }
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
  // A DECIMAL by reference points to the whole of it; everything else to the union.
  arg.passed.byref = arg.target.vt == VT_DECIMAL ? static_cast<void*>(&arg.target)
                                                 : static_cast<void*>(&arg.target.llVal);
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
  const UINT count = in.take<std::uint8_t>() % 5;
  std::vector<Argument> args(count);
  std::vector<VARIANT> passed(count);
  for (UINT i = 0; i < count; ++i) {
    make_argument(in, args[i]);
    passed[i] = args[i].passed;
  }
  DISPID named[4] = {DISPID_PROPERTYPUT, in.take<DISPID>(), in.take<DISPID>(), DISPID_VALUE};
  const std::uint8_t shape = in.take<std::uint8_t>();
  DISPPARAMS params{count ? passed.data() : nullptr, named, count, 0};
  // Mostly no more names than arguments; sometimes more, which the callee must refuse.
  params.cNamedArgs = shape & 32 ? (shape & 3) : (shape & 3) % (count + 1);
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
    if (Probe* object = args[i].object) {
      if (object->references() != 1) __builtin_trap();  // kept or released past the call
      delete object;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  probix::fuzz::install_fuzz_machine();
  CoInitialize(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  Input in(data, size);
  CQXProbixCtrl* control = new CQXProbixCtrl;
  IDispatch* object = static_cast<IDispatch*>(control);
  for (int calls = 0; calls < 8 && !in.empty(); ++calls) one_call(object, in);
  control->Release();
  return 0;
}

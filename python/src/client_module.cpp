// probix._client: the extension behind probix.client. Registered automation classes as Python
// objects, the way pywin32's win32com.client (dynamic dispatch) and comtypes present them, through
// the one automation client (probix/dispatch_client.h): every get, put and call below is one of its
// calls, so Python sees exactly what oleauto, the viewer and the exporter see.
//
// The module is built with pybind11 (module, functions, atexit hook); the two object types that sit
// on every attribute access (CDispatch and its bound members) are plain CPython types whose
// tp_getattro goes straight to the member table, so a property get costs one dictionary look-up and
// one Invoke.
//
// Lifetime: every live CDispatch is in one list. At interpreter exit (Python's atexit, which runs
// before the interpreter tears its modules down and long before the platform library's static
// objects go) each is released and emptied, the cached type information is let go, and the main
// thread's apartment is closed; a wrapper collected later finds nothing to release.
#include <Python.h>
#include <datetime.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "hresult_text.h"
#include "machine/machine.h"
#include "objbase.h"
#include "oleauto.h"
#include "probix/activation.h"
#include "probix/com_object.h"
#include "probix/dispatch_client.h"

namespace py = pybind11;

namespace {

using probix::client::Error;
using probix::client::Ref;
using probix::client::Variant;

// ---- Apartments ---------------------------------------------------------------------------------

bool g_shut_down = false;  // set by the atexit hook: no object may be created or called after it

// Each thread that creates an object joins an apartment once, and leaves it when it ends.
struct Apartment {
  bool joined = false;
  void join() {
    if (!joined) joined = SUCCEEDED(CoInitialize(nullptr));
  }
  void leave() {
    if (joined) CoUninitialize();
    joined = false;
  }
  ~Apartment() {
    if (!g_shut_down) leave();
  }
};
thread_local Apartment t_apartment;

// ---- com_error ----------------------------------------------------------------------------------

PyObject* g_com_error = nullptr;  // probix.pywintypes.com_error
PyObject* g_decimal = nullptr;    // decimal.Decimal
PyObject* g_constants = nullptr;  // name -> value of every enumeration read so far

std::string code_text(HRESULT hr) {
  return probix::tools::hresult_text(hr);
}

PyObject* signed_code(HRESULT hr) {
  return PyLong_FromLong(static_cast<long>(static_cast<int32_t>(hr)));
}

PyObject* text_or_none(const std::string& text) {
  if (text.empty()) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Raises com_error(hresult, strerror, excepinfo, argerror) as pywin32 fills it: excepinfo is
// (wCode, source, description, helpfile, helpcontext, scode) for an automation exception, and
// argerror the argument Invoke named for a type mismatch or a missing parameter.
PyObject* raise_com_error(HRESULT hr, const std::string& strerror, const Error* error = nullptr) {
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

// ---- Member tables ------------------------------------------------------------------------------

enum class Kind : unsigned char { kProperty, kIndexed, kMethod, kUnknown };

struct Member {
  DISPID dispid;
  Kind kind;
  std::string name;
};

// What the type information says of one dispatch interface; shared by every object of it and
// kept until exit.
struct Members {
  Ref<ITypeInfo> info;
  std::string interface_name;
  std::vector<Member> list;
  PyObject* by_name = nullptr;  // str -> index into list (case as declared, and as asked)
  PyObject* names = nullptr;    // sorted list of the declared names, for dir()
};

std::map<std::string, std::unique_ptr<Members>> g_tables;  // by interface id
Members g_untyped;                                         // objects without type information
std::map<std::string, Ref<ITypeLib>> g_libraries;          // by library id, once read

std::string utf8(BSTR text) {
  return probix::client::utf8_of(text);
}

std::string guid_string(const GUID& guid) {
  OLECHAR text[40] = {};
  const int n = StringFromGUID2(guid, text, 40);
  std::string out;
  probix::client::assign_utf8(out, text, n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return out;
}

std::string documentation_name(ITypeInfo* info, MEMBERID memid) {
  BSTR name = nullptr;
  std::string out;
  if (SUCCEEDED(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr))) out = utf8(name);
  SysFreeString(name);
  return out;
}

void add_name(Members& table, const std::string& name, std::size_t index) {
  PyObject* key = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  PyObject* value = PyLong_FromSize_t(index);
  if (key && value) {
    PyUnicode_InternInPlace(&key);
    PyDict_SetItem(table.by_name, key, value);
  }
  Py_XDECREF(key);
  Py_XDECREF(value);
}

// Reads every enumeration of `library` into the constants, once per library. Returns a new dict of
// this library's constants (name -> value), or null with an exception set.
PyObject* enumerations(ITypeLib* library);

void note_library(ITypeInfo* info) {
  Ref<ITypeLib> library;
  UINT index = 0;
  if (FAILED(info->GetContainingTypeLib(library.put(), &index))) return;
  PyObject* read = enumerations(library.get());
  if (!read) {
    PyErr_Clear();
    return;
  }
  Py_DECREF(read);
}

Members* members_of(IDispatch* object) {
  Ref<ITypeInfo> info;
  UINT count = 0;
  if (FAILED(object->GetTypeInfoCount(&count)) || count == 0 ||
      FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put())) || !info) {
    return &g_untyped;
  }
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return &g_untyped;
  const std::string key = guid_string(attr->guid);
  auto found = g_tables.find(key);
  if (found != g_tables.end()) {
    info->ReleaseTypeAttr(attr);
    return found->second.get();
  }
  auto table = std::make_unique<Members>();
  table->by_name = PyDict_New();
  table->interface_name = documentation_name(info.get(), MEMBERID_NIL);
  std::map<std::string, std::size_t> seen;
  auto add = [&](const std::string& name, DISPID dispid, Kind kind) {
    if (name.empty()) return;
    auto at = seen.find(name);
    if (at != seen.end()) {
      Member& member = table->list[at->second];
      // A get and a put of one property; a get with parameters makes it indexed.
      if (kind == Kind::kIndexed) member.kind = Kind::kIndexed;
      return;
    }
    seen.emplace(name, table->list.size());
    add_name(*table, name, table->list.size());
    table->list.push_back({dispid, kind, name});
  };
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* var = nullptr;
    if (FAILED(info->GetVarDesc(i, &var))) continue;
    if (!(var->wVarFlags & VARFLAG_FRESTRICTED) && var->varkind == VAR_DISPATCH) {
      add(documentation_name(info.get(), var->memid), var->memid, Kind::kProperty);
    }
    info->ReleaseVarDesc(var);
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) continue;
    if (!(func->wFuncFlags & FUNCFLAG_FRESTRICTED)) {
      Kind kind = Kind::kMethod;
      if (func->invkind == INVOKE_PROPERTYGET) {
        kind = func->cParams > 0 ? Kind::kIndexed : Kind::kProperty;
      } else if (func->invkind != INVOKE_FUNC) {
        kind = func->cParams > 1 ? Kind::kIndexed : Kind::kProperty;  // a put (value last)
      }
      add(documentation_name(info.get(), func->memid), func->memid, kind);
    }
    info->ReleaseFuncDesc(func);
  }
  info->ReleaseTypeAttr(attr);
  PyObject* names = PyDict_Keys(table->by_name);
  if (names) PyList_Sort(names);
  table->names = names;
  note_library(info.get());
  table->info = std::move(info);
  Members* result = table.get();
  g_tables.emplace(key, std::move(table));
  return result;
}

// ---- Objects ------------------------------------------------------------------------------------

struct CDispatchObject {
  PyObject_HEAD IDispatch* object;  // null once released at exit
  Members* members;
  PyObject* name;  // what repr() shows: the ProgID asked for, else the interface's name
};

struct BoundMember {
  PyObject_HEAD CDispatchObject* owner;
  DISPID dispid;
  Kind kind;
  PyObject* name;
};

PyTypeObject* g_dispatch_type = nullptr;
PyTypeObject* g_bound_type = nullptr;

std::unordered_set<CDispatchObject*> g_live;

PyObject* wrap(Ref<IDispatch> object, PyObject* name);

const char* name_of(PyObject* text) {
  const char* out = text ? PyUnicode_AsUTF8(text) : nullptr;
  if (!out) {
    PyErr_Clear();
    return "?";
  }
  return out;
}

bool check_live(CDispatchObject* self) {
  if (self->object) return true;
  raise_com_error(CO_E_NOTINITIALIZED,
                  "the object was released when the interpreter began to exit");
  return false;
}

// ---- Conversions --------------------------------------------------------------------------------

constexpr double kSecondsPerDay = 86400.0;
constexpr long long kMicrosPerDay = 86400LL * 1000000LL;

// Days from 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

const long long kOleEpoch = days_from_civil(1899, 12, 30);  // DATE 0.0

// An automation DATE (days from 1899-12-30; for dates before it the fraction still counts
// forwards into the day) as a naive datetime, to the microsecond.
PyObject* datetime_of(DATE date) {
  if (!std::isfinite(date) || date < -657434.0 || date > 2958466.0) {
    PyErr_SetString(PyExc_ValueError, "automation date out of range");
    return nullptr;
  }
  // To the millisecond: a double holds a date of year 9999 to about 40 microseconds, so finer
  // digits would be noise (pywin32 keeps milliseconds too).
  double whole = std::trunc(date);
  long long micros = std::llround(std::fabs(date - whole) * kSecondsPerDay * 1e3) * 1000;
  long long days = static_cast<long long>(whole);
  if (micros >= kMicrosPerDay) {
    micros -= kMicrosPerDay;
    days += date < 0 ? -1 : 1;
  }
  long long y;
  unsigned m, d;
  civil_from_days(kOleEpoch + days, y, m, d);
  const long long seconds = micros / 1000000;
  return PyDateTime_FromDateAndTime(
      static_cast<int>(y), static_cast<int>(m), static_cast<int>(d),
      static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
      static_cast<int>(seconds % 60), static_cast<int>(micros % 1000000));
}

DATE date_of(PyObject* value) {
  const long long days = days_from_civil(PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value),
                                         PyDateTime_GET_DAY(value)) -
                         kOleEpoch;
  double fraction = 0;
  if (PyDateTime_Check(value)) {
    fraction =
        (PyDateTime_DATE_GET_HOUR(value) * 3600.0 + PyDateTime_DATE_GET_MINUTE(value) * 60.0 +
         PyDateTime_DATE_GET_SECOND(value) + PyDateTime_DATE_GET_MICROSECOND(value) / 1e6) /
        kSecondsPerDay;
  }
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

PyObject* decimal_of(LONGLONG count) {
  PyObject* whole = PyObject_CallFunction(g_decimal, "L", count);
  if (!whole) return nullptr;
  PyObject* result = PyObject_CallMethod(whole, "scaleb", "i", -4);
  Py_DECREF(whole);
  return result;
}

bool currency_of(PyObject* value, CY& out) {
  PyObject* scaled = PyObject_CallMethod(value, "scaleb", "i", 4);
  if (!scaled) return false;
  PyObject* integral = PyObject_CallMethod(scaled, "to_integral_value", nullptr);
  Py_DECREF(scaled);
  if (!integral) return false;
  PyObject* number = PyNumber_Long(integral);  // ValueError for NaN, OverflowError for infinity
  Py_DECREF(integral);
  if (!number) return false;
  int overflow = 0;
  out.int64 = PyLong_AsLongLongAndOverflow(number, &overflow);
  Py_DECREF(number);
  if (overflow) {
    PyErr_SetString(PyExc_OverflowError, "Decimal out of the range of an automation currency");
    return false;
  }
  return !PyErr_Occurred();
}

// A str as a new BSTR: UTF-16, each lone surrogate (a Python str may hold one) as U+FFFD, as the
// platform converts unpaired surrogates. Null when memory runs out.
BSTR bstr_of(PyObject* text) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  UINT units = 0;
  if (kind != PyUnicode_1BYTE_KIND) {
    for (Py_ssize_t i = 0; i < length; ++i) units += PyUnicode_READ(kind, data, i) > 0xFFFF ? 2 : 1;
  } else {
    units = static_cast<UINT>(length);
  }
  BSTR result = SysAllocStringLen(nullptr, units);
  if (!result) return nullptr;
  UINT k = 0;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c > 0xFFFF) {
      result[k++] = static_cast<OLECHAR>(0xD800 + ((c - 0x10000) >> 10));
      result[k++] = static_cast<OLECHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      result[k++] = 0xFFFD;
    } else {
      result[k++] = static_cast<OLECHAR>(c);
    }
  }
  return result;
}

// A BSTR as a str; unpaired surrogates become U+FFFD. A null BSTR is the empty text.
PyObject* str_of(BSTR text) {
  if (!text) return PyUnicode_New(0, 0);
  int order = -1;  // little-endian, as OLECHAR is held here
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text),
                               static_cast<Py_ssize_t>(SysStringLen(text)) * 2, "replace", &order);
}

// A Python value as an automation argument. Raises TypeError (OverflowError for a number out of
// every automation range) for a value that has none, before anything is called.
bool to_variant(PyObject* value, VARIANT& out) {
  VariantClear(&out);
  if (value == Py_None) {
    out.vt = VT_NULL;
  } else if (PyBool_Check(value)) {
    out.vt = VT_BOOL;
    out.boolVal = value == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (PyLong_Check(value)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      if (n >= INT32_MIN && n <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(n);
      } else {
        out.vt = VT_I8;
        out.llVal = n;
      }
    } else if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(value);
      if (PyErr_Occurred()) return false;
      out.vt = VT_UI8;
      out.ullVal = u;
    } else {
      PyErr_SetString(PyExc_OverflowError, "int too small for any automation integer");
      return false;
    }
  } else if (PyFloat_Check(value)) {
    out.vt = VT_R8;
    out.dblVal = PyFloat_AS_DOUBLE(value);
  } else if (PyUnicode_Check(value)) {
    out.bstrVal = bstr_of(value);
    if (!out.bstrVal) {
      PyErr_NoMemory();
      return false;
    }
    out.vt = VT_BSTR;
  } else if (PyObject_TypeCheck(value, g_dispatch_type)) {
    auto* object = reinterpret_cast<CDispatchObject*>(value);
    if (!check_live(object)) return false;
    object->object->AddRef();
    out.vt = VT_DISPATCH;
    out.pdispVal = object->object;
  } else if (PyDateTime_Check(value) || PyDate_Check(value)) {
    if (PyDateTime_Check(value)) {
      PyObject* zone = PyObject_GetAttrString(value, "tzinfo");
      if (!zone) return false;
      const bool aware = zone != Py_None;
      Py_DECREF(zone);
      if (aware) {
        // An aware time as this machine's local time, which is what automation dates mean.
        PyObject* local = PyObject_CallMethod(value, "astimezone", nullptr);
        if (!local) return false;
        PyObject* replace = PyObject_GetAttrString(local, "replace");
        Py_DECREF(local);
        if (!replace) return false;
        PyObject* no_args = PyTuple_New(0);
        PyObject* kwargs = Py_BuildValue("{sO}", "tzinfo", Py_None);
        PyObject* naive = no_args && kwargs ? PyObject_Call(replace, no_args, kwargs) : nullptr;
        Py_XDECREF(no_args);
        Py_XDECREF(kwargs);
        Py_DECREF(replace);
        if (!naive) return false;
        const bool ok = to_variant(naive, out);
        Py_DECREF(naive);
        return ok;
      }
    }
    out.vt = VT_DATE;
    out.date = date_of(value);
  } else if (PyObject_IsInstance(value, g_decimal) == 1) {
    CY amount{};
    if (!currency_of(value, amount)) return false;
    out.vt = VT_CY;
    out.cyVal = amount;
  } else {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_TypeError, "a %s has no automation form (VARIANT)",
                   Py_TYPE(value)->tp_name);
    }
    return false;
  }
  return true;
}

// An automation result as a Python value; consumes nothing (the caller's Variant clears it).
PyObject* from_variant(VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      Py_RETURN_NONE;
    case VT_I2:
      return PyLong_FromLong(value.iVal);
    case VT_I4:
    case VT_INT:
      return PyLong_FromLong(value.lVal);
    case VT_I1:
      return PyLong_FromLong(value.cVal);
    case VT_UI1:
      return PyLong_FromLong(value.bVal);
    case VT_UI2:
      return PyLong_FromLong(value.uiVal);
    case VT_UI4:
    case VT_UINT:
      return PyLong_FromUnsignedLong(value.ulVal);
    case VT_I8:
      return PyLong_FromLongLong(value.llVal);
    case VT_UI8:
      return PyLong_FromUnsignedLongLong(value.ullVal);
    case VT_ERROR:
      return PyLong_FromLong(static_cast<int32_t>(value.scode));
    case VT_BOOL:
      return PyBool_FromLong(value.boolVal != VARIANT_FALSE);
    case VT_R4:
      return PyFloat_FromDouble(value.fltVal);
    case VT_R8:
      return PyFloat_FromDouble(value.dblVal);
    case VT_CY:
      return decimal_of(value.cyVal.int64);
    case VT_DATE:
      return datetime_of(value.date);
    case VT_BSTR:
      return str_of(value.bstrVal);
    case VT_DISPATCH: {
      if (!value.pdispVal) Py_RETURN_NONE;
      return wrap(Ref<IDispatch>::share(value.pdispVal), nullptr);
    }
    case VT_UNKNOWN: {
      if (!value.punkVal) Py_RETURN_NONE;
      Ref<IDispatch> object;
      HRESULT hr = value.punkVal->QueryInterface(IID_IDispatch, object.put_void());
      if (FAILED(hr)) {
        return raise_com_error(hr, "an IUnknown result that is no IDispatch: " + code_text(hr));
      }
      return wrap(std::move(object), nullptr);
    }
    default:
      break;
  }
  if (value.vt & VT_ARRAY) {
    // This platform's VARIANT carries no SAFEARRAY (no object here returns one); on a platform
    // that does, SAFEARRAY results become tuples.
    PyErr_SetString(PyExc_TypeError, "SAFEARRAY results are not carried by this platform");
    return nullptr;
  }
  Variant text;
  if (SUCCEEDED(VariantChangeType(&text.v, &value, 0, VT_BSTR))) return from_variant(text.v);
  PyErr_Format(PyExc_TypeError, "an automation result of VARTYPE %d has no Python form",
               static_cast<int>(value.vt));
  return nullptr;
}

// ---- Calls --------------------------------------------------------------------------------------

// Arguments in DISPPARAMS order (the last first), each converted before anything is called.
struct Arguments {
  std::vector<Variant> values;
  bool convert(PyObject* args, Py_ssize_t first = 0) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    values.resize(static_cast<std::size_t>(n - first));
    for (Py_ssize_t i = first; i < n; ++i) {
      if (!to_variant(PyTuple_GET_ITEM(args, i), values[static_cast<std::size_t>(n - 1 - i)].v)) {
        return false;
      }
    }
    return true;
  }
};

PyObject* invoke(CDispatchObject* self, DISPID dispid, WORD flags, Arguments& args, PyObject* name,
                 const char* what) {
  if (!check_live(self)) return nullptr;
  std::vector<VARIANT> raw(args.values.size());
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = args.values[i].v;  // shallow: Invoke reads
  DISPPARAMS params{raw.empty() ? nullptr : raw.data(), nullptr, static_cast<UINT>(raw.size()), 0};
  Variant result;
  Error error;
  if (FAILED(probix::client::invoke(self->object, dispid, flags, params, &result.v, &error))) {
    return raise_call_error(error, what, name_of(name));
  }
  return from_variant(result.v);
}

PyObject* put(CDispatchObject* self, DISPID dispid, PyObject* value, PyObject* index_args,
              PyObject* name) {
  if (!check_live(self)) return nullptr;
  Variant converted;
  if (!to_variant(value, converted.v)) return nullptr;
  Arguments index;
  if (index_args && !index.convert(index_args)) return nullptr;
  Error error;
  HRESULT hr;
  if (index.values.size() <= 1) {
    hr = probix::client::put(self->object, dispid, converted.v, &error,
                             index.values.empty() ? nullptr : &index.values[0].v);
  } else {
    // More than one index: the value first, then the indices in reverse, as put() lays out one.
    std::vector<VARIANT> raw;
    raw.push_back(converted.v);
    for (const Variant& v : index.values) raw.push_back(v.v);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{raw.data(), &named, static_cast<UINT>(raw.size()), 1};
    hr =
        probix::client::invoke(self->object, dispid, DISPATCH_PROPERTYPUT, params, nullptr, &error);
  }
  if (FAILED(hr)) return raise_call_error(error, "put", name_of(name));
  Py_RETURN_NONE;
}

PyObject* bound(CDispatchObject* owner, DISPID dispid, Kind kind, PyObject* name) {
  BoundMember* self = PyObject_New(BoundMember, g_bound_type);
  if (!self) return nullptr;
  self->owner = reinterpret_cast<CDispatchObject*>(Py_NewRef(owner));
  self->dispid = dispid;
  self->kind = kind;
  self->name = Py_NewRef(name);
  return reinterpret_cast<PyObject*>(self);
}

// A name the type information does not give: asked of the object itself, as win32com's dynamic
// dispatch asks GetIDsOfNames. Returns the member's index in the table when the dispatch id is a
// declared one (the name differs in case), else -1 with `dispid` set; -2 with an exception set.
Py_ssize_t look_up(CDispatchObject* self, PyObject* name, DISPID& dispid) {
  const char* text = PyUnicode_AsUTF8(name);
  if (!text) return -2;
  if (!check_live(self)) return -2;
  const HRESULT hr = probix::client::id_of(self->object, std::string_view(text), dispid);
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND || hr == E_NOTIMPL) {
    PyErr_Format(PyExc_AttributeError, "%s.%s", name_of(self->name), text);
    return -2;
  }
  if (FAILED(hr)) {
    raise_com_error(hr, std::string("name ") + text + ": " + code_text(hr));
    return -2;
  }
  Members& table = *self->members;
  for (std::size_t i = 0; i < table.list.size(); ++i) {
    if (table.list[i].dispid == dispid) {
      if (table.by_name) add_name(table, text, i);
      return static_cast<Py_ssize_t>(i);
    }
  }
  return -1;
}

PyObject* member_value(CDispatchObject* self, const Member& member, PyObject* name) {
  if (member.kind != Kind::kProperty) return bound(self, member.dispid, member.kind, name);
  if (!check_live(self)) return nullptr;
  Variant result;
  Error error;
  if (FAILED(probix::client::get(self->object, member.dispid, result.v, &error))) {
    return raise_call_error(error, "get", member.name);
  }
  return from_variant(result.v);
}

PyObject* dispatch_getattro(PyObject* pyself, PyObject* name) {
  auto* self = reinterpret_cast<CDispatchObject*>(pyself);
  Members& table = *self->members;
  if (table.by_name) {
    PyObject* index = PyDict_GetItemWithError(table.by_name, name);
    if (index) return member_value(self, table.list[PyLong_AsSize_t(index)], name);
    if (PyErr_Occurred()) return nullptr;
  }
  PyObject* own = PyObject_GenericGetAttr(pyself, name);
  if (own || !PyErr_ExceptionMatches(PyExc_AttributeError)) return own;
  PyErr_Clear();
  // Python's own protocol names are never the object's members.
  if (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) > 1 &&
      PyUnicode_READ_CHAR(name, 0) == '_' && PyUnicode_READ_CHAR(name, 1) == '_') {
    PyErr_Format(PyExc_AttributeError, "%s.%U", name_of(self->name), name);
    return nullptr;
  }
  DISPID dispid = DISPID_UNKNOWN;
  const Py_ssize_t at = look_up(self, name, dispid);
  if (at == -2) return nullptr;
  if (at >= 0) return member_value(self, table.list[static_cast<std::size_t>(at)], name);
  // No type information: a get without arguments, and a method when the object wants arguments.
  Variant result;
  Error error;
  const HRESULT hr = probix::client::get(self->object, dispid, result.v, &error);
  if (SUCCEEDED(hr)) return from_variant(result.v);
  if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_MEMBERNOTFOUND) {
    return bound(self, dispid, Kind::kUnknown, name);
  }
  return raise_call_error(error, "get", name_of(name));
}

int dispatch_setattro(PyObject* pyself, PyObject* name, PyObject* value) {
  auto* self = reinterpret_cast<CDispatchObject*>(pyself);
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "members of %s cannot be deleted", name_of(self->name));
    return -1;
  }
  Members& table = *self->members;
  DISPID dispid = DISPID_UNKNOWN;
  PyObject* index = table.by_name ? PyDict_GetItemWithError(table.by_name, name) : nullptr;
  if (index) {
    dispid = table.list[PyLong_AsSize_t(index)].dispid;
  } else {
    if (PyErr_Occurred()) return -1;
    // Convert first: a value with no automation form is refused before any call.
    Variant probe;
    if (!to_variant(value, probe.v)) return -1;
    const Py_ssize_t at = look_up(self, name, dispid);
    if (at == -2) {
      if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "Property '%s.%U' can not be set.", name_of(self->name),
                     name);
      }
      return -1;
    }
  }
  PyObject* done = put(self, dispid, value, nullptr, name);
  if (!done) return -1;
  Py_DECREF(done);
  return 0;
}

void dispatch_dealloc(PyObject* pyself) {
  auto* self = reinterpret_cast<CDispatchObject*>(pyself);
  g_live.erase(self);
  if (IDispatch* object = std::exchange(self->object, nullptr)) object->Release();
  Py_XDECREF(self->name);
  PyTypeObject* type = Py_TYPE(pyself);
  type->tp_free(pyself);
  Py_DECREF(type);
}

PyObject* dispatch_repr(PyObject* pyself) {
  auto* self = reinterpret_cast<CDispatchObject*>(pyself);
  return PyUnicode_FromFormat("<COMObject %U>", self->name);
}

PyObject* dispatch_dir(PyObject* pyself, PyObject*) {
  auto* self = reinterpret_cast<CDispatchObject*>(pyself);
  PyObject* names = self->members->names ? PySequence_List(self->members->names) : PyList_New(0);
  if (!names) return nullptr;
  PyObject* own =
      PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__dir__", "O", pyself);
  if (!own) {
    Py_DECREF(names);
    return nullptr;
  }
  PyObject* iter = PyObject_GetIter(own);
  Py_DECREF(own);
  if (!iter) {
    Py_DECREF(names);
    return nullptr;
  }
  while (PyObject* item = PyIter_Next(iter)) {
    PyList_Append(names, item);
    Py_DECREF(item);
  }
  Py_DECREF(iter);
  return names;
}

// The same object (IUnknown identity) compares equal, as pywin32's PyIDispatch does.
IUnknown* identity(CDispatchObject* self) {
  if (!self->object) return nullptr;
  IUnknown* unknown = nullptr;
  if (FAILED(self->object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
    return self->object;
  }
  unknown->Release();  // only its address is compared
  return unknown;
}

PyObject* dispatch_richcompare(PyObject* a, PyObject* b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, g_dispatch_type)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool same = identity(reinterpret_cast<CDispatchObject*>(a)) ==
                    identity(reinterpret_cast<CDispatchObject*>(b));
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

Py_hash_t dispatch_hash(PyObject* pyself) {
  const auto address =
      reinterpret_cast<std::uintptr_t>(identity(reinterpret_cast<CDispatchObject*>(pyself)));
  const auto hash = static_cast<Py_hash_t>(address >> 4);
  return hash == -1 ? -2 : hash;
}

PyMethodDef kDispatchMethods[] = {
    {"__dir__", dispatch_dir, METH_NOARGS, "The members the type information names."},
    {nullptr, nullptr, 0, nullptr}};

PyObject* wrap(Ref<IDispatch> object, PyObject* name) {
  Members* members = members_of(object.get());
  if (PyErr_Occurred()) return nullptr;
  CDispatchObject* self = PyObject_New(CDispatchObject, g_dispatch_type);
  if (!self) return nullptr;
  self->object = object.detach();
  self->members = members;
  if (name) {
    self->name = Py_NewRef(name);
  } else {
    const std::string& text =
        members->interface_name.empty() ? std::string("IDispatch") : members->interface_name;
    self->name = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  }
  g_live.insert(self);
  return reinterpret_cast<PyObject*>(self);
}

// ---- Bound members: p.Keyboard(0), p.Keyboard[0], p.SuspendSystem() -----------------------------

PyObject* bound_call(PyObject* pyself, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<BoundMember*>(pyself);
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyErr_SetString(PyExc_TypeError, "automation members take positional arguments only");
    return nullptr;
  }
  Arguments converted;
  if (!converted.convert(args)) return nullptr;
  const WORD flags =
      self->kind == Kind::kMethod ? DISPATCH_METHOD : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  return invoke(self->owner, self->dispid, flags, converted, self->name,
                self->kind == Kind::kMethod ? "call" : "get");
}

PyObject* as_tuple(PyObject* key) {
  if (PyTuple_Check(key)) return Py_NewRef(key);
  return PyTuple_Pack(1, key);
}

PyObject* bound_subscript(PyObject* pyself, PyObject* key) {
  auto* self = reinterpret_cast<BoundMember*>(pyself);
  PyObject* args = as_tuple(key);
  if (!args) return nullptr;
  Arguments converted;
  const bool ok = converted.convert(args);
  Py_DECREF(args);
  if (!ok) return nullptr;
  return invoke(self->owner, self->dispid, DISPATCH_PROPERTYGET, converted, self->name, "get");
}

int bound_ass_subscript(PyObject* pyself, PyObject* key, PyObject* value) {
  auto* self = reinterpret_cast<BoundMember*>(pyself);
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "automation members cannot be deleted");
    return -1;
  }
  PyObject* args = as_tuple(key);
  if (!args) return -1;
  PyObject* done = put(self->owner, self->dispid, value, args, self->name);
  Py_DECREF(args);
  if (!done) return -1;
  Py_DECREF(done);
  return 0;
}

void bound_dealloc(PyObject* pyself) {
  auto* self = reinterpret_cast<BoundMember*>(pyself);
  Py_XDECREF(self->owner);
  Py_XDECREF(self->name);
  PyTypeObject* type = Py_TYPE(pyself);
  type->tp_free(pyself);
  Py_DECREF(type);
}

PyObject* bound_repr(PyObject* pyself) {
  auto* self = reinterpret_cast<BoundMember*>(pyself);
  return PyUnicode_FromFormat("<COM member %U of %U>", self->name, self->owner->name);
}

// ---- Type libraries and constants ---------------------------------------------------------------

PyObject* enumerations(ITypeLib* library) {
  PyObject* result = PyDict_New();
  if (!result) return nullptr;
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    TYPEKIND kind;
    if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM) continue;
    Ref<ITypeInfo> info;
    if (FAILED(library->GetTypeInfo(i, info.put()))) continue;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) continue;
    for (UINT k = 0; k < attr->cVars; ++k) {
      VARDESC* var = nullptr;
      if (FAILED(info->GetVarDesc(k, &var))) continue;
      if (var->varkind == VAR_CONST && var->lpvarValue) {
        const std::string name = documentation_name(info.get(), var->memid);
        PyObject* value = from_variant(*var->lpvarValue);
        if (value && !name.empty()) PyDict_SetItemString(result, name.c_str(), value);
        Py_XDECREF(value);
        PyErr_Clear();
      }
      info->ReleaseVarDesc(var);
    }
    info->ReleaseTypeAttr(attr);
  }
  TLIBATTR* attr = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&attr))) {
    const std::string key = guid_string(attr->guid);
    library->ReleaseTLibAttr(attr);
    if (!g_libraries.count(key)) {
      g_libraries.emplace(key, Ref<ITypeLib>::share(library));
      if (PyDict_Update(g_constants, result) < 0) {
        Py_DECREF(result);
        return nullptr;
      }
    }
  }
  return result;
}

void ensure_apartment() {
  t_apartment.join();
}

std::string g_machine_error;
bool g_machine_checked = false;

// PROBIX_MACHINE is checked once, before the first object, as every probix program checks it.
bool check_machine() {
  if (!g_machine_checked) {
    g_machine_checked = true;
    try {
      probix::load_machine_from_environment();
    } catch (const std::exception& e) {
      g_machine_error = e.what();
    }
  }
  if (g_machine_error.empty()) return true;
  raise_com_error(E_INVALIDARG, g_machine_error);
  return false;
}

bool usable() {
  if (g_shut_down) {
    raise_com_error(CO_E_NOTINITIALIZED, "the interpreter is exiting");
    return false;
  }
  if (!check_machine()) return false;
  ensure_apartment();
  return true;
}

// ---- The echo object: the binding's own conversions, both ways, on any type
// ----------------------

// An automation object without type information (as many are) whose Echo(value) answers the value
// it was given, Kind(value) its VARTYPE, and whose Value property keeps what is put into it: the
// conversion tests hand every type through the client to it and back.
class Echo final : public probix::ComObject<Echo, IDispatch, IID_IDispatch> {
 public:
  ~Echo() { VariantClear(&value_); }
  Echo() { VariantInit(&value_); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!names || !ids || count != 1) return E_INVALIDARG;
    static const char16_t* const kNames[] = {u"Echo", u"Kind", u"Value", u"Fail"};
    for (DISPID i = 0; i < 4; ++i) {
      if (std::u16string_view(reinterpret_cast<const char16_t*>(names[0])) == kNames[i]) {
        ids[0] = i + 1;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_error) override {
    if (!params) return E_POINTER;
    switch (id) {
      case 1:
      case 2:
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (!result) return S_OK;
        if (id == 1) return VariantCopy(result, &params->rgvarg[0]);
        result->vt = VT_I2;
        result->iVal = static_cast<SHORT>(params->rgvarg[0].vt);
        return S_OK;
      case 3:
        if (flags & DISPATCH_PROPERTYPUT) {
          if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
          return VariantCopy(&value_, &params->rgvarg[0]);
        }
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        return result ? VariantCopy(result, &value_) : S_OK;
      case 4:  // Fail(number): refuses a number other than 1, as a type mismatch of argument 0
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (params->rgvarg[0].vt != VT_I4 || params->rgvarg[0].lVal != 1) {
          if (arg_error) *arg_error = 0;
          return DISP_E_TYPEMISMATCH;
        }
        if (excep) {
          *excep = {};
          excep->scode = E_ACCESSDENIED;
          excep->pfnDeferredFillIn = &fill_in;
        }
        return DISP_E_EXCEPTION;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  static HRESULT STDAPICALLTYPE fill_in(EXCEPINFO* excep) {
    excep->bstrSource = SysAllocString(reinterpret_cast<const OLECHAR*>(u"probix.Echo"));
    excep->bstrDescription = SysAllocString(reinterpret_cast<const OLECHAR*>(u"refused as asked"));
    return S_OK;
  }
  VARIANT value_;
};

// ---- Module functions ---------------------------------------------------------------------------

py::object create(const std::string& prog_id, py::object name) {
  if (!usable()) throw py::error_already_set();
  Ref<IDispatch> object;
  probix::client::CreateStep step = probix::client::CreateStep::kNone;
  const HRESULT hr = probix::client::create(prog_id, object, &step);
  if (FAILED(hr)) {
    std::string reason = probix::last_activation_error();
    std::string text = "cannot create " + prog_id + ": ";
    if (!reason.empty()) text += reason + ": ";
    text += code_text(hr);
    raise_com_error(hr, text);
    throw py::error_already_set();
  }
  py::str label = name.is_none() ? py::str(prog_id) : py::str(name);
  PyObject* wrapped = wrap(std::move(object), label.ptr());
  if (!wrapped) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped);
}

py::object echo() {
  if (!usable()) throw py::error_already_set();
  PyObject* name = PyUnicode_FromString("probix.Echo");
  PyObject* wrapped = wrap(Ref<IDispatch>::adopt(new Echo), name);
  Py_XDECREF(name);
  if (!wrapped) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped);
}

// A registered library of version major.minor (or a later minor): for the user's locale or the
// neutral one, as comtypes asks, else for whichever locale it is registered under (the control's is
// registered for 0x409 alone).
HRESULT load_registered(const GUID& libid, int major, int minor, Ref<ITypeLib>& library) {
  const WORD maj = static_cast<WORD>(major), min = static_cast<WORD>(minor);
  HRESULT hr = LoadRegTypeLib(libid, maj, min, LOCALE_USER_DEFAULT, library.put());
  if (hr != TYPE_E_LIBNOTREGISTERED) return hr;
  hr = LoadRegTypeLib(libid, maj, min, LOCALE_NEUTRAL, library.put());
  if (hr != TYPE_E_LIBNOTREGISTERED) return hr;
  HKEY versions = nullptr;
  const std::string key = "TypeLib\\" + guid_string(libid);
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &versions) != ERROR_SUCCESS) {
    return hr;
  }
  char version[64];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof version;
    if (RegEnumKeyExA(versions, i, version, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    HKEY locales = nullptr;
    if (RegOpenKeyExA(versions, version, 0, KEY_READ, &locales) != ERROR_SUCCESS) continue;
    char locale[64];
    for (DWORD k = 0;; ++k) {
      DWORD length = sizeof locale;
      if (RegEnumKeyExA(locales, k, locale, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      char* end = nullptr;
      const unsigned long lcid = std::strtoul(locale, &end, 16);
      if (end == locale || *end) continue;  // FLAGS, HELPDIR
      if (SUCCEEDED(LoadRegTypeLib(libid, maj, min, static_cast<LCID>(lcid), library.put()))) {
        RegCloseKey(locales);
        RegCloseKey(versions);
        return S_OK;
      }
    }
    RegCloseKey(locales);
  }
  RegCloseKey(versions);
  return hr;
}

// A type library by path, or by library id and version. Returns (name, libid, constants).
py::tuple load_library(const std::string& where, int major, int minor) {
  if (!usable()) throw py::error_already_set();
  Ref<ITypeLib> library;
  HRESULT hr;
  if (!where.empty() && where[0] == '{') {
    GUID libid{};
    hr = CLSIDFromString(probix::client::ole_text(where).c_str(), &libid);
    if (SUCCEEDED(hr)) hr = load_registered(libid, major, minor, library);
  } else {
    hr = LoadTypeLib(probix::client::ole_text(where).c_str(), library.put());
  }
  if (FAILED(hr)) {
    raise_com_error(hr, "cannot load the type library " + where + ": " + code_text(hr));
    throw py::error_already_set();
  }
  PyObject* constants = enumerations(library.get());
  if (!constants) throw py::error_already_set();
  BSTR name = nullptr;
  std::string library_name;
  if (SUCCEEDED(library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr))) {
    library_name = utf8(name);
  }
  SysFreeString(name);
  std::string libid;
  TLIBATTR* attr = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&attr))) {
    libid = guid_string(attr->guid);
    library->ReleaseTLibAttr(attr);
  }
  return py::make_tuple(library_name, libid, py::reinterpret_steal<py::dict>(constants));
}

std::size_t live_objects() {
  return g_live.size();
}

// The atexit hook: every object still alive is released now, while the control's module and the
// platform are whole; then the type information and the main thread's apartment go.
void shut_down() {
  if (g_shut_down) return;
  g_shut_down = true;
  std::vector<CDispatchObject*> live(g_live.begin(), g_live.end());
  for (CDispatchObject* self : live) {
    if (IDispatch* object = std::exchange(self->object, nullptr)) object->Release();
  }
  for (auto& [key, table] : g_tables) table->info.reset();
  g_libraries.clear();
  t_apartment.leave();
}

}  // namespace

PYBIND11_MODULE(_client, m) {
  m.doc() = "The automation client as Python objects (see probix.client).";
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) throw py::error_already_set();
  g_com_error =
      py::object(py::module_::import("probix.pywintypes").attr("com_error")).release().ptr();
  g_decimal = py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();
  g_constants = PyDict_New();

  static PyType_Slot dispatch_slots[] = {
      {Py_tp_doc,
       const_cast<char*>("An automation object: properties as attributes, methods as calls.")},
      {Py_tp_dealloc, reinterpret_cast<void*>(dispatch_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(dispatch_repr)},
      {Py_tp_getattro, reinterpret_cast<void*>(dispatch_getattro)},
      {Py_tp_setattro, reinterpret_cast<void*>(dispatch_setattro)},
      {Py_tp_richcompare, reinterpret_cast<void*>(dispatch_richcompare)},
      {Py_tp_hash, reinterpret_cast<void*>(dispatch_hash)},
      {Py_tp_methods, kDispatchMethods},
      {0, nullptr}};
  static PyType_Spec dispatch_spec = {"probix.client.CDispatch", sizeof(CDispatchObject), 0,
                                      Py_TPFLAGS_DEFAULT, dispatch_slots};
  g_dispatch_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&dispatch_spec));
  if (!g_dispatch_type) throw py::error_already_set();

  static PyType_Slot bound_slots[] = {
      {Py_tp_doc, const_cast<char*>("A method or an indexed property of an automation object.")},
      {Py_tp_dealloc, reinterpret_cast<void*>(bound_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(bound_repr)},
      {Py_tp_call, reinterpret_cast<void*>(bound_call)},
      {Py_mp_subscript, reinterpret_cast<void*>(bound_subscript)},
      {Py_mp_ass_subscript, reinterpret_cast<void*>(bound_ass_subscript)},
      {0, nullptr}};
  static PyType_Spec bound_spec = {"probix.client.BoundMember", sizeof(BoundMember), 0,
                                   Py_TPFLAGS_DEFAULT, bound_slots};
  g_bound_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&bound_spec));
  if (!g_bound_type) throw py::error_already_set();

  m.add_object("CDispatch", py::handle(reinterpret_cast<PyObject*>(g_dispatch_type)));
  m.add_object("BoundMember", py::handle(reinterpret_cast<PyObject*>(g_bound_type)));
  m.add_object("constants", py::handle(g_constants));
  m.def("create", &create, py::arg("prog_id"), py::arg("name") = py::none());
  m.def("load_library", &load_library, py::arg("where"), py::arg("major") = 1,
        py::arg("minor") = 0);
  m.def("live_objects", &live_objects, "How many objects this module holds.");
  m.def("echo", &echo, "The binding's own test object (no type information).");
  m.def("_shut_down", &shut_down);
  py::module_::import("atexit").attr("register")(m.attr("_shut_down"));
}

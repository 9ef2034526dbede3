// probix._client: Python values as automation arguments (VARIANT) and automation results as Python
// values: numbers, text, dates, currency (decimal.Decimal) and objects.
#include "client_internal.h"

#include <datetime.h>

#include <cmath>
#include <cstdint>

namespace probix_python {

PyObject* g_decimal = nullptr;  // decimal.Decimal

// ---- Conversions --------------------------------------------------------------------------------

// datetime.h keeps its table of the datetime module's functions per translation unit: it is
// imported here, where dates are converted.
bool import_datetime() {
  PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

namespace {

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

}  // namespace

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

}  // namespace probix_python

// probix._client: what crosses between the extension's files (client_module.cpp lists them): the
// state kept until exit, the object types and their slots, and the helpers more than one file
// calls. Private to the extension, which is built with hidden visibility.
#ifndef PROBIX_PYTHON_SRC_CLIENT_INTERNAL_H_
#define PROBIX_PYTHON_SRC_CLIENT_INTERNAL_H_

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "objbase.h"
#include "oleauto.h"
#include "probix/dispatch_client.h"

namespace probix_python {

namespace py = pybind11;

using probix::client::Error;
using probix::client::Ref;
using probix::client::Variant;

// ---- apartment.cpp ------------------------------------------------------------------------------

extern bool g_shut_down;  // set by the atexit hook: no object may be created or called after it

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
extern thread_local Apartment t_apartment;

// Whether an object may be made now (the machine read, the thread's apartment joined); else
// false with com_error set.
bool usable();

// ---- com_error.cpp ------------------------------------------------------------------------------

extern PyObject* g_com_error;  // probix.pywintypes.com_error

std::string code_text(HRESULT hr);

// Raises com_error(hresult, strerror, excepinfo, argerror) as pywin32 fills it: excepinfo is
// (wCode, source, description, helpfile, helpcontext, scode) for an automation exception, and
// argerror the argument Invoke named for a type mismatch or a missing parameter.
PyObject* raise_com_error(HRESULT hr, const std::string& strerror, const Error* error = nullptr);

PyObject* raise_call_error(const Error& error, const char* what, const std::string& name);

// ---- members.cpp --------------------------------------------------------------------------------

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

extern std::map<std::string, std::unique_ptr<Members>> g_tables;  // by interface id
extern std::map<std::string, Ref<ITypeLib>> g_libraries;          // by library id, once read
extern PyObject* g_constants;  // name -> value of every enumeration read so far

void add_name(Members& table, const std::string& name, std::size_t index);
Members* members_of(IDispatch* object);

// A type library by path, or by library id and version. Returns (name, libid, constants).
py::tuple load_library(const std::string& where, int major, int minor);

// ---- conversions.cpp ----------------------------------------------------------------------------

extern PyObject* g_decimal;  // decimal.Decimal

// Imports the datetime module's functions for the conversions; false with an exception set.
bool import_datetime();

// A Python value as an automation argument. Raises TypeError (OverflowError for a number out of
// every automation range) for a value that has none, before anything is called.
bool to_variant(PyObject* value, VARIANT& out);

// An automation result as a Python value; consumes nothing (the caller's Variant clears it).
PyObject* from_variant(VARIANT& value);

// ---- dispatch_object.cpp ------------------------------------------------------------------------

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

extern PyTypeObject* g_dispatch_type;
extern PyTypeObject* g_bound_type;

extern std::unordered_set<CDispatchObject*> g_live;

bool check_live(CDispatchObject* self);
PyObject* wrap(Ref<IDispatch> object, PyObject* name);

// The slots of the two types, which the module definition assembles.
PyObject* dispatch_getattro(PyObject* pyself, PyObject* name);
int dispatch_setattro(PyObject* pyself, PyObject* name, PyObject* value);
void dispatch_dealloc(PyObject* pyself);
PyObject* dispatch_repr(PyObject* pyself);
PyObject* dispatch_richcompare(PyObject* a, PyObject* b, int op);
Py_hash_t dispatch_hash(PyObject* pyself);
extern PyMethodDef kDispatchMethods[];
PyObject* bound_call(PyObject* pyself, PyObject* args, PyObject* kwargs);
PyObject* bound_subscript(PyObject* pyself, PyObject* key);
int bound_ass_subscript(PyObject* pyself, PyObject* key, PyObject* value);
void bound_dealloc(PyObject* pyself);
PyObject* bound_repr(PyObject* pyself);

py::object create(const std::string& prog_id, py::object name);
std::size_t live_objects();

// ---- echo_object.cpp ----------------------------------------------------------------------------

py::object echo();

}  // namespace probix_python

#endif  // PROBIX_PYTHON_SRC_CLIENT_INTERNAL_H_

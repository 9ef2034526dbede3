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
//
// Files: apartment.cpp (apartments, the checks before an object is made), com_error.cpp (failures
// as com_error), members.cpp (type information: member tables, constants), conversions.cpp (Python
// values <-> VARIANT), dispatch_object.cpp (CDispatch and its bound members), echo_object.cpp (the
// test object); client_internal.h declares what crosses between them. This file: the module and
// its atexit hook.
#include "client_internal.h"

#include <utility>
#include <vector>

namespace probix_python {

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

}  // namespace probix_python

// The module definition names the extension's pieces as they are declared.
using namespace probix_python;

PYBIND11_MODULE(_client, m) {
  m.doc() = "The automation client as Python objects (see probix.client).";
  if (!import_datetime()) throw py::error_already_set();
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

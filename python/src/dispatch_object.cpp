// probix._client: the two object types on every attribute access. CDispatch (an automation object:
// properties as attributes, methods as calls) and its bound members (methods and indexed
// properties), each get, put and call one call of the automation client; and create().
#include "client_internal.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "probix/activation.h"

namespace probix_python {

// ---- Objects ------------------------------------------------------------------------------------

PyTypeObject* g_dispatch_type = nullptr;
PyTypeObject* g_bound_type = nullptr;

// Each wrapper is inserted by wrap() and erased by dispatch_dealloc(). The exit hook walks this
// set to release every interface still held, and live_objects() reports its size.
std::unordered_set<CDispatchObject*> g_live;

namespace {

// Gives the UTF-8 text of a name for error messages. A null name, or one that cannot be encoded,
// gives "?" and clears that failure, so the message being built is never replaced by an encoding
// error.
const char* name_of(PyObject* text) {
  const char* out = text ? PyUnicode_AsUTF8(text) : nullptr;
  if (!out) {
    PyErr_Clear();
    return "?";
  }
  return out;
}

}  // namespace

// The interface pointer is null only after the exit hook exchanged it away. Any later get, put or
// call raises com_error with CO_E_NOTINITIALIZED instead of touching a released object.
bool check_live(CDispatchObject* self) {
  if (self->object) return true;
  raise_com_error(CO_E_NOTINITIALIZED,
                  "the object was released when the interpreter began to exit");
  return false;
}

// ---- Calls --------------------------------------------------------------------------------------

namespace {

// Arguments in DISPPARAMS order (the last first), each converted before anything is called.
struct Arguments {
  std::vector<Variant> values;
  // Stores args[first..n) in reverse, as DISPPARAMS expects. For (a, b, c) the result is [c, b,
  // a]. Each slot is a Variant, so values already converted are cleared on destruction even when a
  // later one fails.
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

// Copies the VARIANTs shallowly, so the Variants in args keep ownership and clear them. No named
// arguments are passed. The result is converted while its Variant still holds it, and that Variant
// clears it afterwards.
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

// The value is converted before the index arguments, so a value with no automation form fails
// first. Zero or one index goes through the client's put(); more are laid out here.
PyObject* put(CDispatchObject* self, DISPID dispid, PyObject* value, PyObject* index_args,
              PyObject* name) {
  if (!check_live(self)) return nullptr;
  Variant converted;
  if (!to_variant(value, converted.v)) return nullptr;
  Arguments index;
  if (index_args && !index.convert(index_args)) return nullptr;
  Error error;
  HRESULT hr;
  // For p.X[1, 2] = v, the index values are [2, 1] and raw becomes [v, 2, 1]. The value sits in
  // slot 0 and is named DISPID_PROPERTYPUT, as a property put requires.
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

// The bound member holds strong references to its owner and its name until bound_dealloc(). The
// wrapper therefore stays alive as long as any member taken from it.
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
  // These results mean the object has no such name. They become AttributeError, so hasattr() and
  // getattr() with a default behave as for any Python object.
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
      // Records the spelling as asked. The next access with the same case is found in by_name
      // without asking the object again.
      if (table.by_name) add_name(table, text, i);
      return static_cast<Py_ssize_t>(i);
    }
  }
  return -1;
}

// Methods and indexed properties return a bound member without any call. Plain properties are read
// at once.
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

}  // namespace

// The order is: declared members first, then the type's own attributes such as __dir__, then
// dunder names refused, and only then GetIDsOfNames on the object.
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
  // These failures mean the member wants arguments or is no property. A kUnknown bound member is
  // returned, and calling it tries method and property get together.
  if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_MEMBERNOTFOUND) {
    return bound(self, dispid, Kind::kUnknown, name);
  }
  return raise_call_error(error, "get", name_of(name));
}

// A declared name uses its table dispatch id directly. Any other name is looked up on the object
// after the value has been converted. A missing name reads as a property that cannot be set.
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

// The wrapper leaves g_live before anything is freed, so the exit hook never sees freed memory.
// The pointer is already null after the hook, so nothing is released twice. The type is
// decremented because instances of a heap type hold a reference to it.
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

namespace {

// Returns the declared names followed by object.__dir__() of the wrapper. dir() sorts the combined
// list.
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
  // After the exit hook empties wrappers, every emptied wrapper yields null here, so any two of
  // them compare equal.
  if (!self->object) return nullptr;
  IUnknown* unknown = nullptr;
  if (FAILED(self->object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
    return self->object;
  }
  unknown->Release();  // only its address is compared
  return unknown;
}

}  // namespace

PyObject* dispatch_richcompare(PyObject* a, PyObject* b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, g_dispatch_type)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool same = identity(reinterpret_cast<CDispatchObject*>(a)) ==
                    identity(reinterpret_cast<CDispatchObject*>(b));
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

// Hashes the same identity that equality compares, so equal wrappers hash alike. The low four bits
// of an aligned address carry little, so they are shifted out. CPython reserves -1 as a hash
// error, so it maps to -2.
Py_hash_t dispatch_hash(PyObject* pyself) {
  const auto address =
      reinterpret_cast<std::uintptr_t>(identity(reinterpret_cast<CDispatchObject*>(pyself)));
  const auto hash = static_cast<Py_hash_t>(address >> 4);
  return hash == -1 ? -2 : hash;
}

PyMethodDef kDispatchMethods[] = {
    {"__dir__", dispatch_dir, METH_NOARGS, "The members the type information names."},
    {nullptr, nullptr, 0, nullptr}};

// Takes ownership of the reference through detach(). members_of() reports failure only through a
// pending exception, hence the PyErr_Occurred() check. Without a name, the interface's name, or
// "IDispatch", is used.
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
  // Keyword arguments are refused because automation members take positional arguments only.
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyErr_SetString(PyExc_TypeError, "automation members take positional arguments only");
    return nullptr;
  }
  Arguments converted;
  if (!converted.convert(args)) return nullptr;
  // A declared method is invoked as a method. An indexed property or an unknown member also allows
  // a property get, so p.Keyboard(0) reads an indexed property.
  const WORD flags =
      self->kind == Kind::kMethod ? DISPATCH_METHOD : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  return invoke(self->owner, self->dispid, flags, converted, self->name,
                self->kind == Kind::kMethod ? "call" : "get");
}

namespace {

// Python passes a tuple for a comma key. p.X[0] becomes (0,), and p.X[1, 2] stays (1, 2).
PyObject* as_tuple(PyObject* key) {
  if (PyTuple_Check(key)) return Py_NewRef(key);
  return PyTuple_Pack(1, key);
}

}  // namespace

// Subscripting is only ever a property get, with the key as its arguments.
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

// Assignment through a key is a property put with the key as index arguments, laid out by put().
// Deletion has no automation form.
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
  // Releasing the owner here may free the wrapper itself when this was its last reference.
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

// ---- Module functions ---------------------------------------------------------------------------

py::object create(const std::string& prog_id, py::object name) {
  // usable() sets com_error itself when no object may be made now.
  if (!usable()) throw py::error_already_set();
  Ref<IDispatch> object;
  probix::client::CreateStep step = probix::client::CreateStep::kNone;
  const HRESULT hr = probix::client::create(prog_id, object, &step);
  if (FAILED(hr)) {
    std::string reason = probix::last_activation_error();
    // The message takes the form "cannot create X: <activation reason>: <code text>". The reason
    // part is left out when activation gave none.
    std::string text = "cannot create " + prog_id + ": ";
    if (!reason.empty()) text += reason + ": ";
    text += code_text(hr);
    raise_com_error(hr, text);
    throw py::error_already_set();
  }
  // repr() shows the ProgID unless the caller gave a name.
  py::str label = name.is_none() ? py::str(prog_id) : py::str(name);
  PyObject* wrapped = wrap(std::move(object), label.ptr());
  if (!wrapped) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped);
}

std::size_t live_objects() {
  // The count includes wrappers emptied at exit that Python has not yet collected.
  return g_live.size();
}

}  // namespace probix_python

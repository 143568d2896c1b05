/*
 * Builds Python type objects at run time from a ClassDef and caches them per class.
 * ClassState::type makes the type with make() on first use, then fills in class attributes in a
 * second step. That step is guarded by the calling thread's id, so an attribute maker that asks
 * for its own class gets the half-ready type instead of recursing. type_for_use turns any failure
 * into a printed Python error and an InternalError. The file also keeps the chain of free lists
 * that release_free_lists empties, and a name-to-class registry.
 */
#include "python/class.hpp"

#include <deque>
#include <map>
#include <string>

namespace tk::py {

namespace {

// Texts and tables that a type object points into: they live as long as the
// process, as the interpreter keeps pointers into the type spec it was given.
const char* keep(std::string s) {
  // A deque never moves its elements on push_back, so every pointer handed out earlier stays
  // valid; a vector could relocate them.
  static std::deque<std::string> store;
  store.push_back(std::move(s));
  return store.back().c_str();
}

// Builds CPython's text-signature doc form; with_self adds "$self", so signature "(a, b=None)" for
// method "f" gives "f($self, a, b=None)\n--\n\n" followed by the doc.
std::string method_doc(const MemberDef& m, bool with_self) {
  std::string sig = m.signature ? m.signature : "()";
  // Drops the outer parentheses; a missing signature becomes "()", so inner is empty and the
  // result is "f($self)".
  std::string inner = sig.size() >= 2 ? sig.substr(1, sig.size() - 2) : "";
  std::string out = m.name;
  out += '(';
  if (with_self) {
    out += "$self";
    if (!inner.empty()) out += ", ";
  }
  out += inner;
  out += ")\n--\n\n";
  if (m.doc) out += m.doc;
  return out;
}

// Stands in as tp_new for classes with no Py_tp_new slot, so calling the class raises TypeError
// naming it.
PyObject* no_constructor(PyTypeObject* t, PyObject*, PyObject*) {
  std::string name = "<unknown>";
  if (PyObject* n = PyType_GetName(t)) {
    Py_ssize_t len = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(n, &len)) name.assign(p, size_t(len));
    Py_DECREF(n);
  }
  // Clears any error left by a failed name lookup, so the TypeError set next is the only pending
  // one.
  PyErr_Clear();
  PyErr_SetString(PyExc_TypeError, ("No constructor defined for " + name).c_str());
  return nullptr;
}

// Classes declared neither mappings nor sequences still answer integer
// indexing through their mapping slots.
PyObject* sq_item_via_mapping(PyObject* self, Py_ssize_t i) {
  // Installed only when a Py_mp_subscript slot was given, so f is not null here; an index i is
  // passed on as a Python int key.
  auto f = reinterpret_cast<binaryfunc>(PyType_GetSlot(Py_TYPE(self), Py_mp_subscript));
  PyObject* key = PyLong_FromSsize_t(i);
  if (key == nullptr) return nullptr;
  PyObject* r = f(self, key);
  Py_DECREF(key);
  return r;
}
int sq_ass_item_via_mapping(PyObject* self, Py_ssize_t i, PyObject* v) {
  auto f = reinterpret_cast<objobjargproc>(PyType_GetSlot(Py_TYPE(self), Py_mp_ass_subscript));
  PyObject* key = PyLong_FromSsize_t(i);
  if (key == nullptr) return -1;
  int r = f(self, key, v);
  Py_DECREF(key);
  return r;
}

// Takes the pending Python error, attaches its traceback and wraps it as the cause of a
// RuntimeError; the value reference is handed to the PyError, while the type and traceback
// references are released.
PyError runtime_error_with_cause(std::string msg) {
  PyObject *t, *v, *tb;
  PyErr_Fetch(&t, &v, &tb);
  PyErr_NormalizeException(&t, &v, &tb);
  if (tb != nullptr && v != nullptr) PyException_SetTraceback(v, tb);
  Py_XDECREF(t);
  Py_XDECREF(tb);
  return PyError{PyExc_RuntimeError, std::move(msg), Ref::steal(v)};
}

// The function-local static exists before any load-time register_class call, and std::less<> lets
// find_class look up a string_view without building a string.
std::map<std::string, PyTypeObject* (*)(), std::less<>>& class_registry() {
  static std::map<std::string, PyTypeObject* (*)(), std::less<>> r;
  return r;
}

}  // namespace

PyTypeObject* ClassState::make() {
  // Class doc: "Name(sig)\n--\n\ndoc" for classes with a constructor.
  std::string doc = def_.doc ? def_.doc : "";
  // For name "Point", signature "(x, y)" and doc "A point.", this gives "Point(x, y)\n--\n\nA
  // point.".
  if (def_.text_signature) doc = std::string(def_.name) + def_.text_signature + "\n--\n\n" + doc;
  // tp_doc is a C string, so an embedded nul would silently cut the text.
  if (doc.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "class doc cannot contain nul bytes");
    throw PyErrorSet{};
  }

  // These tables are allocated and never deleted, so whatever the type keeps pointing into
  // outlives this call.
  auto* slots = new std::vector<PyType_Slot>();
  auto* methods = new std::vector<PyMethodDef>();
  auto* getsets = new std::vector<PyGetSetDef>();
  bool has_new = false, has_subscript = false, has_ass_subscript = false;

  if (!doc.empty()) slots->push_back({Py_tp_doc, const_cast<char*>(keep(doc))});
  for (const MemberDef& m : def_.members) {
    switch (m.kind) {
      case MemberKind::Method:
        methods->push_back({m.name, reinterpret_cast<PyCFunction>(m.fn), METH_VARARGS | METH_KEYWORDS,
                            keep(method_doc(m, true))});
        break;
      case MemberKind::StaticMethod:
        methods->push_back({m.name, reinterpret_cast<PyCFunction>(m.fn),
                            METH_VARARGS | METH_KEYWORDS | METH_STATIC, keep(method_doc(m, false))});
        break;
      case MemberKind::Getter:
      case MemberKind::Setter: {
        PyGetSetDef* gs = nullptr;
        // A getter and a setter with the same name share one PyGetSetDef; the order of the members
        // does not matter.
        for (auto& g : *getsets)
          if (std::string_view(g.name) == m.name) gs = &g;
        if (gs == nullptr) {
          getsets->push_back({m.name, nullptr, nullptr, nullptr, nullptr});
          gs = &getsets->back();
        }
        if (m.kind == MemberKind::Getter) {
          gs->get = reinterpret_cast<getter>(m.fn);
          // The getter's doc takes precedence; a setter's doc is used only when no doc has been
          // set yet.
          if (m.doc && *m.doc) gs->doc = m.doc;
        } else {
          gs->set = reinterpret_cast<setter>(m.fn);
          if (gs->doc == nullptr && m.doc && *m.doc) gs->doc = m.doc;
        }
        break;
      }
      case MemberKind::ClassAttr:
        // Class attributes need the finished type and are set later by set_class_attributes.
        break;
      case MemberKind::Slot:
        slots->push_back({m.slot, m.fn});
        has_new |= m.slot == Py_tp_new;
        has_subscript |= m.slot == Py_mp_subscript;
        has_ass_subscript |= m.slot == Py_mp_ass_subscript;
        break;
    }
  }
  if (!methods->empty()) {
    // CPython reads these tables up to an all-null sentinel entry.
    methods->push_back({nullptr, nullptr, 0, nullptr});
    slots->push_back({Py_tp_methods, methods->data()});
  }
  if (!getsets->empty()) {
    getsets->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    slots->push_back({Py_tp_getset, getsets->data()});
  }
  if (has_subscript) slots->push_back({Py_sq_item, reinterpret_cast<void*>(sq_item_via_mapping)});
  if (has_ass_subscript) slots->push_back({Py_sq_ass_item, reinterpret_cast<void*>(sq_ass_item_via_mapping)});
  slots->push_back({Py_tp_base, &PyBaseObject_Type});
  // A class that gave no Py_tp_new slot cannot be instantiated from Python.
  if (!has_new) slots->push_back({Py_tp_new, reinterpret_cast<void*>(no_constructor)});
  slots->push_back({Py_tp_dealloc, reinterpret_cast<void*>(def_.dealloc)});
  slots->push_back({0, nullptr});

  // The "builtins." prefix makes __module__ "builtins". With only Py_TPFLAGS_DEFAULT set, the type
  // has neither the GC flag nor the base-type flag, which is what lets ClassCache recycle its
  // objects.
  auto* spec = new PyType_Spec{keep(std::string("builtins.") + def_.name), def_.basicsize, 0,
                               Py_TPFLAGS_DEFAULT, slots->data()};
  PyObject* t = PyType_FromSpec(spec);
  if (t == nullptr) throw PyErrorSet{};
  return reinterpret_cast<PyTypeObject*>(t);
}

void ClassState::set_class_attributes(PyTypeObject* t) {
  std::vector<std::pair<const char*, Ref>> values;
  for (const MemberDef& m : def_.members) {
    if (m.kind != MemberKind::ClassAttr) continue;
    PyObject* v = nullptr;
    try {
      v = reinterpret_cast<PyObject* (*)()>(m.fn)();
    } catch (...) {
      set_error_from_current_exception();
    }
    if (v == nullptr)
      throw runtime_error_with_cause(std::string("An error occurred while initializing `") + def_.name + "." +
                                     m.name + "`");
    values.emplace_back(m.name, Ref::steal(v));
  }
  // If the attributes were set while the makers ran, the computed values are released instead of
  // being set twice.
  if (attrs_set_) return;
  for (auto& [name, v] : values) {
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(t), name, v.get()) < 0)
      throw runtime_error_with_cause(std::string("An error occurred while initializing `") + def_.name +
                                     ".__dict__`");
  }
  attrs_set_ = true;
}

PyTypeObject* ClassState::type() {
  if (type_ == nullptr) {
    PyTypeObject* t = nullptr;
    try {
      t = make();
    } catch (...) {
      set_error_from_current_exception();
      throw runtime_error_with_cause(std::string("An error occurred while initializing class ") + def_.name);
    }
    // If make() re-entered and stored a type already, that first type is kept and this one is
    // released.
    if (type_ == nullptr)
      type_ = t;  // kept for the life of the process
    else
      Py_DECREF(reinterpret_cast<PyObject*>(t));
  }
  if (attrs_set_) return type_;
  // A class attribute's maker (an enumeration member) asks for its own class.
  if (setting_attrs_ == std::this_thread::get_id()) return type_;
  setting_attrs_ = std::this_thread::get_id();
  try {
    set_class_attributes(type_);
  } catch (...) {
    // The marker is cleared on failure, so a later call tries setting the attributes again.
    setting_attrs_ = {};
    throw;
  }
  setting_attrs_ = {};
  return type_;
}

PyTypeObject* ClassState::type_for_use() {
  // This is the fast path: the type is complete, or this thread is still filling it in.
  if (type_ != nullptr && (attrs_set_ || setting_attrs_ == std::this_thread::get_id())) return type_;
  try {
    return type();
  } catch (const PyError& e) {
    e.restore();
  } catch (...) {
    set_error_from_current_exception();
  }
  PyErr_PrintEx(0);
  throw InternalError(std::string("failed to create type object for ") + def_.name);
}

void class_check_failed(PyObject* o, const char* class_name) {
  type_error("'" + type_qualname(o) + "' object cannot be converted to '" + class_name + "'");
}

namespace {
// Lists join this chain through next_ on their first push, so empty lists are never walked.
FreeList* g_free_lists = nullptr;  // every list that ever kept a block
}  // namespace

void FreeList::link() {
  next_ = g_free_lists;
  g_free_lists = this;
  linked_ = true;
}

void release_free_lists() {
  // Turning the lists off first makes any later dealloc free its block instead of keeping it.
  FreeList::on_ = false;
  for (FreeList* l = g_free_lists; l != nullptr; l = l->next_)
    while (PyObject* o = l->pop()) l->release(o);
}

void already_borrowed() { raise(PyExc_RuntimeError, "Already borrowed"); }
void already_mutably_borrowed() { raise(PyExc_RuntimeError, "Already mutably borrowed"); }

// Registering a name again replaces the earlier entry.
void register_class(const char* name, PyTypeObject* (*type)()) { class_registry()[name] = type; }

PyTypeObject* (*find_class(std::string_view name))() {
  auto& r = class_registry();
  auto it = r.find(name);
  return it == r.end() ? nullptr : it->second;
}

}  // namespace tk::py

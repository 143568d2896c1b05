#pragma once
// Python classes of native records: the class description, the type object
// made on first use, the instance layout with its borrow counter, object
// creation, borrowing and copying.
//
// A class is described once, in `<record>_py.cpp`, with TK_PY_CLASS (see
// python/bind.hpp).  Everything else here is generic.
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/core.hpp"

namespace tk::py {

enum class MemberKind : uint8_t { Method, StaticMethod, Getter, Setter, ClassAttr, Slot };

// One member of a class as the class table describes it.
struct MemberDef {
  MemberKind kind;
  const char* name = nullptr;
  const char* signature = nullptr;  // "(a, b=None)", the receiver not included
  const char* doc = nullptr;
  void* fn = nullptr;
  int slot = 0;  // for MemberKind::Slot: a Py_* slot id
};
using Members = std::vector<MemberDef>;

struct ClassDef {
  const char* name;            // Python class name, same as the record's
  const char* doc;             // class doc text, may be empty
  const char* text_signature;  // constructor parameters "(...)"; nullptr: no constructor
  int basicsize;
  void (*dealloc)(PyObject*);
  Members members;  // in walk order: a later special slot overrides an earlier one
};

// The cached type object of one class.
class ClassState {
 public:
  explicit ClassState(ClassDef def) : def_(std::move(def)) {}
  const char* name() const { return def_.name; }
  // The type object, made on first use.  Throws PyError (RuntimeError "An
  // error occurred while initializing class X", with the cause) on failure.
  PyTypeObject* type();
  // For every use other than module registration: a failure is printed and
  // ends the operation with the internal error.
  PyTypeObject* type_for_use();
  // The type object exists and its class attributes are set.
  bool ready() const { return type_ != nullptr && attrs_set_; }

 private:
  PyTypeObject* make();
  void set_class_attributes(PyTypeObject* t);
  ClassDef def_;
  PyTypeObject* type_ = nullptr;
  bool attrs_set_ = false;
  std::thread::id setting_attrs_{};
};

// Defined for each class by TK_PY_CLASS in its class table.
template <class T>
ClassState& class_state();

// Instance layout: the object header, the record by value, the borrow counter.
// The counter is only read and changed with the GIL held (the binding never
// releases it while a record is borrowed), so the GIL orders every access:
// a plain integer suffices.
template <class T>
struct Instance {
  PyObject ob_base;
  T record;
  uint64_t borrow;
};
inline constexpr uint64_t kExclusive = ~uint64_t(0);

// Released objects of one class kept for reuse: making and releasing the
// object of a record is a large part of a reader's cost per record.  The
// blocks hold no record (it is destroyed first) and no reference; they are
// only touched with the GIL held.  Classes are not base types, so every
// object of a class has exactly its size.  At interpreter exit the lists are
// emptied and turned off (release_free_lists).
struct FreeList {
  static constexpr int kSize = 32;
  // Instances larger than this are not kept.
  static constexpr size_t kMaxBlock = 512;

  // Keeps `o` (refcount 0, record destroyed); false when the list is full
  // or turned off, and the caller frees the block.
  bool push(PyObject* o) {
    if (n_ == kSize || !on_) return false;
    if (!linked_) link();
    items_[n_++] = o;
    return true;
  }
  PyObject* pop() { return n_ > 0 ? items_[--n_] : nullptr; }

  freefunc release = nullptr;  // the class's tp_free

  // Frees every kept block of every list and turns the lists off.
  friend void release_free_lists();

 private:
  static inline bool on_ = true;  // off once the interpreter exits
  void link();
  PyObject* items_[kSize];
  int n_ = 0;
  bool linked_ = false;
  FreeList* next_ = nullptr;
};
void release_free_lists();

// What every object made or released needs, resolved once per class: the
// type object (once its class attributes are set), its tp_alloc and
// tp_free, and the free list.
template <class T>
struct ClassCache {
  static inline PyTypeObject* type = nullptr;
  static inline allocfunc alloc = nullptr;
  // Released objects are kept (see FreeList) for plain classes: small, not
  // collected by the garbage collector, not a base of other classes.
  static inline bool recycled = false;
  static inline FreeList free_list{};
};

template <class T>
[[gnu::noinline]] PyTypeObject* resolve_type() {
  ClassState& s = class_state<T>();
  PyTypeObject* t = s.type_for_use();
  if (s.ready()) {
    using C = ClassCache<T>;
    C::alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
    if (C::alloc == nullptr) C::alloc = PyType_GenericAlloc;
    C::free_list.release = reinterpret_cast<freefunc>(PyType_GetSlot(t, Py_tp_free));
    C::recycled = sizeof(Instance<T>) <= FreeList::kMaxBlock &&
                  (PyType_GetFlags(t) & (Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE)) == 0;
    C::type = t;
  }
  return t;
}

template <class T>
PyTypeObject* type_of() {
  if (PyTypeObject* t = ClassCache<T>::type) [[likely]]
    return t;
  return resolve_type<T>();
}

template <class T>
Instance<T>* instance(PyObject* o) {
  return reinterpret_cast<Instance<T>*>(o);
}

template <class T>
void dealloc(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  instance<T>(o)->record.~T();
  using C = ClassCache<T>;
  if (!(t == C::type && C::recycled && C::free_list.push(o))) {
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(t, Py_tp_free));
    free_fn(o);
  }
  Py_DECREF(reinterpret_cast<PyObject*>(t));
}

// Allocates an object of type `t` and moves `rec` into it.
template <class T>
PyObject* alloc_into(PyTypeObject* t, T&& rec) {
  using C = ClassCache<T>;
  PyObject* o = nullptr;
  if (t == C::type) {
    o = C::free_list.pop();  // empty unless the class is recycled
    if (o != nullptr)
      PyObject_Init(o, t);  // a new reference, and one to the type, as tp_alloc gives
    else
      o = C::alloc(t, 0);
  } else {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
    o = alloc ? alloc(t, 0) : PyType_GenericAlloc(t, 0);
  }
  if (o == nullptr) throw PyErrorSet{};
  auto* inst = instance<T>(o);
  new (&inst->record) T(std::move(rec));
  inst->borrow = 0;
  return o;
}

// A new Python object that owns `rec` (new reference).
template <class T>
PyObject* into_python(T rec) {
  return alloc_into<T>(type_of<T>(), std::move(rec));
}

// Class check: the object's type is the class or a subtype of it.
inline bool has_type(PyObject* o, PyTypeObject* t) {
  return Py_TYPE(o) == t || PyType_IsSubtype(Py_TYPE(o), t);
}
[[noreturn]] void class_check_failed(PyObject* o, const char* class_name);

template <class T>
void check_class(PyObject* o) {
  if (!has_type(o, type_of<T>())) class_check_failed(o, class_state<T>().name());
}

[[noreturn]] void already_borrowed();
[[noreturn]] void already_mutably_borrowed();

// A shared borrow for the duration of one call.
template <class T>
class Shared {
 public:
  explicit Shared(PyObject* o) {
    check_class<T>(o);
    uint64_t& c = instance<T>(o)->borrow;
    if (c == kExclusive) already_mutably_borrowed();
    ++c;
    Py_INCREF(o);
    o_ = o;
  }
  Shared(Shared&& s) noexcept : o_(std::exchange(s.o_, nullptr)) {}
  Shared(const Shared&) = delete;
  ~Shared() {
    if (o_ == nullptr) return;
    --instance<T>(o_)->borrow;
    Py_DECREF(o_);
  }
  const T& get() const { return instance<T>(o_)->record; }
  PyObject* object() const { return o_; }

 private:
  PyObject* o_ = nullptr;
};

// An exclusive borrow for the duration of one call.
template <class T>
class Exclusive {
 public:
  explicit Exclusive(PyObject* o) {
    check_class<T>(o);
    uint64_t& c = instance<T>(o)->borrow;
    if (c != 0) already_borrowed();
    c = kExclusive;
    Py_INCREF(o);
    o_ = o;
  }
  Exclusive(Exclusive&& s) noexcept : o_(std::exchange(s.o_, nullptr)) {}
  Exclusive(const Exclusive&) = delete;
  ~Exclusive() { release(); }
  void release() {
    if (o_ == nullptr) return;
    instance<T>(o_)->borrow = 0;
    Py_DECREF(std::exchange(o_, nullptr));
  }
  T& get() const { return instance<T>(o_)->record; }
  PyObject* object() const { return o_; }

 private:
  PyObject* o_ = nullptr;
};

template <class T>
Shared<T> borrow_from_python(PyObject* o) {
  return Shared<T>(o);
}
template <class T>
Exclusive<T> borrow_mut_from_python(PyObject* o) {
  return Exclusive<T>(o);
}
// A copy of the record; the source is free again when this returns.
template <class T>
T copy_from_python(PyObject* o) {
  Shared<T> s(o);
  return T(s.get());
}

// Load-time registry of classes by name, consulted by the module table.
void register_class(const char* name, PyTypeObject* (*type)());
PyTypeObject* (*find_class(std::string_view name))();

}  // namespace tk::py

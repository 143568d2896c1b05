#pragma once
// Member builders for class tables.  A class table lists members built from
// plain C++ functions; everything Python-specific (argument matching,
// conversion, borrowing, error mapping, reference counting) is deduced here
// from the function's signature:
//
//   a member function `R f(A...) const` or a free `R f(const T&, A...)` as a
//   method takes a shared borrow of the receiver, a non-const one an
//   exclusive borrow; a parameter `const C&` of a record class takes a
//   shared borrow of the argument, `C&` an exclusive one, `C` a copy; plain
//   parameters are converted by python/convert.hpp; `std::optional<X>`
//   parameters may be omitted or None.  A returned `Result<V, E>` raises its
//   error as the member's `Err` says (python/errors.hpp).
//
//   TK_PY_CLASS(tk::TofHit, "TofHit", "doc text",
//     py::constructor<>(),
//     py::getter<&TofHit::paddle_id>("paddle_id", "doc"),
//     py::method<&TofHit::distance>("distance", "(other)", "doc"),
//     py::static_method<&TofHit::from_random>("from_random", "()", "doc"),
//     py::repr<&TofHit::text>());
//
//   TK_PY_FUNCTIONS(io, py::function<&get_runfilename>("get_runfilename", "(run, subrun)", "doc"));
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/class.hpp"
#include "python/convert.hpp"
#include "python/core.hpp"
#include "python/errors.hpp"

namespace tk::py {

// ---------------------------------------------------------------- signatures

struct Signature {
  std::vector<std::string> names;
  size_t required = 0;
};
Signature parse_signature(const char* sig);
// Matches positional and keyword arguments to the names; `out` gets borrowed
// references, nullptr for an omitted optional parameter.
void match_args(const Signature& sig, const char* fname, PyObject* args, PyObject* kwargs, PyObject** out);

// Rewrites a TypeError raised while converting parameter `name` as
// "argument 'name': " + message (cause kept); other errors pass unchanged.
[[noreturn]] void rethrow_with_argument_name(const char* name);

// ------------------------------------------------------- function traits

template <class... A>
struct TypeList {};

template <class F>
struct Fn;
template <class R, class... A>
struct Fn<R (*)(A...)> {
  using Ret = R;
  using Args = TypeList<A...>;
  static constexpr bool member = false;
};
template <class R, class... A>
struct Fn<R (*)(A...) noexcept> : Fn<R (*)(A...)> {};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...)> {
  using Ret = R;
  using Args = TypeList<A...>;
  using Class = C;
  static constexpr bool member = true;
  static constexpr bool is_const = false;
};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...) const> {
  using Ret = R;
  using Args = TypeList<A...>;
  using Class = C;
  static constexpr bool member = true;
  static constexpr bool is_const = true;
};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...) noexcept> : Fn<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...) const noexcept> : Fn<R (C::*)(A...) const> {};

// ----------------------------------------------------------- arguments

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

[[noreturn]] void missing_argument();

// Holds one converted argument for the duration of a call.
template <class P>
struct Arg {
  using T = std::remove_cvref_t<P>;
  static constexpr bool shared = Record<T> && std::is_lvalue_reference_v<P> && std::is_const_v<std::remove_reference_t<P>>;
  static constexpr bool exclusive = Record<T> && std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
  using Holder = std::conditional_t<shared, Shared<T>, std::conditional_t<exclusive, Exclusive<T>, T>>;

  static Holder convert(PyObject* o) {
    if constexpr (!is_optional<T>::value) {
      if (o == nullptr) missing_argument();
    }
    if constexpr (shared)
      return Shared<T>(o);
    else if constexpr (exclusive)
      return Exclusive<T>(o);
    else if constexpr (is_optional<T>::value)
      return Converter<T>::from(o);
    else
      return from_python<T>(o);
  }
  explicit Arg(PyObject* o, const char* name) try : h(convert(o)) {
  } catch (...) {
    rethrow_with_argument_name(name);
  }
  decltype(auto) get() {
    if constexpr (shared || exclusive)
      return h.get();
    else
      return static_cast<T&&>(h);
  }
  Holder h;
};

template <class... P>
struct Args {
  std::tuple<std::optional<Arg<P>>...> slots;

  void convert(PyObject** objs, const Signature& sig) {
    convert_each(objs, sig, std::index_sequence_for<P...>{});
  }
  template <size_t... I>
  void convert_each(PyObject** objs, const Signature& sig, std::index_sequence<I...>) {
    // Left to right, as Python evaluates them.
    (std::get<I>(slots).emplace(objs[I], sig.names[I].c_str()), ...);
  }
  template <class F, class... Pre>
  decltype(auto) call(F&& f, Pre&&... pre) {
    return call_each(std::forward<F>(f), std::index_sequence_for<P...>{}, std::forward<Pre>(pre)...);
  }
  template <class F, size_t... I, class... Pre>
  decltype(auto) call_each(F&& f, std::index_sequence<I...>, Pre&&... pre) {
    return std::invoke(std::forward<F>(f), std::forward<Pre>(pre)..., std::get<I>(slots)->get()...);
  }
};

template <class L>
struct ArgsOf;
template <class... P>
struct ArgsOf<TypeList<P...>> {
  using type = Args<P...>;
  static constexpr size_t size = sizeof...(P);
};

// Splits a free function's first parameter off as the receiver.
template <class L>
struct SplitFirst;
template <class F, class... R>
struct SplitFirst<TypeList<F, R...>> {
  using First = F;
  using Rest = TypeList<R...>;
};
// Member functions without parameters still name this type (both branches
// of the receiver's std::conditional_t are formed).
template <>
struct SplitFirst<TypeList<>> {
  using First = void;
  using Rest = TypeList<>;
};

// --------------------------------------------------------------- results

template <class T>
struct is_expected : std::false_type {};
template <class V, class E>
struct is_expected<std::expected<V, E>> : std::true_type {};

template <Err E, class R>
PyObject* finish(R&& r) {
  using U = std::remove_cvref_t<R>;
  if constexpr (is_expected<U>::value) {
    if (!r) raise_error(E, r.error());
    if constexpr (std::is_void_v<typename U::value_type>) {
      Py_RETURN_NONE;
    } else {
      return finish<E>(std::move(*r));
    }
  } else {
    PyObject* o = to_python(std::forward<R>(r));
    if (o == nullptr) throw PyErrorSet{};
    return o;
  }
}

template <Err E, class F, class... A>
PyObject* invoke_finish(F&& f, A&&... a) {
  using R = std::invoke_result_t<F, A...>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(std::forward<F>(f), std::forward<A>(a)...);
    Py_RETURN_NONE;
  } else {
    return finish<E>(std::invoke(std::forward<F>(f), std::forward<A>(a)...));
  }
}

// Receiver of a method: the class and whether the borrow is shared.
template <auto F>
struct Receiver {
  using Tr = Fn<decltype(F)>;
  static auto pick() {
    if constexpr (Tr::member) {
      return std::type_identity<std::pair<typename Tr::Class, std::bool_constant<Tr::is_const>>>{};
    } else {
      using P = typename SplitFirst<typename Tr::Args>::First;
      return std::type_identity<
          std::pair<std::remove_cvref_t<P>, std::bool_constant<std::is_const_v<std::remove_reference_t<P>>>>>{};
    }
  }
  using Info = typename decltype(pick())::type;
  using Class = typename Info::first_type;
  static constexpr bool shared = Info::second_type::value;
  using Params = std::conditional_t<Tr::member, typename Tr::Args, typename SplitFirst<typename Tr::Args>::Rest>;
  using Borrow = std::conditional_t<shared, Shared<Class>, Exclusive<Class>>;
};

// ------------------------------------------------------------ entry points

template <auto F, Err E>
struct MethodEntry {
  static inline Signature sig;
  static inline const char* name = "";

  static PyObject* call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      using Rc = Receiver<F>;
      using A = ArgsOf<typename Rc::Params>;
      PyObject* objs[A::size + 1] = {};
      match_args(sig, name, args, kwargs, objs);
      typename Rc::Borrow recv(self);
      typename A::type a;
      a.convert(objs, sig);
      return a.call([&](auto&&... xs) { return invoke_finish<E>(F, recv.get(), std::forward<decltype(xs)>(xs)...); });
    });
  }

  static PyObject* call_static(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      using A = ArgsOf<typename Fn<decltype(F)>::Args>;
      PyObject* objs[A::size + 1] = {};
      match_args(sig, name, args, kwargs, objs);
      typename A::type a;
      a.convert(objs, sig);
      return a.call([&](auto&&... xs) { return invoke_finish<E>(F, std::forward<decltype(xs)>(xs)...); });
    });
  }

  template <class T>
  static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      using A = ArgsOf<typename Fn<decltype(F)>::Args>;
      PyObject* objs[A::size + 1] = {};
      match_args(sig, name, args, kwargs, objs);
      typename A::type a;
      a.convert(objs, sig);
      auto unwrap = [](auto&& r) -> T {
        using U = std::remove_cvref_t<decltype(r)>;
        if constexpr (is_expected<U>::value) {
          if (!r) raise_error(E, r.error());
          return T(std::move(*r));
        } else {
          return T(std::forward<decltype(r)>(r));
        }
      };
      T rec = a.call([&](auto&&... xs) { return unwrap(std::invoke(F, std::forward<decltype(xs)>(xs)...)); });
      return alloc_into<T>(type, std::move(rec));
    });
  }
};

template <class T>
T default_record() {
  return T{};
}

// A getter's value: a data member, a const member function or f(const T&).
template <auto F>
struct GetterEntry {
  static PyObject* get(PyObject* self, void*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      if constexpr (std::is_member_object_pointer_v<decltype(F)>) {
        using T = typename MemberOf<decltype(F)>::Class;
        Shared<T> s(self);
        return finish<Err::Value>(s.get().*F);
      } else {
        using Rc = Receiver<F>;
        typename Rc::Borrow s(self);
        return invoke_finish<Err::Value>(F, s.get());
      }
    });
  }
  template <class M>
  struct MemberOf;
  template <class V, class C>
  struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
  };
};

[[noreturn]] void cannot_delete_attribute();

// A setter: a data member, a member function f(V) or a free f(T&, V).  A
// value that does not convert raises TypeError "argument 'value': ..." (or
// the argument name given to `setter`).
template <auto F>
struct SetterEntry {
  static inline const char* name = "";
  static inline const char* arg = "value";
  template <class M>
  struct MemberOf;
  template <class V, class C>
  struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
  };
  static int set(PyObject* self, PyObject* value, void*) {
    return guard<int>(-1, [&]() -> int {
      if (value == nullptr) cannot_delete_attribute();
      if constexpr (std::is_member_object_pointer_v<decltype(F)>) {
        using T = typename MemberOf<decltype(F)>::Class;
        using V = typename MemberOf<decltype(F)>::Value;
        Arg<V> v(value, arg);
        Exclusive<T> recv(self);
        recv.get().*F = std::move(v.get());
      } else {
        using Rc = Receiver<F>;
        using A = ArgsOf<typename Rc::Params>;
        static_assert(A::size == 1, "a setter takes one value");
        PyObject* objs[1] = {value};
        typename A::type a;
        Signature one{{arg}, 1};
        a.convert(objs, one);
        typename Rc::Borrow recv(self);
        using R = decltype(a.call([&](auto&&... xs) { return std::invoke(F, recv.get(), xs...); }));
        if constexpr (is_expected<std::remove_cvref_t<R>>::value) {
          auto r = a.call([&](auto&&... xs) { return std::invoke(F, recv.get(), std::forward<decltype(xs)>(xs)...); });
          if (!r) raise_error(Err::Value, r.error());
        } else {
          a.call([&](auto&&... xs) { return std::invoke(F, recv.get(), std::forward<decltype(xs)>(xs)...); });
        }
      }
      return 0;
    });
  }
};

// ---------------------------------------------------------------- builders

template <auto F, Err E = Err::Value>
MemberDef method(const char* name, const char* sig, const char* doc) {
  MethodEntry<F, E>::sig = parse_signature(sig);
  MethodEntry<F, E>::name = name;
  return {MemberKind::Method, name, sig, doc, reinterpret_cast<void*>(&MethodEntry<F, E>::call)};
}

template <auto F, Err E = Err::Value>
MemberDef static_method(const char* name, const char* sig, const char* doc) {
  MethodEntry<F, E>::sig = parse_signature(sig);
  MethodEntry<F, E>::name = name;
  return {MemberKind::StaticMethod, name, sig, doc, reinterpret_cast<void*>(&MethodEntry<F, E>::call_static)};
}

// A module function: like a static method, registered with TK_PY_FUNCTIONS.
template <auto F, Err E = Err::Value>
MemberDef function(const char* name, const char* sig, const char* doc) {
  return static_method<F, E>(name, sig, doc);
}

template <auto F>
MemberDef getter(const char* name, const char* doc) {
  return {MemberKind::Getter, name, nullptr, doc, reinterpret_cast<void*>(&GetterEntry<F>::get)};
}

template <auto F>
MemberDef setter(const char* name, const char* doc = nullptr, const char* arg = "value") {
  SetterEntry<F>::name = name;
  SetterEntry<F>::arg = arg;
  return {MemberKind::Setter, name, nullptr, doc, reinterpret_cast<void*>(&SetterEntry<F>::set)};
}

// Getter and setter of one data member (`arg`: the value's name in
// conversion errors).
template <auto F>
Members property(const char* name, const char* doc, const char* arg = "value") {
  return {getter<F>(name, doc), setter<F>(name, doc, arg)};
}

// `__new__` from a function building the record (or Result of it) from the
// constructor's parameters; the signature is also the class's text signature.
template <class T, auto F = &default_record<T>, Err E = Err::Value>
MemberDef constructor(const char* sig = "()") {
  MethodEntry<F, E>::sig = parse_signature(sig);
  MethodEntry<F, E>::name = "__new__";
  return {MemberKind::Slot, "__new__", sig, nullptr,
          reinterpret_cast<void*>(&MethodEntry<F, E>::template construct<T>), Py_tp_new};
}

inline MemberDef slot(int id, void* fn) { return {MemberKind::Slot, nullptr, nullptr, nullptr, fn, id}; }

// Subscript access by a fixed set of text keys:
//   py::items<T>({py::item<&get_f, &set_f>("key"), ...})
// `get_f` is a getter as for `getter` (the key reads what it gives);
// `set_f(T&, V)` stores a converted value (conversion errors carry no
// argument name; the record is borrowed exclusively only after the value
// converted).  An unknown key raises KeyError "Key '<key>' not found";
// deleting an item raises NotImplementedError "can't delete item".
struct ItemRow {
  const char* key;
  PyObject* (*get)(PyObject*, void*);
  void (*set)(PyObject*, PyObject*);
};
template <auto F>
struct ItemSetterEntry {
  static void set(PyObject* self, PyObject* value) {
    using Rc = Receiver<F>;
    using A = ArgsOf<typename Rc::Params>;
    static_assert(A::size == 1, "an item setter takes one value");
    using V = std::remove_cvref_t<typename SplitFirst<typename Rc::Params>::First>;
    V v = from_python<V>(value);
    typename Rc::Borrow recv(self);
    using R = decltype(std::invoke(F, recv.get(), std::move(v)));
    if constexpr (is_expected<std::remove_cvref_t<R>>::value) {
      auto r = std::invoke(F, recv.get(), std::move(v));
      if (!r) raise_error(Err::Value, r.error());
    } else {
      std::invoke(F, recv.get(), std::move(v));
    }
  }
};
template <auto G, auto S>
ItemRow item(const char* key) {
  return {key, &GetterEntry<G>::get, &ItemSetterEntry<S>::set};
}
[[noreturn]] void key_not_found(const std::string& key);
[[noreturn]] void cannot_delete_item();
template <class T>
struct ItemTable {
  static inline std::vector<ItemRow> rows;
  static const ItemRow& find(PyObject* key) {
    std::string k = from_python<std::string>(key);
    for (const ItemRow& r : rows)
      if (k == r.key) return r;
    key_not_found(k);
  }
  static PyObject* subscript(PyObject* self, PyObject* key) {
    return guard<PyObject*>(nullptr, [&] { return find(key).get(self, nullptr); });
  }
  static int ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
    return guard<int>(-1, [&] {
      if (value == nullptr) cannot_delete_item();
      find(key).set(self, value);
      return 0;
    });
  }
};
template <class T>
Members items(std::vector<ItemRow> rows) {
  ItemTable<T>::rows = std::move(rows);
  return {slot(Py_mp_subscript, reinterpret_cast<void*>(&ItemTable<T>::subscript)),
          slot(Py_mp_ass_subscript, reinterpret_cast<void*>(&ItemTable<T>::ass_subscript))};
}

// `__repr__` and `__str__` from a text form: a const member function or f(const T&).
template <auto F>
struct ReprEntry {
  static PyObject* call(PyObject* self) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      using Rc = Receiver<F>;
      typename Rc::Borrow s(self);
      std::string text = std::invoke(F, s.get());
      return str(text).release();
    });
  }
};
template <auto F>
Members repr() {
  return {slot(Py_tp_repr, reinterpret_cast<void*>(&ReprEntry<F>::call)),
          slot(Py_tp_str, reinterpret_cast<void*>(&ReprEntry<F>::call))};
}

// Equality (and inequality) by the record's operator==; other operators
// and operands of other classes give NotImplemented.
template <class T>
PyObject* record_richcompare(PyObject* self, PyObject* other, int op) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    try {
      Shared<T> a(self);
      Shared<T> b(other);
      bool eq = a.get() == b.get();
      return PyBool_FromLong((op == Py_EQ) == eq);
    } catch (const PyError&) {
      Py_RETURN_NOTIMPLEMENTED;
    }
  });
}
template <class T>
MemberDef equality() {
  return slot(Py_tp_richcompare, reinterpret_cast<void*>(&record_richcompare<T>));
}

// Number operators.  `binary_operator<F>(Py_nb_add)`: F(const T&, const T&)
// gives the result; `inplace_operator<F>(Py_nb_inplace_add)`: F(T&, const T&)
// changes the left operand (exclusive borrow) and the slot returns it.  An
// operand that is not a T, or that cannot be borrowed, answers
// NotImplemented, so Python tries the reflected or the plain form.
template <auto F>
struct BinaryOpEntry {
  using Tr = Fn<decltype(F)>;
  using T = std::remove_cvref_t<typename SplitFirst<typename Tr::Args>::First>;
  static PyObject* call(PyObject* a, PyObject* b) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      std::optional<Shared<T>> x, y;
      if (!try_borrow(x, a) || !try_borrow(y, b)) Py_RETURN_NOTIMPLEMENTED;
      return invoke_finish<Err::Value>(F, x->get(), y->get());
    });
  }
  static PyObject* call_inplace(PyObject* a, PyObject* b) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      std::optional<Exclusive<T>> x;
      std::optional<Shared<T>> y;
      if (!try_borrow(x, a) || !try_borrow(y, b)) Py_RETURN_NOTIMPLEMENTED;
      std::invoke(F, x->get(), y->get());
      return Py_NewRef(a);
    });
  }
  template <class B>
  static bool try_borrow(std::optional<B>& out, PyObject* o) {
    try {
      out.emplace(o);
      return true;
    } catch (const PyError&) {
      return false;
    } catch (const PyErrorSet&) {
      PyErr_Clear();
      return false;
    }
  }
};
template <auto F>
MemberDef binary_operator(int slot_id) {
  return slot(slot_id, reinterpret_cast<void*>(&BinaryOpEntry<F>::call));
}
template <auto F>
MemberDef inplace_operator(int slot_id) {
  return slot(slot_id, reinterpret_cast<void*>(&BinaryOpEntry<F>::call_inplace));
}

// Iteration for readers: `__iter__` gives the reader itself, `__next__`
// advances it (exclusive borrow, dropped before the record's object is
// made) and ends the iteration when F returns nothing.
template <auto F>
struct IterEntry {
  using Rc = Receiver<F>;
  using T = typename Rc::Class;
  static PyObject* iter(PyObject* self) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      Shared<T> s(self);  // checks the class
      Py_INCREF(self);
      return self;
    });
  }
  static PyObject* next(PyObject* self) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      Exclusive<T> x(self);  // checks the class
      auto r = std::invoke(F, x.get());
      x.release();
      if (!r) return nullptr;  // no error set: the end of iteration
      return finish<Err::Value>(std::move(*r));
    });
  }
};
template <auto F>
Members iterator() {
  return {slot(Py_tp_iter, reinterpret_cast<void*>(&IterEntry<F>::iter)),
          slot(Py_tp_iternext, reinterpret_cast<void*>(&IterEntry<F>::next))};
}

// ------------------------------------------------------------- assembling

inline void append_members(Members&) {}
template <class... R>
void append_members(Members& out, MemberDef m, R&&... rest);
template <class... R>
void append_members(Members& out, const Members& ms, R&&... rest) {
  out.insert(out.end(), ms.begin(), ms.end());
  append_members(out, std::forward<R>(rest)...);
}
template <class... R>
void append_members(Members& out, MemberDef m, R&&... rest) {
  out.push_back(m);
  append_members(out, std::forward<R>(rest)...);
}

template <class T, class... M>
ClassDef make_class_def(const char* name, const char* doc, M&&... members) {
  ClassDef def{name, doc, nullptr, int(sizeof(Instance<T>)), &dealloc<T>, {}};
  append_members(def.members, std::forward<M>(members)...);
  for (const MemberDef& m : def.members)
    if (m.kind == MemberKind::Slot && m.slot == Py_tp_new && m.signature) def.text_signature = m.signature;
  return def;
}

struct ClassRegistration {
  ClassRegistration(const char* name, PyTypeObject* (*type)()) { register_class(name, type); }
};

// Module functions registered by module name at load time.
struct FunctionRegistration {
  FunctionRegistration(const char* module, std::initializer_list<MemberDef> fns);
};
// The function definitions of one module, in registration order of the file.
const MemberDef* find_function(std::string_view module, std::string_view name);

}  // namespace tk::py

#define TK_PY_CAT2(a, b) a##b
#define TK_PY_CAT(a, b) TK_PY_CAT2(a, b)

// Describes the Python class of record T.  NAME is the Python class name.
#define TK_PY_CLASS(T, NAME, DOC, ...)                                                             \
  template <>                                                                                      \
  ::tk::py::ClassState& ::tk::py::class_state<T>() {                                              \
    static ::tk::py::ClassState state(::tk::py::make_class_def<T>(NAME, DOC, ##__VA_ARGS__));     \
    return state;                                                                                  \
  }                                                                                                \
  static const ::tk::py::ClassRegistration TK_PY_CAT(tk_py_class_registration_, __LINE__)(        \
      NAME, [] { return ::tk::py::class_state<T>().type(); })

// Registers module functions: TK_PY_FUNCTIONS(io, py::function<...>(...), ...).
#define TK_PY_FUNCTIONS(MODULE, ...) \
  static const ::tk::py::FunctionRegistration TK_PY_CAT(tk_py_functions_, __LINE__)(#MODULE, {__VA_ARGS__})

/*
 * Bridges native byte storage and numpy. make_array places an ArrayStorage in a small holder
 * object of a lazily created heap type whose buffer protocol exposes those bytes. It then calls
 * numpy.frombuffer on the holder and reshapes when more than one dimension is given, so the
 * array's base owns the storage until numpy drops it. read_buffer and read_buffer_1d work the
 * other way round. Each requests a buffer view, strips any byte-order prefix, checks the item
 * format and size, and copies the bytes out. The holder type and the numpy module are cached in
 * function statics.
 */
#include "python/numpy.hpp"

#include <cstring>
#include <string>

namespace tk::py {

namespace {

// The Python object header comes first so that the casts between PyObject* and Holder* in the
// slots are valid; storage is owned by the holder.
struct Holder {
  PyObject ob_base;
  ArrayStorage* storage;
  Py_ssize_t count;  // items: the view's shape points here
};

// Every request is served from the same writable storage. Format, shape and strides are filled
// only when the flags ask for them and are null otherwise.
int holder_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* h = reinterpret_cast<Holder*>(self);
  ArrayStorage* s = h->storage;
  // Itemised one-dimensional view; numpy reshapes it as needed.
  view->obj = Py_NewRef(self);
  view->buf = s->data;
  view->len = s->bytes;
  view->readonly = 0;
  view->itemsize = s->itemsize;
  view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(s->format) : nullptr;
  view->ndim = 1;
  // Shape points into the holder and strides at the view's own itemsize, so a contiguous
  // one-dimensional layout needs no extra allocation.
  view->shape = (flags & PyBUF_ND) ? &h->count : nullptr;
  // The test is == because PyBUF_STRIDES includes the PyBUF_ND bit, so a partial match must not
  // count.
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &view->itemsize : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

// Nothing is freed per view: the shape lives in the holder, the strides in the view, and the
// storage goes with the holder.
void holder_releasebuffer(PyObject*, Py_buffer*) {}

// Deleting through the virtual destructor lets a VectorStorage free its vector. The type reference
// is dropped last because an instance of a heap type holds one on its type.
void holder_dealloc(PyObject* self) {
  PyTypeObject* t = Py_TYPE(self);
  delete reinterpret_cast<Holder*>(self)->storage;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(t, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(t));
}

// Built on first use and then kept for the process. If PyType_FromSpec fails, check raises and
// type stays null, so a later call tries again.
PyTypeObject* holder_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    static PyType_Slot slots[] = {
        {Py_bf_getbuffer, reinterpret_cast<void*>(holder_getbuffer)},
        {Py_bf_releasebuffer, reinterpret_cast<void*>(holder_releasebuffer)},
        {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc)},
        {Py_tp_doc, const_cast<char*>("Owner of the memory behind a numpy array made by tarvik_core.")},
        {0, nullptr}};
    // The basic size is sizeof(Holder), so each allocation has room for the storage pointer and
    // the count.
    static PyType_Spec spec{"tarvik_core_py.ArrayBuffer", int(sizeof(Holder)), 0, Py_TPFLAGS_DEFAULT, slots};
    type = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec)).release());
  }
  return type;
}

PyObject* numpy_attr(const char* name) {
  static PyObject* numpy = nullptr;
  // numpy is imported once and kept. Each call returns a new reference to the requested attribute.
  if (numpy == nullptr) numpy = check(PyImport_ImportModule("numpy")).release();
  return check(PyObject_GetAttrString(numpy, name)).release();
}

}  // namespace

PyObject* make_array(std::unique_ptr<ArrayStorage> storage, const char* dtype, const std::vector<Py_ssize_t>& shape) {
  static PyObject* frombuffer = numpy_attr("frombuffer");
  PyTypeObject* t = holder_type();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
  PyObject* h = alloc(t, 0);
  if (h == nullptr) throw PyErrorSet{};
  Ref holder = Ref::steal(h);
  auto* hh = reinterpret_cast<Holder*>(h);
  // The item count is bytes divided by itemsize: 40 bytes of 8-byte items give 10. An itemsize of
  // zero gives 0 items instead of a division by zero.
  hh->count = storage->itemsize ? storage->bytes / storage->itemsize : 0;
  // Ownership moves only after the allocation succeeded, so a failed alloc leaves the unique_ptr
  // to free the storage.
  hh->storage = storage.release();
  Ref dt = str(dtype);
  // frombuffer keeps the holder as the array's base, and that reference is what keeps the storage
  // alive.
  Ref arr = check(PyObject_CallFunctionObjArgs(frombuffer, holder.get(), dt.get(), nullptr));
  // A shape with zero or one entry keeps the flat array. Shape {2, 3} over 6 items is reshaped to
  // 2 by 3.
  if (shape.size() > 1) {
    Ref tup = check(PyTuple_New(Py_ssize_t(shape.size())));
    for (size_t i = 0; i < shape.size(); ++i)
      PyTuple_SetItem(tup.get(), Py_ssize_t(i), check(PyLong_FromSsize_t(shape[i])).release());
    arr = check(PyObject_CallMethod(arr.get(), "reshape", "O", tup.get()));
  }
  return arr.release();
}

bool read_buffer(PyObject* o, const char* format, Py_ssize_t itemsize, const char* dtype, std::vector<char>& out,
                 Py_ssize_t& count) {
  // bytes and bytearray are rejected here along with non-buffers, so the caller sends them down
  // its list path; false means no Python error is set.
  if (!PyObject_CheckBuffer(o) || PyBytes_Check(o) || PyByteArray_Check(o)) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(o, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) {
    PyErr_Clear();
    // A buffer that cannot give a C-contiguous view ends as ValueError naming the dtype.
    value_error(std::string("expected a C-contiguous array of ") + dtype);
  }
  // A buffer without a format counts as unsigned bytes. A leading '<', '=' or '@' is dropped, so
  // '<f' matches 'f'.
  std::string fmt = view.format ? view.format : "B";
  if (!fmt.empty() && (fmt[0] == '<' || fmt[0] == '=' || fmt[0] == '@')) fmt.erase(0, 1);
  bool ok = fmt == format && view.itemsize == itemsize;
  if (!ok) {
    PyBuffer_Release(&view);
    type_error(std::string("expected an array of ") + dtype + ", got item format '" + fmt + "'");
  }
  // count is in whole items, not bytes.
  count = view.len / itemsize;
  out.assign(static_cast<char*>(view.buf), static_cast<char*>(view.buf) + view.len);
  PyBuffer_Release(&view);
  return true;
}

void read_buffer_1d(PyObject* o, const char* format, Py_ssize_t itemsize, const char* dtype, std::vector<char>& out,
                    Py_ssize_t& count) {
  const std::string expected = std::string("expected a one-dimensional numpy array of ") + dtype;
  if (!PyObject_CheckBuffer(o) || PyBytes_Check(o) || PyByteArray_Check(o))
    type_error(expected + ", got " + type_qualname(o));
  Py_buffer view;
  if (PyObject_GetBuffer(o, &view, PyBUF_FORMAT | PyBUF_STRIDES) < 0) {
    PyErr_Clear();
    type_error(expected + ", got " + type_qualname(o));
  }
  std::string fmt = view.format ? view.format : "B";
  if (!fmt.empty() && (fmt[0] == '<' || fmt[0] == '=' || fmt[0] == '@')) fmt.erase(0, 1);
  const bool kind_ok = fmt == format && view.itemsize == itemsize && view.ndim == 1;
  // Contiguity is read before any early release of the view.
  const bool contiguous = PyBuffer_IsContiguous(&view, 'C') != 0;
  if (!kind_ok) {
    // ndim is saved first because the message is built after the view is released.
    const int ndim = view.ndim;
    PyBuffer_Release(&view);
    type_error(expected + ", got " + std::to_string(ndim) + "-dimensional items of format '" + fmt + "'");
  }
  if (!contiguous) {
    PyBuffer_Release(&view);
    // A strided one-dimensional array of the right dtype passes the kind check and ends here.
    throw InternalError(std::string("array of ") + dtype + " is not contiguous");
  }
  count = view.len / itemsize;
  out.assign(static_cast<char*>(view.buf), static_cast<char*>(view.buf) + view.len);
  PyBuffer_Release(&view);
}

}  // namespace tk::py

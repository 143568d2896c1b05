/*
 * Hands named float32 columns to Python as an Arrow C Data Interface struct, a "+s" schema with
 * one "f" child per column, and builds a polars DataFrame from them. Each ArrowSchema and
 * ArrowArray owns a heap owner through private_data; its release callback releases any children
 * still held, deletes the owner and nulls release. Every array owner holds a shared_ptr to the
 * same Float32Columns, so the float buffers stay alive as long as any child array does.
 * arrow_c_array wraps the two structs in PyCapsules named "arrow_schema" and "arrow_array", whose
 * destructors release whatever the consumer did not take.
 */
#include "python/arrow.hpp"

#include <utility>

#include "python/bind.hpp"

namespace tk::py {

namespace {

constexpr int64_t kNullable = 2;  // ARROW_FLAG_NULLABLE

// ------------------------------------------------------------------ schema

struct SchemaOwner {
  // The schema's name and children pointers point into these members, so they must live as long as
  // the struct.
  std::string name;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_ptrs;
};

// A released struct has release set to null, so a second call is a no-op.
void release_schema(ArrowSchema* s) {
  if (s == nullptr || s->release == nullptr) return;
  auto* owner = static_cast<SchemaOwner*>(s->private_data);
  // Children not moved out by the consumer are released with their parent.
  for (ArrowSchema& c : owner->children)
    if (c.release != nullptr) c.release(&c);
  delete owner;
  s->release = nullptr;
}

// format must be a string literal or otherwise outlive the schema, since only the pointer is
// stored.
void fill_schema(ArrowSchema* s, const char* format, SchemaOwner* owner, int64_t flags) {
  s->format = format;
  s->name = owner->name.c_str();
  s->metadata = nullptr;
  s->flags = flags;
  s->n_children = static_cast<int64_t>(owner->children.size());
  s->children = owner->children.empty() ? nullptr : owner->child_ptrs.data();
  s->dictionary = nullptr;
  s->release = &release_schema;
  s->private_data = owner;
}

// ------------------------------------------------------------------- array

struct ArrayOwner {
  // Each child shares this pointer, so a consumer that keeps one column after releasing the parent
  // still has its data.
  std::shared_ptr<const Float32Columns> data;  // keeps the float storage alive
  // Buffer 0 is the validity bitmap and is always null here; a child's buffer 1 is the float data.
  std::vector<const void*> buffers;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_ptrs;
};

void release_array(ArrowArray* a) {
  if (a == nullptr || a->release == nullptr) return;
  auto* owner = static_cast<ArrayOwner*>(a->private_data);
  for (ArrowArray& c : owner->children)
    if (c.release != nullptr) c.release(&c);
  delete owner;
  a->release = nullptr;
}

void fill_array(ArrowArray* a, int64_t length, ArrayOwner* owner) {
  a->length = length;
  a->null_count = 0;
  a->offset = 0;
  a->n_buffers = static_cast<int64_t>(owner->buffers.size());
  a->n_children = static_cast<int64_t>(owner->children.size());
  a->buffers = owner->buffers.data();
  a->children = owner->children.empty() ? nullptr : owner->child_ptrs.data();
  a->dictionary = nullptr;
  a->release = &release_array;
  a->private_data = owner;
}

// A valid address for the data buffer of an empty column.
alignas(64) const float kNoData[1] = {0.0f};

// --------------------------------------------------------- PyCapsule side

void schema_capsule_destructor(PyObject* capsule) {
  // A consumer that moved the struct out leaves release null, so only the heap struct is freed
  // here.
  auto* s = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
  if (s == nullptr) {
    // A capsule destructor cannot raise, so a name mismatch's error is dropped.
    PyErr_Clear();
    return;
  }
  if (s->release != nullptr) s->release(s);
  delete s;
}

void array_capsule_destructor(PyObject* capsule) {
  auto* a = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, "arrow_array"));
  if (a == nullptr) {
    PyErr_Clear();
    return;
  }
  if (a->release != nullptr) a->release(a);
  delete a;
}

}  // namespace

// Columns without a matching entry in names get an empty name.
void export_schema(const Float32Columns& cols, ArrowSchema* out) {
  auto* owner = new SchemaOwner();
  const size_t n = cols.columns.size();
  owner->children.resize(n);
  owner->child_ptrs.resize(n);
  for (size_t i = 0; i < n; ++i) {
    auto* child = new SchemaOwner();
    child->name = i < cols.names.size() ? cols.names[i] : std::string();
    fill_schema(&owner->children[i], "f", child, 0);
    owner->child_ptrs[i] = &owner->children[i];
  }
  fill_schema(out, "+s", owner, 0);
}

void export_array(std::shared_ptr<const Float32Columns> cols, ArrowArray* out) {
  // The parent's length is the first column's size; each child carries its own size.
  int64_t rows = cols->columns.empty() ? 0 : static_cast<int64_t>(cols->columns.front().size());
  auto* owner = new ArrayOwner();
  owner->data = cols;
  owner->buffers = {nullptr};  // no validity bitmap: no nulls
  const size_t n = cols->columns.size();
  owner->children.resize(n);
  owner->child_ptrs.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const FloatColumn& col = cols->columns[i];
    auto* child = new ArrayOwner();
    child->data = cols;
    // An empty column gets kNoData instead of a possibly null vector pointer.
    child->buffers = {nullptr, col.empty() ? static_cast<const void*>(kNoData) : col.data()};
    fill_array(&owner->children[i], static_cast<int64_t>(col.size()), child);
    owner->child_ptrs[i] = &owner->children[i];
  }
  fill_array(out, rows, owner);
}

// The object handed to polars: it answers the Arrow PyCapsule protocol.
struct ArrowFloatTable {
  std::shared_ptr<const Float32Columns> data;
};

namespace {

// (schema capsule, array capsule); a requested schema is not acted on, the
// columns are float32 whatever is asked.
Ref arrow_c_array(const ArrowFloatTable& t, std::optional<Ref> /*requested_schema*/) {
  // On capsule failure the struct is released by hand and freed, since no destructor will run for
  // it.
  auto* schema = new ArrowSchema{};
  export_schema(*t.data, schema);
  Ref sc = Ref::steal(PyCapsule_New(schema, "arrow_schema", &schema_capsule_destructor));
  if (!sc) {
    schema->release(schema);
    delete schema;
    throw PyErrorSet{};
  }
  auto* array = new ArrowArray{};
  export_array(t.data, array);
  Ref ac = Ref::steal(PyCapsule_New(array, "arrow_array", &array_capsule_destructor));
  if (!ac) {
    array->release(array);
    delete array;
    throw PyErrorSet{};
  }
  // PyTuple_Pack takes its own references; sc and ac drop theirs when the function returns.
  return check(PyTuple_Pack(2, sc.get(), ac.get()));
}

}  // namespace

// The columns are moved into shared storage once; polars.DataFrame is called with the table object
// as its only argument.
Ref polars_dataframe(Float32Columns cols) {
  Ref frame_class = import_attr("polars", "DataFrame");
  Ref table = check(into_python(ArrowFloatTable{std::make_shared<const Float32Columns>(std::move(cols))}));
  return check(PyObject_CallFunctionObjArgs(frame_class.get(), table.get(), nullptr));
}

}  // namespace tk::py

// Only __arrow_c_array__ is offered: no constructor and no field access from Python.
TK_PY_CLASS(tk::py::ArrowFloatTable, "ArrowFloatTable",
            "Named float32 columns offered through the Arrow PyCapsule protocol.",
            tk::py::method<&tk::py::arrow_c_array>("__arrow_c_array__", "(requested_schema=None)", ""));

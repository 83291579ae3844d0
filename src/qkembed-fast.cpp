// The fast path: see qkembed-fast.h. It keeps objects of the main interpreter
// only (name objects, weak references to modules, the last value a name was
// found under in a dictionary) in one bounded table, which qk_fast_forget
// empties when that interpreter ends; every other interpreter takes the
// general path for names and modules.
#include "qkembed-fast.h"
#include "qkversions.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if QK_PY3
#define QKText_FromStringAndSize(s, n) PyUnicode_FromStringAndSize((s), (n))
#define QK_TEXT_INTERNED(o) PyUnicode_CHECK_INTERNED(o)
#define QKText_InternInPlace(p) PyUnicode_InternInPlace(p)
#define QKDict_Get(dict, key) PyDict_GetItemWithError((dict), (key))
#else
#define QKText_FromStringAndSize(s, n) PyString_FromStringAndSize((s), (n))
#define QK_TEXT_INTERNED(o) PyString_CHECK_INTERNED(o)
#define QKText_InternInPlace(p) PyString_InternInPlace(p)
#define QKDict_Get(dict, key) PyDict_GetItem((dict), (key))
#endif

// A dictionary read is remembered only behind an exact guard: the dictionary's
// version tag (3.8 to 3.11: it changes with every change of that dictionary
// and is never reused), or a dictionary watcher (3.12 on) that counts every
// change of the dictionaries it watches. 2.7 remembers none.
#if PY_VERSION_HEX >= 0x030C0000
#define QK_DICT_WATCH 1
#elif PY_VERSION_HEX >= 0x03080000
#define QK_DICT_VERSION 1
#endif

// For the few small steps of every call: inlined, whatever the compiler's
// estimate of their size.
#define QK_INLINE inline __attribute__((always_inline))

namespace {

// Whether the fast path may run at all (QKEMBED_GENERAL_PATH unset), read
// once when the library is loaded: a plain load at every test.
bool general_path_asked()
{
    const char *general = getenv("QKEMBED_GENERAL_PATH");
    return general && *general && strcmp(general, "0") != 0;
}
const bool on = !general_path_asked();

inline bool enabled()
{
    return on;
}

// Kept objects belong to the main interpreter: another one (PEP 684 gives
// threads interpreters of their own) must not see them. The main interpreter
// is found once and forgotten with it (qk_fast_forget).
PyInterpreterState *main_interpreter = nullptr;

bool in_main_interpreter()
{
    if (!main_interpreter)
        main_interpreter = qk_main_interpreter();
#if PY_VERSION_HEX >= 0x03090000
    return PyInterpreterState_Get() == main_interpreter;
#elif PY_VERSION_HEX >= 0x03080000
    return _PyInterpreterState_Get() == main_interpreter;
#else
    return PyThreadState_GET()->interp == main_interpreter;
#endif
}

// One kept name: the text (its content is the key), its object, the module
// last found whole under that name, and the last dictionary read of it.
constexpr size_t max_name = 47;
struct Slot {
    PyObject *name;   // new reference; NULL: the slot is free
    PyObject *module; // weak reference to the module, or NULL
    // dict[name] was `value` (borrowed: the dictionary holds it) when the
    // dictionary's guard read `guard`; dict is NULL when nothing is known.
    PyObject *dict;
    PyObject *value;
    uint64_t guard;
    bool plain; // no "__" prefix: no attribute of the module type itself
    unsigned char length;
    char text[max_name + 1];
};
// Direct-mapped by the text's hash: a new text evicts what shares its slot, so
// any number of distinct names keeps the table at its size.
constexpr size_t slot_count = 256;
Slot slots[slot_count];

// Hosts mostly pass the same literal for the same name: the slot last found
// for a text at this address is tried first (its content checked, so that a
// buffer reused for another text is found anew).
constexpr size_t hint_count = 64;
Slot *hints[hint_count];

size_t hint_of(const char *text)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(text);
    return ((address >> 3) ^ (address >> 11)) & (hint_count - 1);
}


// Whether `slot` holds `text`. A short name is compared here, byte by byte
// (text is read no further than its first byte that differs), a longer one by
// strcmp.
QK_INLINE bool same_text(const Slot *slot, const char *text)
{
    size_t length = slot->length;
    if (length > 8)
        return strcmp(slot->text, text) == 0;
    for (size_t k = 0; k < length; k++)
        if (text[k] != slot->text[k])
            return false;
    return text[length] == '\0';
}

// The slot holding `text`'s name object, made on first use; NULL for a text
// too long or no valid UTF-8 (the general path then does what it always did).
// Only for the main interpreter, with the fast path on (find_slot).
Slot *slot_of(const char *text)
{
    Slot **hint = &hints[hint_of(text)];
    if (*hint && (*hint)->name && same_text(*hint, text))
        return *hint;
    uint32_t hash = 2166136261u; // FNV-1a
    size_t length = 0;
    for (; text[length]; length++) {
        if (length == max_name)
            return nullptr;
        hash = (hash ^ static_cast<unsigned char>(text[length])) * 16777619u;
    }
    Slot *slot = &slots[(hash ^ (hash >> 16)) & (slot_count - 1)];
    *hint = slot;
    if (slot->name && slot->length == length && memcmp(slot->text, text, length) == 0)
        return slot;
    PyObject *name = QKText_FromStringAndSize(text, static_cast<Py_ssize_t>(length));
    if (!name) {
        PyErr_Clear(); // the general path raises the same error itself
        return nullptr;
    }
    Py_XDECREF(slot->name);
    Py_XDECREF(slot->module);
    slot->name = name;
    slot->module = nullptr;
    slot->dict = nullptr;
    slot->plain = !(text[0] == '_' && text[1] == '_');
    slot->length = static_cast<unsigned char>(length);
    memcpy(slot->text, text, length + 1);
    return slot;
}

// slot_of where the fast path applies; NULL where it does not (switched off,
// another interpreter).
Slot *find_slot(const char *text)
{
    return enabled() && in_main_interpreter() ? slot_of(text) : nullptr;
}

// The namespace of an object whose type is exactly the module type, when it is
// an exact dictionary; NULL otherwise. For such a module and a name of no
// attribute of the module type (no "__" prefix), attribute access is exactly
// the dictionary's, except that a missing name goes on to the module's
// __getattr__.
PyObject *exact_module_dict(PyObject *object)
{
    if (Py_TYPE(object) != &PyModule_Type || PyModule_Type.tp_dictoffset <= 0)
        return nullptr;
    PyObject *dict = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(object) + PyModule_Type.tp_dictoffset);
    return dict && PyDict_CheckExact(dict) ? dict : nullptr;
}

#if QK_DICT_WATCH
// The watcher's number in the main interpreter (-1: none yet; -2: none free),
// and the count of changes of the dictionaries it watches.
int watcher = -1;
uint64_t changes = 1;

int count_change(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *)
{
    changes++;
    return 0;
}
#endif

// The guard's current reading for `dict` (guarded by guard() before).
uint64_t guard_of(PyObject *dict)
{
#if QK_DICT_VERSION
    return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
#elif QK_DICT_WATCH
    (void)dict;
    return changes;
#else
    (void)dict;
    return 0;
#endif
}

// Starts guarding `dict`; false when it cannot be guarded.
bool guard(PyObject *dict)
{
#if QK_DICT_VERSION
    (void)dict;
    return true;
#elif QK_DICT_WATCH
    if (watcher == -1) {
        watcher = PyDict_AddWatcher(count_change);
        if (watcher < 0) {
            PyErr_Clear(); // every watcher taken: nothing is remembered
            watcher = -2;
        }
    }
    if (watcher < 0)
        return false; // (spares PyDict_Watch's error for a watcher that is not there)
    if (PyDict_Watch(watcher, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
#else
    (void)dict;
    return false;
#endif
}

// dict[slot's name], borrowed; NULL when absent, with an error set only when
// the lookup failed. An unchanged dictionary gives what it gave last time.
PyObject *dict_read(Slot *slot, PyObject *dict)
{
    if (slot->dict == dict && slot->guard == guard_of(dict))
        return slot->value;
    PyObject *value = QKDict_Get(dict, slot->name);
    slot->dict = nullptr;
    if (value && guard(dict)) {
        slot->dict = dict;
        slot->value = value;
        slot->guard = guard_of(dict);
    }
    return value;
}

#if !QK_PY3
// 2.7's modules know no __getattr__: a name missing from an exact module's
// dictionary is missing. Raises what the generic lookup would (which would
// look the dictionary up a second time) and returns NULL.
PyObject *no_module_attribute(const Slot *slot)
{
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%.400s'", PyModule_Type.tp_name, slot->text);
    return nullptr;
}
#endif

#if QK_PY3
bool refers_to(PyObject *ref, PyObject *object)
{
    return ref && reinterpret_cast<PyWeakReference *>(ref)->wr_object == object;
}
#endif

// The text object of a host's text, as QKText_FromString makes it. A short
// ASCII text (most names and words a host passes) is copied straight into a
// new compact object: the same object the UTF-8 decoder would make, without
// the decoder's passes over the text.
PyObject *text_value(const char *text)
{
#if QK_PY3
    constexpr size_t short_text = 64;
    size_t length = 0;
    unsigned char bits = 0;
    for (; length < short_text && text[length]; length++)
        bits |= static_cast<unsigned char>(text[length]);
    // Empty and one-character texts are the interpreter's shared objects.
    if (length > 1 && length < short_text && bits < 0x80) {
        PyObject *object = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
        if (object)
            memcpy(PyUnicode_DATA(object), text, length);
        return object;
    }
#endif
    return QKText_FromString(text);
}

// The object of one argument unit (is_unit), taken from `ap`; NULL with `ap`
// advanced where the general path must decide (a NULL "O", a failed
// conversion).
QK_INLINE PyObject *unit_value(char unit, va_list *ap)
{
    // Tested in the order of how often hosts pass them.
    if (unit == 'i')
        return QKInt_FromLong(va_arg(*ap, int));
    if (unit == 's') {
        const char *text = va_arg(*ap, const char *);
        if (!text) {
            Py_INCREF(Py_None);
            return Py_None;
        }
        return text_value(text);
    }
    if (unit == 'O') {
        PyObject *object = va_arg(*ap, PyObject *);
        Py_XINCREF(object);
        return object;
    }
    if (unit == 'd')
        return PyFloat_FromDouble(va_arg(*ap, double));
    return QKInt_FromLong(va_arg(*ap, long)); // 'l'
}

#if QK_PY3
// The value of an int of at most one digit, read in place; false for others.
bool small_int(PyObject *object, long *value)
{
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(object)))
        return false;
    *value = static_cast<long>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject *>(object)));
    return true;
#else
    Py_ssize_t size = Py_SIZE(object);
    if (size < -1 || size > 1)
        return false;
    long digit = size ? static_cast<long>(reinterpret_cast<PyLongObject *>(object)->ob_digit[0]) : 0;
    *value = size < 0 ? -digit : digit;
    return true;
#endif
}
#endif

void release(PyObject **objects, size_t count)
{
    for (size_t k = 0; k < count; k++)
        Py_DECREF(objects[k]);
}

bool is_unit(char c)
{
    return c == 'i' || c == 'l' || c == 'd' || c == 's' || c == 'O';
}

// slot's name in a module's namespace `dict` (slot->plain): borrowed, or NULL
// where the general path must look (a name absent, which goes on to the
// module's __getattr__) or where the lookup raised (*failed, its error set; on
// 2.7 also for a name absent).
PyObject *member_of(Slot *slot, PyObject *dict, bool *failed)
{
    PyObject *value = dict_read(slot, dict);
#if QK_PY3
    if (!value)
        *failed = PyErr_Occurred() != nullptr;
#else
    if (!value)
        *failed = !no_module_attribute(slot);
#endif
    return value;
}

// The same for a name text: NULL also for a name the fast path leaves to the
// general path (a "__" name, too long, no UTF-8).
PyObject *fast_member(PyObject *dict, const char *name, bool *failed)
{
    Slot *slot = slot_of(name);
    return slot && slot->plain ? member_of(slot, dict, failed) : nullptr;
}

// object.<slot's name> = value (borrowed), into `dict` where it is the exact
// namespace of an exact module (see exact_module_dict); PyObject_SetAttr's
// result.
int store(Slot *slot, PyObject *object, PyObject *dict, PyObject *value)
{
    // The interface interns every attribute name it stores; so does this.
    if (!QK_TEXT_INTERNED(slot->name))
        QKText_InternInPlace(&slot->name);
    return dict ? PyDict_SetItem(dict, slot->name, value) : PyObject_SetAttr(object, slot->name, value);
}

} // namespace

PyObject *qk_fast_table_entry(const char *modname, bool *whole)
{
    *whole = false;
    Slot *slot = find_slot(modname);
    if (!slot)
        return qk_dict_get(PyImport_GetModuleDict(), modname);
    PyObject *entry = dict_read(slot, PyImport_GetModuleDict());
#if QK_PY3
    *whole = entry && refers_to(slot->module, entry);
#endif
    return entry;
}

void qk_fast_seen_whole(const char *modname, PyObject *module)
{
#if QK_PY3
    Slot *slot = find_slot(modname);
    if (!slot || refers_to(slot->module, module))
        return;
    Py_XDECREF(slot->module);
    // A weak reference, so that a module that leaves the table is not kept
    // alive, and a new object made at its address is never taken for it.
    slot->module = PyWeakref_NewRef(module, nullptr);
    if (!slot->module)
        PyErr_Clear(); // not remembered: the next call checks again
#else
    // 2.7's modules take no weak references: nothing is remembered.
    (void)modname;
    (void)module;
#endif
}

bool qk_fast_get_attr(PyObject *object, const char *name, PyObject **out)
{
    Slot *slot = find_slot(name);
    if (!slot)
        return false;
    PyObject *dict = slot->plain ? exact_module_dict(object) : nullptr;
    if (dict) {
        bool failed = false;
        PyObject *value = member_of(slot, dict, &failed);
        if (value || failed) {
            Py_XINCREF(value);
            *out = value;
            return true;
        }
    }
    *out = PyObject_GetAttr(object, slot->name);
    return true;
}

bool qk_fast_set_attr(PyObject *object, const char *name, PyObject *value, int *rc)
{
    Slot *slot = find_slot(name);
    if (!slot)
        return false;
    *rc = store(slot, object, slot->plain ? exact_module_dict(object) : nullptr, value);
    return true;
}

namespace {

constexpr size_t max_args = 8;

// Builds the arguments of a "(...)" format of argument units into args[0..],
// taking their values from `aq`, a copy of the caller's argument list; the
// count, or -1 where the general path must build them.
QK_INLINE long build_args(const char *argfmt, va_list *aq, PyObject **args)
{
    if (!enabled() || !argfmt || argfmt[0] != '(')
        return -1;
    size_t made = 0;
    const char *unit = argfmt + 1;
    bool failed = false; // a value could not be made (not: the format is another one)
    for (; *unit != ')'; unit++) {
        if (made == max_args || !is_unit(*unit))
            break;
        if (!(args[made] = unit_value(*unit, aq))) {
            failed = true;
            break;
        }
        made++;
    }
    if (failed || *unit != ')' || unit[1] != '\0') {
        release(args, made);
        // The general path builds the arguments again and decides; a NULL "O"
        // leaves the error that was pending, if any, to it.
        if (failed && *unit != 'O')
            PyErr_Clear();
        return -1;
    }
    return static_cast<long>(made);
}

// count = build_args(argfmt, <a copy of ap>, args): a macro, since the
// compiler inlines no function that ends an argument list.
#define QK_BUILD_ARGS(count, argfmt, ap, args)                                                                         \
    do {                                                                                                               \
        va_list aq_;                                                                                                   \
        va_copy(aq_, ap);                                                                                              \
        (count) = build_args((argfmt), &aq_, (args));                                                                  \
        va_end(aq_);                                                                                                   \
    } while (0)

// func(*args[0..count]), releasing the arguments: by vectorcall, where the
// one free place before args lets a bound method put its object there
// instead of copying them (PY_VECTORCALL_ARGUMENTS_OFFSET); on 2.7 through
// a tuple.
PyObject *call_built(PyObject *func, PyObject **args, long count)
{
#if QK_VECTORCALL
    PyObject *result = qk_vectorcall(func, args, static_cast<size_t>(count) | PY_VECTORCALL_ARGUMENTS_OFFSET);
    release(args, static_cast<size_t>(count));
    return result;
#else
    PyObject *tuple = PyTuple_New(count);
    if (!tuple) {
        release(args, static_cast<size_t>(count));
        return nullptr;
    }
    for (long k = 0; k < count; k++)
        PyTuple_SET_ITEM(tuple, k, args[k]);
    PyObject *result = PyObject_Call(func, tuple, nullptr);
    Py_DECREF(tuple);
    return result;
#endif
}

QK_INLINE bool convert_direct(PyObject *result, const char *resfmt, void *target, int *rc);

// qk_convert of a result made here.
QK_INLINE int finish(PyObject *result, const char *resfmt, void *target)
{
    int rc;
    if (result && target && convert_direct(result, resfmt, target, &rc))
        return rc;
    return qk_convert(result, resfmt, target);
}

// The namespace of the module table's entry under `module`'s name, where a
// call may take it as the general path would take it without an import: an
// exact module with an exact dictionary, and, in threaded mode, found whole
// before (no other thread is importing it). NULL otherwise; *failed when the
// lookup itself raised (its error set).
PyObject *ready_namespace(Slot *module, bool *failed)
{
    PyObject *entry = dict_read(module, PyImport_GetModuleDict());
    if (!entry) {
        *failed = PyErr_Occurred() != nullptr;
        return nullptr;
    }
#if QK_PY3
    if (qk_threaded() && !refers_to(module->module, entry))
        return nullptr;
#else
    if (qk_threaded())
        return nullptr; // 2.7 waits for the import lock on the general path
#endif
    return exact_module_dict(entry);
}

// The namespace of `modname` for a call that takes the fast path, as
// ready_namespace; NULL also for a name the fast path leaves alone (too long,
// no UTF-8). "__main__", which the general path takes apart, comes out the
// same: an exact module in the table is what it would take too, and anything
// else is declined.
PyObject *fast_namespace(const char *modname, bool *failed)
{
    Slot *module = slot_of(modname);
    return module ? ready_namespace(module, failed) : nullptr;
}

} // namespace

bool qk_fast_call(PyObject *func, const char *argfmt, va_list ap, PyObject **out)
{
    PyObject *stack[1 + max_args];
    long count;
    QK_BUILD_ARGS(count, argfmt, ap, stack + 1);
    if (count < 0)
        return false;
    *out = call_built(func, stack + 1, count);
    return true;
}

bool qk_fast_run_function(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                          const char *argfmt, va_list ap, int *rc)
{
    if (!enabled() || !modname || !funcname || !in_main_interpreter())
        return false;
    // Building these arguments has no effect Python could see: building them
    // before the look-ups changes nothing (the general path looks up first).
    PyObject *stack[1 + max_args];
    PyObject **args = stack + 1;
    long count;
    QK_BUILD_ARGS(count, argfmt, ap, args);
    if (count < 0)
        return false;
    bool failed = false;
    PyObject *dict = fast_namespace(modname, &failed);
    PyObject *func = dict ? fast_member(dict, funcname, &failed) : nullptr;
    if (!func) {
        release(args, static_cast<size_t>(count));
        *rc = -1;
        return failed; // a failed look-up fails the call as the general path's would
    }
    Py_INCREF(func); // the callee may remove itself from its module
    PyObject *result = call_built(func, args, count);
    Py_DECREF(func);
    *rc = finish(result, resfmt, cresult);
    return true;
}

bool qk_fast_get_global(const char *modname, const char *varname, const char *resfmt, void *cresult, int *rc)
{
    if (!enabled() || !modname || !varname || !in_main_interpreter())
        return false;
    bool failed = false;
    PyObject *dict = fast_namespace(modname, &failed);
    PyObject *value = dict ? fast_member(dict, varname, &failed) : nullptr;
    if (!value) {
        *rc = -1;
        return failed;
    }
    Py_INCREF(value);
    *rc = finish(value, resfmt, cresult);
    return true;
}

bool qk_fast_set_global(const char *modname, const char *varname, const char *valfmt, va_list ap, int *rc)
{
    if (!enabled() || !modname || !varname || !valfmt || !is_unit(valfmt[0]) || valfmt[1] != '\0' ||
        !in_main_interpreter())
        return false;
    bool failed = false;
    PyObject *dict = fast_namespace(modname, &failed);
    if (!dict) {
        *rc = -1;
        return failed;
    }
    Slot *slot = slot_of(varname);
    if (!slot || !slot->plain)
        return false;
    PyObject *value;
    if (!qk_fast_value(valfmt, ap, &value))
        return false;
    *rc = store(slot, nullptr, dict, value);
    Py_DECREF(value);
    return true;
}

namespace {

#if !QK_PY3
// 2.7: the plain function that object.name would bind, borrowed, where the
// generic attribute lookup would find it on the type and bind it (nothing of
// that name in the instance's dictionary); NULL where the general path must
// look. A function is no data descriptor: the instance's dictionary comes
// before it.
PyObject *unbound_function(PyObject *object, PyObject *name)
{
    PyTypeObject *type = Py_TYPE(object);
    if (type->tp_getattro != PyObject_GenericGetAttr || !type->tp_dict)
        return nullptr;
    PyObject *found = _PyType_Lookup(type, name);
    if (!found || Py_TYPE(found) != &PyFunction_Type)
        return nullptr;
    PyObject **dict = _PyObject_GetDictPtr(object);
    if (dict && *dict && PyDict_GetItem(*dict, name))
        return nullptr;
    return found;
}
#endif

// object.name(*args[1..count]) for arguments built into args[1..], args[0]
// free, without binding the method: true when called (*out is the result, new,
// or NULL with an error set; the arguments released), false where the general
// path must call (nothing done).
bool call_unbound(PyObject *object, PyObject *name, PyObject **args, long count, PyObject **out)
{
#if PY_VERSION_HEX >= 0x03090000
    // Found as getattr finds it, the object first among the arguments.
    args[0] = object;
    *out = PyObject_VectorcallMethod(name, args, static_cast<size_t>(count) + 1, nullptr);
    release(args + 1, static_cast<size_t>(count));
    return true;
#elif !QK_PY3
    PyObject *func = unbound_function(object, name);
    if (!func)
        return false;
    Py_INCREF(func); // the call may change the type
    Py_INCREF(object);
    args[0] = object;
    *out = call_built(func, args, count + 1);
    Py_DECREF(func);
    return true;
#else
    (void)object; // 3.8: the general path binds the method
    (void)name;
    (void)args;
    (void)count;
    (void)out;
    return false;
#endif
}

} // namespace

bool qk_fast_run_method(PyObject *object, const char *method, const char *resfmt, void *cresult,
                        const char *argfmt, va_list ap, int *rc)
{
    if (!enabled() || !object || !method || !in_main_interpreter())
        return false;
    // Building the arguments first has no effect Python could see (a failure
    // declines, and the general path looks the method up first).
    PyObject *stack[1 + max_args];
    long count;
    QK_BUILD_ARGS(count, argfmt, ap, stack + 1);
    if (count < 0)
        return false;
    Slot *slot = slot_of(method);
    PyObject *result;
    if (!slot || !call_unbound(object, slot->name, stack, count, &result)) {
        release(stack + 1, static_cast<size_t>(count));
        return false;
    }
    *rc = finish(result, resfmt, cresult);
    return true;
}

bool qk_fast_value(const char *valfmt, va_list ap, PyObject **out)
{
    if (!enabled() || !is_unit(valfmt[0]) || valfmt[1] != '\0')
        return false;
    va_list aq;
    va_copy(aq, ap);
    PyObject *value = unit_value(valfmt[0], &aq);
    va_end(aq);
    if (!value) {
        if (valfmt[0] != 'O')
            PyErr_Clear();
        return false;
    }
    *out = value;
    return true;
}

namespace {

// qk_fast_convert's work, inlined where the fast path converts its own results.
QK_INLINE bool convert_direct(PyObject *result, const char *resfmt, void *target, int *rc)
{
    if (!enabled() || !resfmt || resfmt[0] == '\0' || resfmt[1] != '\0')
        return false;
    switch (resfmt[0]) {
    case 'i':
    case 'l': {
#if QK_PY3
        if (!PyLong_CheckExact(result))
            return false;
        long value;
        if (!small_int(result, &value)) {
            int overflow = 0;
            value = PyLong_AsLongAndOverflow(result, &overflow);
            if (overflow)
                return false;
        }
#else
        if (!PyInt_CheckExact(result))
            return false;
        long value = PyInt_AS_LONG(result);
#endif
        if (resfmt[0] == 'i') {
            if (value < INT_MIN || value > INT_MAX)
                return false;
            *static_cast<int *>(target) = static_cast<int>(value);
        } else {
            *static_cast<long *>(target) = value;
        }
        break;
    }
    case 'd':
        if (!PyFloat_CheckExact(result))
            return false;
        *static_cast<double *>(target) = PyFloat_AS_DOUBLE(result);
        break;
    case 's': {
        Py_ssize_t size = 0;
#if QK_PY3
        if (!PyUnicode_CheckExact(result))
            return false;
        const char *text;
        if (PyUnicode_IS_COMPACT_ASCII(result)) {
            // ASCII is its own UTF-8: the characters are the text.
            text = static_cast<const char *>(PyUnicode_DATA(result));
            size = PyUnicode_GET_LENGTH(result);
        } else if (!(text = PyUnicode_AsUTF8AndSize(result, &size))) {
            PyErr_Clear(); // not encodable: the general conversion says why
            return false;
        }
#else
        if (!PyString_CheckExact(result))
            return false;
        const char *text = PyString_AS_STRING(result);
        size = PyString_GET_SIZE(result);
#endif
        if (strlen(text) != static_cast<size_t>(size))
            return false; // an embedded NUL: the general conversion refuses it
        char *copy = qk_heap_copy_sized(text, static_cast<size_t>(size));
        Py_DECREF(result);
        *static_cast<char **>(target) = copy;
        if (!copy) {
            PyErr_NoMemory();
            *rc = -1;
            return true;
        }
        *rc = 0;
        return true;
    }
    case 'O':
        *static_cast<PyObject **>(target) = result; // the reference passes on
        *rc = 0;
        return true;
    default:
        return false;
    }
    Py_DECREF(result);
    *rc = 0;
    return true;
}

} // namespace

bool qk_fast_convert(PyObject *result, const char *resfmt, void *target, int *rc)
{
    return convert_direct(result, resfmt, target, rc);
}

void qk_fast_forget()
{
    // The objects went with their interpreter: only forgotten.
    memset(static_cast<void *>(slots), 0, sizeof slots);
    memset(static_cast<void *>(hints), 0, sizeof hints);
    main_interpreter = nullptr;
#if QK_DICT_WATCH
    watcher = -1; // the next interpreter has watchers of its own
#endif
}

// The internal layer under the public functions: start-up, module and
// attribute lookup, argument building, calls (direct or through the debugger)
// and result conversion.
#include "qkembed-internal.h"
#include "qkembed-fast.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

static const char main_name[] = "__main__";

// ---- start-up --------------------------------------------------------------

// A plugin host that dlopen()s this library with RTLD_LOCAL keeps the
// interpreter library's symbols local too, and the interpreter's own extension
// modules (decimal, sqlite3, ...), which expect to find them globally, fail to
// import. Re-opening the library that holds Py_Initialize with RTLD_GLOBAL
// makes them global. The handle is kept: the interpreter cannot be unloaded
// once it has run. Where the interpreter is linked into the host itself the
// call finds nothing to re-open and changes nothing.
static void share_interpreter_symbols()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&Py_Initialize), &info) || !info.dli_fname || !*info.dli_fname)
        return;
    if (!dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL))
        dlerror(); // leave no error behind for the host's own dlerror()
}

QK_THREAD_VALUE int qk_depth = 0;
unsigned long qk_generation = 0;

bool qk_watching = false;

void qk_forget_interpreter()
{
    QK_last_traceback = nullptr;
    qk_fast_forget();
    qk_forget_threads();
    qk_timeout_forget();
}

// Called by the interpreter's finalization, whoever started it or ends it.
static void interpreter_gone()
{
    qk_watching = false;
    qk_generation++;
    qk_forget_interpreter();
}

// Starts the interpreter with the host's set-up; false when it could not be
// started (QK_Start_Error says why).
static bool start_interpreter()
{
    share_interpreter_symbols();
    return qk_setup_start();
}

void QkEntry::settle()
{
    if (qk_threaded() && (lock_ = qk_thread_acquire(start_interpreter)) < 0) {
        ready_ = false;
        lock_ = 0;
        return;
    }
    if (!Py_IsInitialized() && !start_interpreter()) {
        ready_ = false;
        return;
    }
    if (!qk_watching) {
        // Also when the host started the interpreter: the library learns of
        // its end. The interpreter runs its exit functions once, then drops them.
        qk_watching = true;
        Py_AtExit(interpreter_gone);
        qk_setup_apply();
    }
}

int qk_missing(const char *function, const char *what)
{
    PyErr_Format(PyExc_SystemError, "%s: %s must not be NULL", function, what);
    return -1;
}

PyObject *qk_dict_get(PyObject *dict, const char *key)
{
#if QK_PY3
    PyObject *name = PyUnicode_FromString(key);
    if (!name)
        return nullptr;
    PyObject *item = PyDict_GetItemWithError(dict, name);
    Py_DECREF(name);
    return item;
#else
    return PyDict_GetItemString(dict, key);
#endif
}

// ---- modules and attributes ------------------------------------------------

// A dummy module is a module whose dictionary holds the key __dummy__.
static bool is_dummy(PyObject *module)
{
    PyObject *dict = PyModule_GetDict(module);
    return dict && qk_dict_get(dict, "__dummy__");
}

// The module table's entry for `modname` (borrowed), or NULL when there is
// none (an error set only when the look-up failed) or when another thread is
// still importing it: the import then waits for that import to end, as the
// import statement does, instead of handing out a half-made module. Only
// threaded mode looks (a single-threaded host's calls never meet one), and
// only at a module the fast path has not yet seen whole (*whole).
static PyObject *settled_entry(const char *modname, bool *whole)
{
#if !QK_PY3
    // 2.7 imports under one import lock: taking it waits for any import in
    // progress (letting the interpreter's lock go while it waits).
    if (qk_threaded()) {
        _PyImport_AcquireLock();
        _PyImport_ReleaseLock();
    }
#endif
    PyObject *entry = qk_fast_table_entry(modname, whole);
#if QK_PY3
    if (entry && !*whole && qk_threaded() && PyModule_Check(entry)) {
        // The import system's record of how the module is being loaded.
        PyObject *loading = PyDict_GetItemString(PyModule_GetDict(entry), "__spec__"); // borrowed
        if (!loading || loading == Py_None)
            return entry;
        PyObject *flag = PyObject_GetAttrString(loading, "_initializing");
        int initializing = flag ? PyObject_IsTrue(flag) : -1;
        Py_XDECREF(flag);
        if (initializing < 0)
            PyErr_Clear(); // no flag: a module made by hand, not being imported
        if (initializing > 0)
            return nullptr;
    }
#endif
    return entry;
}

PyObject *qk_load_module(const char *modname, bool reload)
{
    if (!modname || (modname[0] == '_' && strcmp(modname, main_name) == 0))
        return PyImport_AddModule(main_name);

    bool whole = false;
    PyObject *entry = settled_entry(modname, &whole); // borrowed
    if (!entry && PyErr_Occurred())
        return nullptr;
    if (entry && PyModule_Check(entry)) {
        // Dummy modules are never reloaded. Without a reload every module in
        // the table, dummy or not, is returned as it stands (below), so only a
        // reload needs the dummy test and its look-up.
        if (reload && !is_dummy(entry)) {
            PyObject *reloaded = PyImport_ReloadModule(entry);
            if (!reloaded)
                return nullptr;
            Py_DECREF(reloaded); // the module table keeps it
            return reloaded;
        }
        // The import of a module already in the table gives this very entry;
        // taking it directly spares the import machinery on every call.
        if (whole)
            return entry; // found whole before: no need to check again
        qk_fast_seen_whole(modname, entry); // settled_entry found it whole

        return entry;
    }

    PyObject *module = PyImport_ImportModule(modname);
    if (!module)
        return nullptr;
    Py_DECREF(module); // the module table keeps it
    return module;
}

PyObject *qk_module_dict(const char *modname, bool reload)
{
    PyObject *module = qk_load_module(modname, reload);
    return module ? PyModule_GetDict(module) : nullptr;
}

PyObject *qk_get_attr(PyObject *object, const char *name)
{
    PyObject *value;
    if (qk_fast_get_attr(object, name, &value))
        return value;
    return PyObject_GetAttrString(object, name);
}

int qk_set_attr(PyObject *object, const char *name, PyObject *value)
{
    int rc;
    if (qk_fast_set_attr(object, name, value, &rc))
        return rc;
    return PyObject_SetAttrString(object, name, value);
}

PyObject *qk_load_attr(const char *modname, const char *attrname, bool reload)
{
    PyObject *module = qk_load_module(modname, reload);
    return module ? qk_get_attr(module, attrname) : nullptr;
}

// ---- calls -----------------------------------------------------------------

PyObject *qk_build_args(const char *caller, const char *argfmt, va_list ap)
{
    if (!argfmt) {
        qk_missing(caller, "the argument format");
        return nullptr;
    }
    PyObject *args = qk_build_value(argfmt, ap);
    if (args && !PyTuple_Check(args)) {
        // PyObject_Call trusts its argument to be a tuple; refuse anything else.
        Py_DECREF(args);
        PyErr_Format(PyExc_TypeError,
                     "argument format \"%s\" must describe a tuple, such as \"()\" or \"(ss)\"", argfmt);
        return nullptr;
    }
    return args;
}

PyObject *qk_call(PyObject *func, PyObject *args, PyObject *kwargs, bool debug)
{
    return debug ? qk_debug_call(func, args, kwargs) : PyObject_Call(func, args, kwargs);
}

int qk_call_va(const char *caller, PyObject *func, bool debug, const char *resfmt, void *cresult,
               const char *argfmt, va_list ap)
{
    PyObject *fast;
    if (!debug && qk_fast_call(func, argfmt, ap, &fast)) {
        Py_DECREF(func);
        return qk_convert(fast, resfmt, cresult);
    }
    PyObject *args = qk_build_args(caller, argfmt, ap);
    PyObject *result = args ? qk_call(func, args, nullptr, debug) : nullptr;
    Py_DECREF(func);
    Py_XDECREF(args);
    return qk_convert(result, resfmt, cresult);
}

// ---- the debugger ------------------------------------------------------------

PyObject *qk_debug_call(PyObject *func, PyObject *args, PyObject *kwargs)
{
    // runcall(func, *args): func first, then the call's own arguments.
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject *dargs = PyTuple_New(n + 1);
    if (!dargs)
        return nullptr;
    Py_INCREF(func);
    PyTuple_SET_ITEM(dargs, 0, func);
    for (Py_ssize_t k = 0; k < n; k++) {
        PyObject *item = PyTuple_GET_ITEM(args, k);
        Py_INCREF(item);
        PyTuple_SET_ITEM(dargs, k + 1, item);
    }
    PyObject *runcall = qk_load_attr("pdb", "runcall", false);
    PyObject *result = runcall ? PyObject_Call(runcall, dargs, kwargs) : nullptr;
    Py_XDECREF(runcall);
    Py_DECREF(dargs);
    return result;
}

// The debugger records a returning frame's value as __return__ in the frame's
// locals, here the module's namespace; drop what an earlier run left.
static void drop_pdb_retval(PyObject *dict)
{
    if (PyDict_DelItemString(dict, "__return__") < 0)
        PyErr_Clear();
}

// pdb.<function>(code, dict, dict); `code` is a text or a code object.
static PyObject *debug_run(const char *function, PyObject *code, PyObject *dict)
{
    drop_pdb_retval(dict);
    PyObject *run = qk_load_attr("pdb", function, false);
    if (!run)
        return nullptr;
    PyObject *result = PyObject_CallFunctionObjArgs(run, code, dict, dict, nullptr);
    Py_DECREF(run);
    return result;
}

PyObject *qk_debug_code(QKStringModes mode, const char *code, PyObject *dict)
{
    PyObject *text = QKText_FromString(code);
    if (!text)
        return nullptr;
    PyObject *result = debug_run(mode == QK_EXPRESSION ? "runeval" : "run", text, dict);
    Py_DECREF(text);
    return result;
}

PyObject *qk_debug_bytecode(PyObject *code, PyObject *dict)
{
    return debug_run("runeval", code, dict);
}

// ---- results -----------------------------------------------------------------

// Units that store one plain value through the one target, optionally with a
// ':name' or ';message' tail that only words the parser's errors. "O" and "s"
// hand over objects and texts (below); units that leave a pointer into the
// result object ("z", "y", "S", "U", ...) are refused, since the object is
// released before the caller could use it, and so are units that need a second
// target ("s#", "O!", "O&", "es", "s*"...).
static bool one_plain_unit(const char *fmt)
{
    if (fmt[0] == '\0')
        return true; // no unit at all: the parser itself rejects an object
    if (!strchr("bBhHiIlkLKncCfdDpsO", fmt[0]))
        return false;
    return fmt[1] == '\0' || fmt[1] == ':' || fmt[1] == ';';
}

int qk_convert(PyObject *result, const char *resfmt, void *target)
{
    if (!result)
        return -1;
    if (!target) {
        Py_DECREF(result);
        return 0;
    }
    int rc;
    if (qk_fast_convert(result, resfmt, target, &rc))
        return rc;
    if (!resfmt || !one_plain_unit(resfmt)) {
        Py_DECREF(result);
        if (!resfmt)
            return qk_missing("QK_Convert_Result", "the result format");
        PyErr_Format(PyExc_SystemError,
                     "result format \"%s\" is not one unit with one target "
                     "(\"O\" and \"s\" hand over objects and texts)",
                     resfmt);
        return -1;
    }
    if (!PyArg_Parse(result, resfmt, target)) {
        Py_DECREF(result);
        return -1;
    }
    // The unit decides, whatever tail follows it.
    if (resfmt[0] == 'O')
        return 0; // the target holds the result itself: its reference passes on
    if (resfmt[0] == 's') {
        char **text = static_cast<char **>(target);
        char *copy = qk_heap_copy(*text); // the text lives in the result object
        Py_DECREF(result);
        *text = copy;
        if (!copy) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }
    Py_DECREF(result);
    return 0;
}

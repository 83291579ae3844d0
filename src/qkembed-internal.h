// The library's internal layer: every public function is a thin entry point
// over these helpers, and no public function calls another. The entry point
// reads the flags (QK_RELOAD, QK_DEBUG) once and hands its decisions down as
// parameters; the library's own uses of Python (the debugger's module, the
// error capture's in-memory file) pass reload and debugger off.
#ifndef QKEMBED_INTERNAL_H
#define QKEMBED_INTERNAL_H

#include "qkembed.h"
#include "qkstartup.h"

#include <cstdarg>

// Module and attribute of the running version's in-memory text file.
#if QK_PY3
#define QK_STRINGIO_MODULE "io"
#else
#define QK_STRINGIO_MODULE "StringIO"
#endif
#define QK_STRINGIO_CLASS "StringIO"

// Opens every public function: the interpreter runs afterwards, and host
// output still held by the C library is written before Python can print.
// One object per entry point, alive for the length of the call.
class QkEntry {
  public:
    QkEntry();
    QkEntry(const QkEntry &) = delete;
    QkEntry &operator=(const QkEntry &) = delete;
};

// Reports an empty handle where the caller had to pass one, the way CPython's
// own object interface does (SystemError). Returns -1.
int qk_missing(const char *function, const char *what);

// Looks `key` up in `dict`. Borrowed; NULL when absent, with an error set
// only when the lookup itself failed (on 3.x a key that is no UTF-8 text).
PyObject *qk_dict_get(PyObject *dict, const char *key);

// ---- modules and attributes ------------------------------------------------

// The module of that name (NULL is "__main__"): found in the module table,
// imported, or reloaded when `reload` is set and it is no dummy module.
// Borrowed; NULL with an error set.
PyObject *qk_load_module(const char *modname, bool reload);
// The namespace dictionary of qk_load_module's module. Borrowed.
PyObject *qk_module_dict(const char *modname, bool reload);
// object.name. New reference; NULL with an error set.
PyObject *qk_get_attr(PyObject *object, const char *name);
// modname.attrname, loading the module as qk_load_module does. New reference.
PyObject *qk_load_attr(const char *modname, const char *attrname, bool reload);

// ---- calls -----------------------------------------------------------------

// The argument tuple that `argfmt` and `ap` build. New reference; NULL with
// SystemError for a NULL format (naming `caller`), TypeError when the format
// builds no tuple.
PyObject *qk_build_args(const char *caller, const char *argfmt, va_list ap);
// func(*args), through the debugger when `debug` is set. Borrows both; new
// reference or NULL.
PyObject *qk_call(PyObject *func, PyObject *args, bool debug);
// Builds the arguments, calls, converts the result into cresult. Steals
// `func` and releases it, then the arguments, whatever the call gave.
int qk_call_va(const char *caller, PyObject *func, bool debug, const char *resfmt, void *cresult,
               const char *argfmt, va_list ap);

// ---- the debugger (pdb, loaded without reload, never debugged itself) -------

// pdb.runcall(func, *args). Borrows both; new reference or NULL.
PyObject *qk_debug_call(PyObject *func, PyObject *args);
// pdb.runeval (QK_EXPRESSION) or pdb.run (other modes) of a text in `dict`,
// or pdb.runeval of a code object. Borrows all; new reference or NULL.
PyObject *qk_debug_code(QKStringModes mode, const char *code, PyObject *dict);
PyObject *qk_debug_bytecode(PyObject *code, PyObject *dict);

// ---- results ---------------------------------------------------------------

// Converts `result` through a one-unit format into `target`. Steals `result`
// (NULL gives -1 with the error as it stands).
int qk_convert(PyObject *result, const char *resfmt, void *target);

#endif

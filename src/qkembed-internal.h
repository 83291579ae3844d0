// Helpers shared by the library's sources; not part of the public interface.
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

// Looks `key` up in `dict`. Borrowed; NULL when absent, with an error set
// only when the lookup itself failed (on 3.x a key that is no UTF-8 text,
// which PyDict_GetItemString would report as "ignored" on 3.13).
static inline PyObject *qk_dict_get(PyObject *dict, const char *key)
{
#if QK_PY3
    PyObject *name = PyUnicode_FromString(key);
    if (name == NULL)
        return NULL;
    PyObject *item = PyDict_GetItemWithError(dict, name);
    Py_DECREF(name);
    return item;
#else
    return PyDict_GetItemString(dict, key);
#endif
}

// Makes the interpreter library's symbols global before its first start, for
// plugin hosts that loaded this library with RTLD_LOCAL (qkembed-modules.cpp).
void qk_share_interpreter_symbols();

// Every entry point starts here: the interpreter runs afterwards, and host
// output still held by the C library is written before Python can print.
static inline void qk_enter()
{
    if (!Py_IsInitialized())
        qk_share_interpreter_symbols();
    qk_start_interpreter();
    qk_flush_stdout();
}

// Reports an empty handle where the caller had to pass one, the way CPython's
// own object interface does (SystemError). Returns -1.
int qk_missing(const char *function, const char *what);

// Calls `func` with the tuple that `argfmt` and `ap` build, through the
// debugger when `debug` is set, and converts the result. Steals `func`;
// releases it, then the arguments, whatever the call gave.
int qk_call_stolen(const char *caller, PyObject *func, int debug, const char *resfmt, void *cresult, const char *argfmt,
                   va_list ap);

#endif

// Calls of module functions and of callables the host holds, and the
// debugger's runcall.
#include "qkembed-internal.h"

#include <cstring>

// modname.funcname for the module-function calls, and in *debug whether the
// call goes through the debugger. New reference; NULL with an error set.
static PyObject *load_function(const char *caller, const char *modname, const char *funcname, bool *debug)
{
    if (!funcname) {
        qk_missing(caller, "the function name");
        return nullptr;
    }
    // A host's own calls of the debugger's functions are never routed into
    // the debugger again.
    *debug = QK_DEBUG && !(modname && strcmp(modname, "pdb") == 0);
    return qk_load_attr(modname, funcname, QK_RELOAD);
}

int QK_Run_Function(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                    const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    bool debug;
    PyObject *func = load_function("QK_Run_Function", modname, funcname, &debug); // new
    if (!func)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_va("QK_Run_Function", func, debug, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Function_Kw(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                       const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    bool debug;
    PyObject *func = load_function("QK_Run_Function_Kw", modname, funcname, &debug); // new
    if (!func)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_kw_va("QK_Run_Function_Kw", func, debug, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Known_Callable(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!object)
        return qk_missing("QK_Run_Known_Callable", "the callable");
    Py_INCREF(object); // the caller's reference stays the caller's
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_va("QK_Run_Known_Callable", object, QK_DEBUG, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Known_Callable_Kw(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!object)
        return qk_missing("QK_Run_Known_Callable_Kw", "the callable");
    Py_INCREF(object); // the caller's reference stays the caller's
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_kw_va("QK_Run_Known_Callable_Kw", object, QK_DEBUG, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

PyObject *QK_Debug_Function(PyObject *func, PyObject *args)
{
    QkEntry entry;
    if (!entry.ok())
        return nullptr;
    if (!func || !args) {
        qk_missing("QK_Debug_Function", func ? "the argument tuple" : "the callable");
        return nullptr;
    }
    if (!PyTuple_Check(args)) {
        PyErr_SetString(PyExc_TypeError, "QK_Debug_Function: the arguments must be a tuple");
        return nullptr;
    }
    return qk_debug_call(func, args, nullptr);
}

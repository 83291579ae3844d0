// Calls of module functions and of callables the host holds, and the
// debugger's runcall.
#include "qkembed-internal.h"
#include "qkembed-fast.h"

#include <cstring>

// modname.funcname(...) for QK_Run_Function and its keyword form; `call`
// builds the arguments, calls and converts. `debug` and `reload`: the flags
// as the entry point read them.
static int run_function(const char *caller, QkCallVa call, bool debug, bool reload, const char *modname,
                        const char *funcname, const char *resfmt, void *cresult, const char *argfmt, va_list ap)
{
    if (!funcname)
        return qk_missing(caller, "the function name");
    // A host's own calls of the debugger's functions are never routed into
    // the debugger again.
    debug = debug && !(modname && strcmp(modname, "pdb") == 0);
    PyObject *func = qk_load_attr(modname, funcname, reload); // new
    if (!func)
        return -1;
    return call(caller, func, debug, resfmt, cresult, argfmt, ap);
}

// object(...) for QK_Run_Known_Callable and its keyword form.
static int run_callable(const char *caller, QkCallVa call, PyObject *object, const char *resfmt, void *cresult,
                        const char *argfmt, va_list ap)
{
    if (!object)
        return qk_missing(caller, "the callable");
    Py_INCREF(object); // the caller's reference stays the caller's
    return call(caller, object, QK_DEBUG, resfmt, cresult, argfmt, ap);
}

int QK_Run_Function(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                    const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    bool debug = QK_DEBUG, reload = QK_RELOAD;
    int result;
    if (debug || reload || !qk_fast_run_function(modname, funcname, resfmt, cresult, argfmt, ap, &result))
        result = run_function("QK_Run_Function", qk_call_va, debug, reload, modname, funcname, resfmt, cresult,
                              argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Function_Kw(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                       const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = run_function("QK_Run_Function_Kw", qk_call_kw_va, QK_DEBUG, QK_RELOAD, modname, funcname, resfmt,
                              cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Known_Callable(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = run_callable("QK_Run_Known_Callable", qk_call_va, object, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Known_Callable_Kw(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = run_callable("QK_Run_Known_Callable_Kw", qk_call_kw_va, object, resfmt, cresult, argfmt, ap);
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

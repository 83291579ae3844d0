// Calls of module functions and of callables the host holds, and the
// debugger's runcall.
#include "qkembed-internal.h"

#include <cstring>

int qk_call_stolen(const char *caller, PyObject *func, int debug, const char *resfmt, void *cresult, const char *argfmt,
                   va_list ap)
{
    if (!argfmt) {
        Py_DECREF(func);
        return qk_missing(caller, "the argument format");
    }
    PyObject *args = Py_VaBuildValue(argfmt, ap);
    if (!args) {
        Py_DECREF(func);
        return -1;
    }
    PyObject *presult;
    if (!PyTuple_Check(args)) {
        // PyObject_Call trusts its argument to be a tuple; refuse anything else.
        PyErr_Format(PyExc_TypeError,
                     "argument format \"%s\" must describe a tuple, such as \"()\" or \"(ss)\"", argfmt);
        presult = nullptr;
    } else if (debug) {
        presult = QK_Debug_Function(func, args);
    } else {
        presult = PyObject_Call(func, args, nullptr);
    }
    Py_DECREF(func);
    Py_DECREF(args);
    return QK_Convert_Result(presult, resfmt, cresult);
}

int QK_Run_Function(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                    const char *argfmt, ...)
{
    PyObject *func = QK_Load_Attribute(modname, funcname); // new
    if (!func)
        return -1;
    // The debugger's own functions are reached through this call: never route
    // them into the debugger again.
    int debug = QK_DEBUG && !(modname && strcmp(modname, "pdb") == 0);
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_stolen("QK_Run_Function", func, debug, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Known_Callable(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...)
{
    qk_enter();
    if (!object)
        return qk_missing("QK_Run_Known_Callable", "the callable");
    Py_INCREF(object); // the caller's reference stays the caller's
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_stolen("QK_Run_Known_Callable", object, QK_DEBUG, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

PyObject *QK_Debug_Function(PyObject *func, PyObject *args)
{
    qk_enter();
    if (!func || !args) {
        qk_missing("QK_Debug_Function", func ? "the argument tuple" : "the callable");
        return nullptr;
    }
    if (!PyTuple_Check(args)) {
        PyErr_SetString(PyExc_TypeError, "QK_Debug_Function: the arguments must be a tuple");
        return nullptr;
    }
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
    PyObject *presult = nullptr;
    // "O" with a tuple builds that tuple itself: it is the whole argument list.
    int res = QK_Run_Function("pdb", "runcall", "O", &presult, "O", dargs);
    Py_DECREF(dargs);
    return res == 0 ? presult : nullptr;
}

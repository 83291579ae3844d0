// Calls with keyword arguments: the argument format builds the positional
// tuple and then the keyword dictionary.
#include "qkembed-internal.h"

int qk_build_kwargs(const char *caller, const char *argfmt, va_list ap, PyObject **args, PyObject **kwargs)
{
    *args = *kwargs = nullptr;
    if (!argfmt)
        return qk_missing(caller, "the argument format");
    PyObject *pair = qk_build_value(argfmt, ap); // brackets checked, as for every format
    if (!pair)
        return -1;
    // Two units build a 2-tuple of their values; anything else is refused.
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || !PyTuple_Check(PyTuple_GET_ITEM(pair, 0)) ||
        !PyDict_Check(PyTuple_GET_ITEM(pair, 1))) {
        Py_DECREF(pair);
        PyErr_Format(PyExc_TypeError,
                     "keyword argument format \"%s\" must build a tuple and then a dictionary, "
                     "such as \"(i){s:i}\" or \"(){}\"",
                     argfmt);
        return -1;
    }
    *args = PyTuple_GET_ITEM(pair, 0);
    *kwargs = PyTuple_GET_ITEM(pair, 1);
    Py_INCREF(*args);
    Py_INCREF(*kwargs);
    Py_DECREF(pair);
    return 0;
}

int qk_call_kw_va(const char *caller, PyObject *func, bool debug, const char *resfmt, void *cresult,
                  const char *argfmt, va_list ap)
{
    PyObject *args, *kwargs;
    PyObject *result = qk_build_kwargs(caller, argfmt, ap, &args, &kwargs) == 0
                           ? qk_call(func, args, kwargs, debug)
                           : nullptr;
    Py_DECREF(func);
    Py_XDECREF(args);
    Py_XDECREF(kwargs);
    return qk_convert(result, resfmt, cresult);
}

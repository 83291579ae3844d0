/* qkversions.h: the interpreter interfaces that changed between versions, in
 * one place, for the library and the extension modules. Not installed.
 */
#ifndef QKVERSIONS_H
#define QKVERSIONS_H

#include "qkcompat.h"

/* Takes the pending exception out of the indicator, normalized: type, value
   (the exception instance) and traceback as new references, all NULL when
   nothing was pending. The indicator is clear afterwards. */
static inline void qk_fetch_exception(PyObject **type, PyObject **value, PyObject **traceback)
{
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *exc = PyErr_GetRaisedException();
    *value = exc;
    *type = exc ? Py_NewRef((PyObject *)Py_TYPE(exc)) : NULL;
    *traceback = exc ? PyException_GetTraceback(exc) : NULL;
#else
    PyErr_Fetch(type, value, traceback);
    if (*type)
        PyErr_NormalizeException(type, value, traceback);
#endif
}

/* sys.<name>: a new reference, or NULL when sys has no such attribute (no
   error set then). */
static inline PyObject *qk_sys_get(const char *name)
{
#if PY_VERSION_HEX >= 0x030F0000
    PyObject *value = NULL;
    if (PySys_GetOptionalAttrString(name, &value) < 0)
        PyErr_Clear(); /* as PySys_GetObject, which never raises */
    return value;
#else
    PyObject *value = PySys_GetObject((char *)name); /* borrowed */
    Py_XINCREF(value);
    return value;
#endif
}

/* The main interpreter (the first one made), which 2.7 finds as the last of
   the list of interpreters. */
static inline PyInterpreterState *qk_main_interpreter(void)
{
#if PY_VERSION_HEX >= 0x03080000
    return PyInterpreterState_Main();
#else
    PyInterpreterState *main = PyInterpreterState_Head();
    while (PyInterpreterState_Next(main))
        main = PyInterpreterState_Next(main);
    return main;
#endif
}

#endif /* QKVERSIONS_H */

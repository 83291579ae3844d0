/* qkmodule.h: what the extension modules share across CPython 2.7 and 3.x:
 * the init export, module creation, the old single-argument convention, and
 * flushing Python's stdout before native printing.
 */
#ifndef QKMODULE_H
#define QKMODULE_H

#include "qkcompat.h"
#include "qkversions.h"

/* Flushes Python's sys.stdout, so that native printing from an extension
   module follows what Python code printed before it (a script's sys.stdout is
   block-buffered when piped). 0, or -1 with the error set. */
static inline int qk_flush_python_stdout(void)
{
    PyObject *out = qk_sys_get("stdout"); /* new */
    if (out == NULL || out == Py_None) {
        Py_XDECREF(out);
        return 0;
    }
    PyObject *res = PyObject_CallMethod(out, (char *)"flush", NULL); /* new */
    Py_DECREF(out);
    if (res == NULL)
        return -1;
    Py_DECREF(res);
    return 0;
}

/* The init export of an extension module: initNAME on 2.7, PyInit_NAME on 3.x.
 *
 *     QK_MODULE_INIT(strpile)
 *     {
 *         PyObject *m = QK_MODULE_CREATE("strpile", stack_methods);
 *         ...
 *         QK_MODULE_RETURN(m);
 *     }
 *
 * QK_MODULE_CREATE gives a borrowed module on 2.7 and a new one on 3.x; the
 * init function hands it to the interpreter either way. On failure, with an
 * error set, QK_MODULE_FAIL(m) releases what was made and fails the import. */
#if QK_PY3
#define QK_MODULE_INIT(name) PyMODINIT_FUNC PyInit_##name(void)
#define QK_MODULE_RETURN(m) return (m)
/* Fails the import after an error was set, releasing a half-made module. */
#define QK_MODULE_FAIL(m) \
    do {                  \
        Py_XDECREF(m);    \
        return NULL;      \
    } while (0)
#define QK_MODULE_CREATE(name, methods) qk_module_create_(name, methods)
static inline PyObject *qk_module_create_(const char *name, PyMethodDef *methods)
{
    /* One extension module per translation unit, so one definition each. */
    static PyModuleDef def = {PyModuleDef_HEAD_INIT, NULL, NULL, -1, NULL, NULL, NULL, NULL, NULL};
    def.m_name = name;
    def.m_methods = methods;
    return PyModule_Create(&def);
}
#else
#define QK_MODULE_INIT(name) PyMODINIT_FUNC init##name(void)
#define QK_MODULE_RETURN(m) \
    do {                    \
        (void)(m);          \
        return;             \
    } while (0)
#define QK_MODULE_FAIL(m) QK_MODULE_RETURN(m) /* 2.7's module table owns the module */
#define QK_MODULE_CREATE(name, methods) \
    Py_InitModule4((char *)(name), methods, NULL, NULL, PYTHON_API_VERSION)
#endif

/* Rebuilds the old single-object argument convention over METH_VARARGS: no
   argument gives an empty handle, one argument the object itself, several the
   whole tuple. Borrowed from `args`. */
static inline PyObject *qk_oldargs(PyObject *args)
{
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == 0)
        return NULL;
    if (n == 1)
        return PyTuple_GET_ITEM(args, 0);
    return args;
}

#endif /* QKMODULE_H */

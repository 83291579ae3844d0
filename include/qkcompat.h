/* qkcompat.h: the one place where CPython 2.7 and 3.x differ for qkembed.
 *
 * Macros and small inline helpers only, no library code, so that the library,
 * the raw programs that link only the interpreter, and the extension modules
 * all read the same on every interpreter version.
 */
#ifndef QKCOMPAT_H
#define QKCOMPAT_H

/* "#" formats take Py_ssize_t lengths on every version. */
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <stdio.h>
#include <stdio_ext.h> /* __fpending */

/* ---- texts and integers ------------------------------------------------ */

#if PY_MAJOR_VERSION >= 3
#define QK_PY3 1
#define QKText_Check(o) PyUnicode_Check(o)
#define QKText_FromString(s) PyUnicode_FromString(s)
#define QKText_AsString(o) PyUnicode_AsUTF8(o) /* borrowed UTF-8, NULL on error */
#define QKInt_FromLong(v) PyLong_FromLong(v)
#define QKInt_AsLong(o) PyLong_AsLong(o)
/* Module and attribute of the running version's in-memory text file. */
#define QK_STRINGIO_MODULE "io"
#else
#define QK_PY3 0
#define QKText_Check(o) PyString_Check(o)
#define QKText_FromString(s) PyString_FromString(s)
#define QKText_AsString(o) PyString_AsString(o)
#define QKInt_FromLong(v) PyInt_FromLong(v)
#define QKInt_AsLong(o) PyInt_AsLong(o)
#define QK_STRINGIO_MODULE "StringIO"
#endif
#define QK_STRINGIO_CLASS "StringIO"

/* Looks `key` up in `dict`. Borrowed; NULL when absent, with an error set
   only when the lookup itself failed (on 3.x a key that is no UTF-8 text,
   which PyDict_GetItemString would report as "ignored" on 3.13). */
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

/* Evaluates a code object; 2.7 declares the parameter as PyCodeObject *.
   New reference, NULL with an error set. */
static inline PyObject *qk_eval_code(PyObject *code, PyObject *globals, PyObject *locals)
{
#if QK_PY3
    return PyEval_EvalCode(code, globals, locals);
#else
    return PyEval_EvalCode((PyCodeObject *)code, globals, locals);
#endif
}

/* Shuts the interpreter down; 0 on success. */
static inline int qk_finalize(void)
{
#if PY_VERSION_HEX >= 0x03060000
    return Py_FinalizeEx();
#else
    Py_Finalize();
    return 0;
#endif
}

/* ---- start-up and output order ------------------------------------------ */

/* Flushes what the C library holds for standard output, so that host output
   written before Python runs appears before Python's own. A plain pointer
   test when nothing is pending. */
static inline void qk_flush_stdout(void)
{
    if (__fpending(stdout) != 0)
        fflush(stdout);
}

/* Starts the interpreter unless it runs already.
 *
 * On 3.x Python's sys.stdout keeps a buffer of its own, lost when a program
 * returns without shutting the interpreter down; the standard streams are made
 * unbuffered instead, while the C streams keep whatever buffering the host gave
 * them. The program name is the interpreter the build was made for, so that the
 * standard library is that interpreter's and not that of whatever `python3` the
 * PATH holds (PYTHONHOME still overrides it). */
static inline void qk_start_interpreter(void)
{
    if (Py_IsInitialized())
        return;
#if PY_VERSION_HEX >= 0x03080000
    PyConfig config;
    PyStatus status;
    PyConfig_InitPythonConfig(&config);
    config.buffered_stdio = 0;
    config.configure_c_stdio = 0;
    config.parse_argv = 0;
#ifdef QK_PYTHON_EXECUTABLE
    status = PyConfig_SetBytesString(&config, &config.program_name, QK_PYTHON_EXECUTABLE);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        Py_ExitStatusException(status);
    }
#endif
    status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        Py_ExitStatusException(status);
#else
#ifdef QK_PYTHON_EXECUTABLE
    static char program[] = QK_PYTHON_EXECUTABLE;
    Py_SetProgramName(program);
#endif
    Py_Initialize();
#endif
}

/* Flushes Python's sys.stdout, so that native printing from an extension
   module follows what Python code printed before it (a script's sys.stdout is
   block-buffered when piped). 0, or -1 with the error set. */
static inline int qk_flush_python_stdout(void)
{
    PyObject *out = PySys_GetObject((char *)"stdout"); /* borrowed */
    if (out == NULL || out == Py_None)
        return 0;
    PyObject *res = PyObject_CallMethod(out, (char *)"flush", NULL); /* new */
    if (res == NULL)
        return -1;
    Py_DECREF(res);
    return 0;
}

/* ---- extension modules -------------------------------------------------- */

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

#endif /* QKCOMPAT_H */

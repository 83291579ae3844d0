/* qkmodule.h: what the extension modules share across CPython 2.7 and 3.x:
 * the module definition and its init export, per-interpreter state, the old
 * single-argument convention, and flushing Python's stdout before native
 * printing.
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

/* The definition and init export of an extension module NAME.
 *
 *     QK_MODULE(osvars, osvars_doc, osvars_methods)
 *
 * gives a module without state;
 *
 *     typedef struct { ... } strpile_state;
 *     QK_MODULE_STATE_STORAGE(strpile)
 *     ...
 *     static int strpile_exec(PyObject *module, strpile_state *st);
 *     static int strpile_traverse(strpile_state *st, visitproc visit, void *arg);
 *     static int strpile_clear(strpile_state *st);
 *     QK_MODULE_WITH_STATE(strpile, strpile_doc, stack_methods)
 *
 * one with state of the type NAME_state (QK_MODULE_STATE_STORAGE follows the
 * type, before the functions). On 3.x each module object has its own,
 * zeroed before EXEC fills it (multi-phase initialisation, PEP 489), so every
 * interpreter that imports the module has its own; TRAVERSE visits and CLEAR
 * releases the objects it holds (CLEAR also runs when the module is freed).
 * On 3.12 and later the module declares that it supports interpreters with a
 * lock of their own (PEP 684). On 2.7 there is one state for the process, as
 * there is one module (single-phase initialisation).
 *
 * EXEC adds to the new module what its functions do not give: 0, or -1 with an
 * error set, which fails the import. Functions reach the state through the
 * module they are called on: QK_MODULE_STATE(NAME, self). */
#if QK_PY3

#if PY_VERSION_HEX >= 0x030C0000
#define QK_MODULE_INTERPRETERS_SLOT_ {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#else
#define QK_MODULE_INTERPRETERS_SLOT_
#endif

#define QK_MODULE(name, doc, methods)                                                                   \
    static PyModuleDef_Slot name##_slots_[] = {QK_MODULE_INTERPRETERS_SLOT_{0, NULL}};                  \
    static PyModuleDef name##_def_ = {PyModuleDef_HEAD_INIT, #name, doc, 0, methods, name##_slots_,     \
                                      NULL, NULL, NULL};                                                \
    PyMODINIT_FUNC PyInit_##name(void) { return PyModuleDef_Init(&name##_def_); }

/* Each module object carries its state. */
#define QK_MODULE_STATE_STORAGE(name)

/* The state of a module made from this file's definition (borrowed), or NULL
   before it has one. */
#define QK_MODULE_STATE(name, module) ((name##_state *)PyModule_GetState(module))

/* The interpreter's callbacks hand the module's functions its state. A module
   may have none yet: 3.8 calls traverse and free before EXEC has run too. */
#define QK_MODULE_WITH_STATE(name, doc, methods)                                                        \
    static int name##_exec_(PyObject *m)                                                                \
    {                                                                                                   \
        return name##_exec(m, QK_MODULE_STATE(name, m));                                                \
    }                                                                                                   \
    static int name##_traverse_(PyObject *m, visitproc visit, void *arg)                                \
    {                                                                                                   \
        name##_state *st = QK_MODULE_STATE(name, m);                                                    \
        return st != NULL ? name##_traverse(st, visit, arg) : 0;                                        \
    }                                                                                                   \
    static int name##_clear_(PyObject *m)                                                               \
    {                                                                                                   \
        name##_state *st = QK_MODULE_STATE(name, m);                                                    \
        return st != NULL ? name##_clear(st) : 0;                                                       \
    }                                                                                                   \
    static void name##_free_(void *m) { name##_clear_((PyObject *)m); }                                 \
    static PyModuleDef_Slot name##_slots_[] = {                                                         \
        {Py_mod_exec, (void *)name##_exec_}, QK_MODULE_INTERPRETERS_SLOT_{0, NULL}};                    \
    static PyModuleDef name##_def_ = {PyModuleDef_HEAD_INIT, #name, doc, sizeof(name##_state), methods, \
                                      name##_slots_, name##_traverse_, name##_clear_, name##_free_};    \
    PyMODINIT_FUNC PyInit_##name(void) { return PyModuleDef_Init(&name##_def_); }

/* For code that is not called on the module: the state of the module NAME in
   the calling thread's interpreter, the one `import NAME` there finds in
   sys.modules, if this file's definition made it; else NULL, with no error
   set. Borrowed. */
#define QK_MODULE_CURRENT_STATE(name) \
    ((name##_state *)qk_module_current_state_(#name, &name##_def_))
static inline void *qk_module_current_state_(const char *name, PyModuleDef *def)
{
    PyObject *modules = PyImport_GetModuleDict(); /* borrowed */
    PyObject *module = modules != NULL ? PyDict_GetItemString(modules, name) : NULL; /* borrowed */
    if (module == NULL || !PyModule_Check(module) || PyModule_GetDef(module) != def)
        return NULL;
    return PyModule_GetState(module);
}

#else /* 2.7 */

#define QK_MODULE(name, doc, methods)                                            \
    PyMODINIT_FUNC init##name(void)                                              \
    {                                                                            \
        (void)Py_InitModule4(#name, methods, doc, NULL, PYTHON_API_VERSION);     \
    }

/* The process's one state, zeroed. */
#define QK_MODULE_STATE_STORAGE(name) static name##_state name##_state_;

#define QK_MODULE_STATE(name, module) ((void)(module), &name##_state_)

/* The module table keeps the module; a failed EXEC leaves its error set, which
   fails the import. */
#define QK_MODULE_WITH_STATE(name, doc, methods)                                 \
    PyMODINIT_FUNC init##name(void)                                              \
    {                                                                            \
        (void)name##_traverse;                                                   \
        (void)name##_clear;                                                      \
        PyObject *m = Py_InitModule4(#name, methods, doc, NULL, PYTHON_API_VERSION); \
        if (m != NULL)                                                           \
            (void)name##_exec(m, &name##_state_);                                \
    }

#define QK_MODULE_CURRENT_STATE(name) (&name##_state_)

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

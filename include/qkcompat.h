/* qkcompat.h: the names that read the same on CPython 2.7 and 3.x.
 *
 * Macros only, so that hosts, the library, the programs and the extension
 * modules may all use them, in C89 as well as in C++.
 */
#ifndef QKCOMPAT_H
#define QKCOMPAT_H

/* "#" formats take Py_ssize_t lengths on every version. */
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#if PY_MAJOR_VERSION >= 3
#define QK_PY3 1
#define QKText_Check(o) PyUnicode_Check(o)
#define QKText_FromString(s) PyUnicode_FromString(s)
#define QKText_AsString(o) PyUnicode_AsUTF8(o) /* borrowed UTF-8, NULL on error */
#define QKInt_FromLong(v) PyLong_FromLong(v)
#define QKInt_AsLong(o) PyLong_AsLong(o)
/* Evaluates a code object: new reference, NULL with an error set. */
#define QKEval_Code(code, globals, locals) PyEval_EvalCode((code), (globals), (locals))
#else
#define QK_PY3 0
#define QKText_Check(o) PyString_Check(o)
#define QKText_FromString(s) PyString_FromString(s)
#define QKText_AsString(o) PyString_AsString(o)
#define QKInt_FromLong(v) PyInt_FromLong(v)
#define QKInt_AsLong(o) PyInt_AsLong(o)
/* 2.7 declares the code parameter as PyCodeObject *. */
#define QKEval_Code(code, globals, locals) PyEval_EvalCode((PyCodeObject *)(code), (globals), (locals))
#endif

/* Threads. QKGILState_Check(): whether the calling thread holds the
   interpreter's lock with the thread state the interpreter made or recorded
   for it (3.4+ has the call; 2.7 compares the running thread state with the
   thread's own). QKInterpreter_IsFinalizing(): whether the interpreter is
   being shut down (2.7 does not say: 0). */
#if PY_VERSION_HEX >= 0x03040000
#define QKGILState_Check() PyGILState_Check()
#else
/* The thread's own state does not change under it; the running one may, so
   the test must not rest on reading that one as NULL. */
#define QKGILState_Check() \
    (PyGILState_GetThisThreadState() != NULL && PyGILState_GetThisThreadState() == _PyThreadState_Current)
#endif
/* QKEval_InitThreads(): makes the interpreter's lock real before a thread
   gives it up (3.7+ always has it). */
#if PY_VERSION_HEX >= 0x03070000
#define QKEval_InitThreads() ((void)0)
#else
#define QKEval_InitThreads() PyEval_InitThreads()
#endif
/* QK_HAVE_INTERPRETER_GUARD: 3.15's interpreter views and guards (PEP 788),
   with which a thread that comes for the interpreter's lock while the
   interpreter finalizes is refused instead of waiting forever. */
#if PY_VERSION_HEX >= 0x030F0000
#define QK_HAVE_INTERPRETER_GUARD 1
#endif
#if PY_VERSION_HEX >= 0x030D0000
#define QKInterpreter_IsFinalizing() Py_IsFinalizing()
#elif PY_VERSION_HEX >= 0x03070000
#define QKInterpreter_IsFinalizing() _Py_IsFinalizing()
#else
#define QKInterpreter_IsFinalizing() 0
#endif

#endif /* QKCOMPAT_H */

/* qkembed.h: run Python code, call Python callables and move values across
 * the border from C or C++, with one call per step.
 *
 * Conventions for every function below:
 *   - No set-up call is needed: each function starts the interpreter itself.
 *     The library never shuts it down.
 *   - Threads: only the thread that started the interpreter may call the
 *     library (or use the native interface); it keeps the interpreter's lock
 *     for the life of the process.
 *   - int results are 0 for success and -1 for failure; object results are a
 *     handle or NULL. A failure leaves the interpreter's error indicator set,
 *     neither printed nor cleared (PyErr_Print, or QK_Fetch_Error_Text).
 *   - Handles and texts the host passes in are borrowed: never released, never
 *     kept.
 *   - A module name of NULL means "__main__".
 *   - resfmt/cresult: a one-unit result format in PyArg_Parse notation and the
 *     address of the host variable that receives the value. "O" hands over a
 *     new reference, "s" a heap copy to free() with free; other units store a
 *     plain value. A NULL cresult drops the result. See QK_Convert_Result.
 *   - argfmt/...: a format in Py_BuildValue notation followed by its values;
 *     for calls it must describe a tuple ("()", "(ss)", "(iis)"). Objects
 *     passed with "O" stay the caller's.
 */
#ifndef QKEMBED_H
#define QKEMBED_H

/* Python.h first, as Python asks (it sets feature macros), so hosts may also
   use the native interface. */
#include "qkcompat.h"
#include <stdio.h>

/* Symbols of the public interface. */
#ifndef QK_API
#define QK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- switches and buffers ------------------------------------------------ */

/* Code-string modes. Any other value runs as statements (see QK_Run_Codestr);
   in C++ the enumeration has int as its fixed type so that such values are
   well-defined there too. */
#ifdef __cplusplus
enum QKStringModes : int {
#else
typedef enum QKStringModes {
#endif
    QK_EXPRESSION = 0, /* one expression; its value is the result */
    QK_STATEMENT = 1   /* statements; no result value */
#ifdef __cplusplus
};
#else
} QKStringModes;
#endif

/* Set by the host between calls; any nonzero value counts; read at every call.
   QK_TIMEOUT (a time limit) is declared with the keyword calls below. */
QK_API extern int QK_RELOAD; /* reload modules from source at every load */
QK_API extern int QK_DEBUG;  /* run code strings, code objects and calls under pdb */

/* Filled by QK_Fetch_Error_Text: NUL-terminated, at most 1023 characters. */
#define QK_ERROR_TEXT_SIZE 1024
QK_API extern char QK_last_error_type[QK_ERROR_TEXT_SIZE];
QK_API extern char QK_last_error_info[QK_ERROR_TEXT_SIZE];
QK_API extern char QK_last_error_trace[QK_ERROR_TEXT_SIZE];
QK_API extern PyObject *QK_last_traceback; /* borrowed for the host, valid until the next capture */

/* ---- start-up and modules (name -> module) -------------------------------- */

/* Starts the interpreter; returns modname, or the static text "__main__" for NULL.
   Never a copy: do not free it. */
QK_API const char *QK_Init(const char *modname);
/* Makes sure a dummy (namespace-only) module of that name exists; NULL is refused. */
QK_API int QK_Make_Dummy_Module(const char *modname);
/* Finds, imports or (while QK_RELOAD) reloads a module. Borrowed: do not release. */
QK_API PyObject *QK_Load_Module(const char *modname);
/* Loads the module and fetches one attribute. New reference: release it. */
QK_API PyObject *QK_Load_Attribute(const char *modname, const char *attrname);
/* Interactive prompt on standard input until end of input; banner only if prompt
   is not NULL. Returns the loop's result, 0 at end of input. Never under a time
   limit (QK_TIMEOUT). */
QK_API int QK_Run_Command_Line(const char *prompt);

/* ---- result conversion and globals (Python -> host, host -> Python) ---- */

/* Converts a result. Steals presult (NULL gives -1); "O" hands it to *resTarget,
   "s" stores a heap copy to free; NULL resTarget drops it. */
QK_API int QK_Convert_Result(PyObject *presult, const char *resFormat, void *resTarget);
/* Reads a module global through resfmt into *cresult (see QK_Convert_Result). */
QK_API int QK_Get_Global(const char *modname, const char *varname, const char *resfmt, void *cresult);
/* Builds a value from valfmt and the values behind it and stores it as a module
   global; the module keeps its own reference. */
QK_API int QK_Set_Global(const char *modname, const char *varname, const char *valfmt, ...);

/* ---- code strings and compiled code (text -> value) ---------------------- */

/* Runs code in the module's namespace. QK_STATEMENT ignores resfmt/cresult;
   other modes convert the result (see QK_Convert_Result). */
QK_API int QK_Run_Codestr(QKStringModes mode, const char *code, const char *modname,
                   const char *resfmt, void *cresult);
/* Compiles code under the file name "<QK_Compile_Codestr>". New reference. */
QK_API PyObject *QK_Compile_Codestr(QKStringModes mode, const char *codestr);
/* Runs a code object (borrowed) in the module's namespace. A non-code object
   gives -1 with no error set. */
QK_API int QK_Run_Bytecode(PyObject *codeobj, const char *modname, const char *resfmt, void *restarget);

/* ---- calls (host values -> call -> host value) --------------------------- */

/* Calls modname.funcname with the tuple argfmt builds. */
QK_API int QK_Run_Function(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                    const char *argfmt, ...);
/* Calls a callable the host holds (borrowed) with the tuple argfmt builds. */
QK_API int QK_Run_Known_Callable(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...);

/* ---- methods and members (object -> host value, host value -> object) ---- */

/* Calls pobject.method (pobject borrowed) with the tuple argfmt builds. */
QK_API int QK_Run_Method(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                  const char *argfmt, ...);
/* Reads pobject.attrname (pobject borrowed) through resfmt into *cresult. */
QK_API int QK_Get_Member(PyObject *pobject, const char *attrname, const char *resfmt, void *cresult);
/* Builds a value from argfmt (one unit gives the value itself) and stores it as
   pobject.attrname; the object keeps its own reference. */
QK_API int QK_Set_Member(PyObject *pobject, const char *attrname, const char *argfmt, ...);

/* ---- keyword calls and time limits (host values -> call -> host value) ---- */

/* The keyword forms of QK_Run_Function, QK_Run_Known_Callable and QK_Run_Method:
   the same parameters, ownership, conversion, QK_RELOAD and QK_DEBUG handling
   (under pdb: pdb.runcall(func, *args, **kwargs)), but argfmt builds two values,
   the positional tuple and then the keyword dictionary:
       QK_Run_Function_Kw("json", "dumps", "s", &text, "(O){s:i}", obj, "indent", 2)
   Any other shape ("(ii)", "{s:i}", "(i)(i)") gives -1 with TypeError naming the
   format; keys that are not texts fail as the interpreter's own call does. */
QK_API int QK_Run_Function_Kw(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                       const char *argfmt, ...);
QK_API int QK_Run_Known_Callable_Kw(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...);
QK_API int QK_Run_Method_Kw(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                     const char *argfmt, ...);

/* Time limit in milliseconds of every library call (code strings, code objects,
   calls alike; not the prompt of QK_Run_Command_Line); 0 (the default) or less
   for none. Set by the host between calls,
   read when a call starts; a call that Python code makes back into the library
   counts against the outermost call's limit.
   A call that runs longer gets TimeoutError (2.7: a RuntimeError saying that the
   time limit ran out; a subclass named TimeoutError in both) raised inside its
   Python code, and again after every further interval while it keeps running
   (code that catches it), and returns -1 with the error pending when the
   exception leaves it. Python code is interrupted between two of its
   instructions; a native call that blocks (time.sleep, a blocking read) is
   interrupted as soon as the interpreter can deliver the exception, at the
   latest when it returns. The interpreter and later calls are not touched.
   One watchdog thread of the library's own, started by the first call with a
   limit, watches the deadlines of every thread's calls (at most 64 threads at
   once; a thread beyond that runs without a limit); each thread's calls have
   their own deadline; a forked child gets a watchdog of its own. With
   QK_TIMEOUT 0 no thread runs and nothing is paid. */
QK_API extern int QK_TIMEOUT;

/* ---- debug mode (used while QK_DEBUG is set) ----------------------------- */

/* pdb.runcall(func, *args); func and args borrowed. New reference or NULL. */
QK_API PyObject *QK_Debug_Function(PyObject *func, PyObject *args);
/* pdb.runeval (QK_EXPRESSION) or pdb.run (other modes) in moddict (borrowed).
   New reference or NULL. */
QK_API PyObject *QK_Debug_Codestr(QKStringModes mode, const char *codestring, PyObject *moddict);
/* pdb.runeval of a code object in moddict (both borrowed). New reference or NULL. */
QK_API PyObject *QK_Debug_Bytecode(PyObject *codeobject, PyObject *moddict);

/* ---- errors (pending exception -> texts) --------------------------------- */

/* Takes the pending exception (clearing it) into the three QK_last_error_*
   buffers and keeps its traceback in QK_last_traceback (the library's reference).
   No error is pending afterwards, also when a step of the capture failed (its
   text is then the fallback). */
QK_API void QK_Fetch_Error_Text(void);
/* Prints the pending exception and clears it, as PyErr_Print does, except that
   SystemExit is printed like any other exception instead of ending the process.
   Nothing happens when no error is pending. Hosts use this instead of PyErr_Print. */
QK_API void QK_Print_Error(void);

#ifdef __cplusplus
}
#endif

#endif /* QKEMBED_H */

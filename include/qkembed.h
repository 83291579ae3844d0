/* qkembed.h: run Python code, call Python callables and move values across
 * the border from C or C++, with one call per step.
 *
 * Conventions for every function below:
 *   - No set-up call is needed: each function starts the interpreter itself.
 *     The library never shuts it down.
 *   - Threads: by default only the thread that started the interpreter may
 *     call the library (or use the native interface); it keeps the
 *     interpreter's lock for the life of the process. After QK_Enable_Threads
 *     any thread may call every function (see "threads" below).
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
   Process-wide also in threaded mode: a threaded host sets them while no call
   runs on any thread, or under QK_Lock. */
QK_API extern int QK_RELOAD; /* reload modules from source at every load */
QK_API extern int QK_DEBUG;  /* run code strings, code objects and calls under pdb */

/* Filled by QK_Fetch_Error_Text: NUL-terminated, at most 1023 characters.
   Shared by all threads: the next capture on any thread overwrites them;
   threaded hosts use QK_Fetch_Error_Texts instead. */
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
   is not NULL. Returns the loop's result, 0 at end of input. */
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
   text is then the fallback). Captures on two threads never mix their texts,
   but the buffers are shared: see QK_Fetch_Error_Texts. */
QK_API void QK_Fetch_Error_Text(void);
/* Takes the calling thread's pending exception (clearing it) and hands out its
   texts as heap copies to free with free, each whole (no length cut): *type
   its type, *info its value, *trace its traceback as the interpreter's report
   prints it ("Traceback (most recent call last):" and the frames); a fallback
   text where the capture of one failed. Any of the three may be NULL to skip
   that text. Returns 0; -1 with the requested ones set to NULL when no
   exception was pending (or memory ran out, the exception then taken). Uses
   no shared buffer: safe on any thread, in both modes. */
QK_API int QK_Fetch_Error_Texts(char **type, char **info, char **trace);
/* Prints the pending exception and clears it, as PyErr_Print does, except that
   SystemExit is printed like any other exception instead of ending the process.
   Nothing happens when no error is pending. Hosts use this instead of PyErr_Print. */
QK_API void QK_Print_Error(void);

/* ---- threads (any host thread -> the interpreter) ------------------------ */

/* Threaded mode. Starts the interpreter if none runs, then the calling thread
   gives the interpreter's lock up: from then on every QK_ function may be
   called from any thread, any number at once; each takes the lock for the
   length of its call and gives it back before it returns (a call that Python
   code makes back into the library, or one made by a thread that holds the
   lock already, keeps it). Each host thread keeps one thread state of its own
   for as long as it lives, so an error a call leaves pending stays with that
   thread, until it prints, captures or clears it; it is released when the
   thread ends. Python threads run while no call holds the lock. On 3.15+ a
   call that comes while the interpreter finalizes fails at once (-1 or NULL,
   no error set) instead of waiting for a lock that never comes back.
   Call it once, outside any library call, on the thread that started the
   interpreter (or before anything started it). A second call returns 0 and
   changes nothing. Returns -1 when the calling thread does not hold the
   interpreter that another thread started, or from inside a library call; no
   error can be set then (the thread has no interpreter to set it in). */
QK_API int QK_Enable_Threads(void);
/* Bracket a host's own use of the native interface in threaded mode
   (PyErr_Print, Py_DECREF of a handle received with "O", PyArg_Parse): QK_Lock
   takes the interpreter's lock with the thread's own thread state (where the
   thread's pending error lives), QK_Unlock gives it back. Nestable on one
   thread, pair by pair; QK_ calls may be made inside. Before QK_Enable_Threads
   both do nothing (the starting thread holds the interpreter anyway), and so
   does QK_Lock when no interpreter runs or (3.15+) it finalizes. */
QK_API void QK_Lock(void);
QK_API void QK_Unlock(void);

#ifdef __cplusplus
}
#endif

#endif /* QKEMBED_H */

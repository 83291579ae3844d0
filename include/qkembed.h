/** \file qkembed.h
 * \brief Run Python code, call Python callables and move values across the
 * border from C or C++, with one call per step.
 *
 * \section conventions Conventions for every function
 *
 *   - No set-up call is needed: each function starts the interpreter itself
 *     (see "set-up and life cycle" for the choices a host may make first).
 *     Only QK_Finalize shuts it down.
 *   - Threads: by default only the thread that started the interpreter may
 *     call the library (or use the native interface); it keeps the
 *     interpreter's lock for the life of the process. After QK_Enable_Threads
 *     any thread may call every function (see "threads" below).
 *   - int results are 0 for success and -1 for failure; object results are a
 *     handle or NULL. A failure leaves the interpreter's error indicator set,
 *     neither printed nor cleared (QK_Print_Error, or QK_Fetch_Error_Text).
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
 *   - A NULL where a name, text, format or handle is required fails with -1 or
 *     NULL and SystemError "<function>: <what> must not be NULL".
 */
#ifndef QKEMBED_H
#define QKEMBED_H

/* Python.h first, as Python asks (it sets feature macros), so hosts may also
   use the native interface. */
#include "qkcompat.h"
#include <stdio.h>

/** \defgroup version Versions
 * The interface this header declares (the build reads these lines); compare
 * with QK_Version(), the library a host runs with.
 * @{ */
#define QKEMBED_VERSION_MAJOR 1     /**< incompatible changes of the interface */
#define QKEMBED_VERSION_MINOR 1     /**< additions to the interface */
#define QKEMBED_VERSION_PATCH 0     /**< fixes */
#define QKEMBED_VERSION "1.1.0"     /**< the three as text */
/** @} */

/** Marks the symbols of the public interface. */
#ifndef QK_API
#define QK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- switches and buffers ------------------------------------------------ */

/** \defgroup switches Switches and buffers
 * What the host sets between calls, and what the error capture fills.
 * @{ */

/** Code-string modes. Any other value runs as statements (see QK_Run_Codestr);
   in C++ the enumeration has int as its fixed type so that such values are
   well-defined there too. */
#ifdef __cplusplus
enum QKStringModes : int {
#else
typedef enum QKStringModes {
#endif
    QK_EXPRESSION = 0, /**< one expression; its value is the result */
    QK_STATEMENT = 1   /**< statements; no result value */
#ifdef __cplusplus
};
#else
} QKStringModes;
#endif

/* Set by the host between calls; any nonzero value counts; read at every call.
   Process-wide also in threaded mode: a threaded host sets them while no call
   runs on any thread, or under QK_Lock. QK_TIMEOUT (a time limit) is declared
   with the keyword calls below. */
QK_API extern int QK_RELOAD; /**< reload modules from source at every load (dummy modules never) */
QK_API extern int QK_DEBUG;  /**< run code strings, code objects and calls under pdb */

/** Size of each QK_last_error_* buffer: NUL-terminated, at most 1023 bytes of
    text, cut at a character boundary. Filled by QK_Fetch_Error_Text and shared
    by all threads: the next capture on any thread overwrites them; threaded
    hosts use QK_Fetch_Error_Texts instead. */
#define QK_ERROR_TEXT_SIZE 1024
QK_API extern char QK_last_error_type[QK_ERROR_TEXT_SIZE];  /**< str() of the captured type, or "<unknown exception type>" */
QK_API extern char QK_last_error_info[QK_ERROR_TEXT_SIZE];  /**< str() of the captured value, or "<unknown exception data>" */
QK_API extern char QK_last_error_trace[QK_ERROR_TEXT_SIZE]; /**< the printed traceback, or "<unknown exception traceback>" */
QK_API extern PyObject *QK_last_traceback; /**< the captured traceback object: borrowed for the host, valid until the next capture */
/** @} */

/* ---- start-up and modules (name -> module) -------------------------------- */

/** \defgroup modules Start-up and modules (name -> module)
 * @{ */

/** The running library's version.
    \return "MAJOR.MINOR.PATCH", static text: do not free. */
QK_API const char *QK_Version(void);

/** Starts the interpreter unless it runs.
    \param modname a module name, or NULL
    \return modname itself, or the static text "__main__" for NULL: never a
            copy, do not free it. */
QK_API const char *QK_Init(const char *modname);
/** Makes sure a dummy (namespace-only) module of that name exists: the module
    table's entry, made when absent, gets "__dummy__" and "__builtins__".
    \param modname the name; NULL is refused
    \return 0, or -1 with the error set */
QK_API int QK_Make_Dummy_Module(const char *modname);
/** Finds a module in the module table, imports it, or (while QK_RELOAD) reloads
    it from source.
    \param modname the name, NULL for "__main__"
    \return the module, borrowed (do not release); NULL with the error set */
QK_API PyObject *QK_Load_Module(const char *modname);
/** Loads the module as QK_Load_Module does and fetches one attribute.
    \param modname the module's name, NULL for "__main__"
    \param attrname the attribute's name
    \return a new reference (release it); NULL with the error set */
QK_API PyObject *QK_Load_Attribute(const char *modname, const char *attrname);
/** Runs the interactive prompt on standard input until end of input; never
    under a time limit (QK_TIMEOUT).
    \param prompt printed as a banner "[prompt <ctrl-d exits>]" unless NULL
    \return the loop's result, 0 at end of input */
QK_API int QK_Run_Command_Line(const char *prompt);
/** @} */

/* ---- result conversion and globals (Python -> host, host -> Python) ---- */

/** \defgroup globals Result conversion and globals (Python -> host, host -> Python)
 * @{ */

/** Converts a result into a host value.
    \param presult the object; stolen (released, or handed over with "O"); NULL
           gives -1 with the error as it stands
    \param resFormat one unit of "bBhHiIlkLKncCfdDpsO", optionally followed by a
           ":name" or ";message" tail; other formats fail with SystemError
    \param resTarget the host variable: "O" stores presult itself (a new
           reference for the host), "s" a heap copy (free it), other units
           the value; NULL drops the result
    \return 0, or -1 with the error set */
QK_API int QK_Convert_Result(PyObject *presult, const char *resFormat, void *resTarget);
/** Reads a module global.
    \param modname the module (loaded as QK_Load_Module does), NULL for "__main__"
    \param varname the global's name
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \return 0, or -1 with the error set */
QK_API int QK_Get_Global(const char *modname, const char *varname, const char *resfmt, void *cresult);
/** Builds a value and stores it as a module global; the module keeps its own
    reference, objects passed with "O" stay the caller's.
    \param modname the module, NULL for "__main__"
    \param varname the global's name
    \param valfmt a Py_BuildValue format for one value, followed by its values
    \return 0, or -1 with the error set */
QK_API int QK_Set_Global(const char *modname, const char *varname, const char *valfmt, ...);
/** @} */

/* ---- code strings and compiled code (text -> value) ---------------------- */

/** \defgroup code Code strings and compiled code (text -> value)
 * @{ */

/** Runs code in a module's namespace (under pdb while QK_DEBUG).
    \param mode QK_EXPRESSION evaluates one expression; any other value runs
           statements and ignores resfmt/cresult
    \param code the code text (UTF-8 on 3.x)
    \param modname the module, NULL for "__main__"
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \return 0, or -1 with the error set */
QK_API int QK_Run_Codestr(QKStringModes mode, const char *code, const char *modname,
                   const char *resfmt, void *cresult);
/** Compiles code under the file name "<QK_Compile_Codestr>".
    \param mode QK_EXPRESSION, QK_STATEMENT, any other value: one interactive statement
    \param codestr the code text
    \return a new reference to the code object; NULL with the error set */
QK_API PyObject *QK_Compile_Codestr(QKStringModes mode, const char *codestr);
/** Runs a code object in a module's namespace (under pdb while QK_DEBUG).
    \param codeobj the code object, borrowed; a non-code object gives -1 with
           no error set
    \param modname the module, NULL for "__main__"
    \param resfmt,restarget the result format and target (QK_Convert_Result)
    \return 0, or -1 */
QK_API int QK_Run_Bytecode(PyObject *codeobj, const char *modname, const char *resfmt, void *restarget);
/** @} */

/* ---- calls (host values -> call -> host value) --------------------------- */

/** \defgroup calls Calls (host values -> call -> host value)
 * @{ */

/** Calls modname.funcname (under pdb while QK_DEBUG, except functions of pdb itself).
    \param modname the module (loaded as QK_Load_Module does), NULL for "__main__"
    \param funcname the function's name
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \param argfmt a Py_BuildValue format that builds the argument tuple, followed
           by its values; other shapes fail with TypeError
    \return 0, or -1 with the error set */
QK_API int QK_Run_Function(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                    const char *argfmt, ...);
/** Calls a callable the host holds (under pdb while QK_DEBUG).
    \param object the callable, borrowed
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \param argfmt the argument tuple's format and its values, as for QK_Run_Function
    \return 0, or -1 with the error set */
QK_API int QK_Run_Known_Callable(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...);
/** @} */

/* ---- methods and members (object -> host value, host value -> object) ---- */

/** \defgroup members Methods and members (object -> host value, host value -> object)
 * @{ */

/** Calls pobject.method (under pdb while QK_DEBUG).
    \param pobject the object, borrowed
    \param method the method's name
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \param argfmt the argument tuple's format and its values, as for QK_Run_Function
    \return 0, or -1 with the error set */
QK_API int QK_Run_Method(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                  const char *argfmt, ...);
/** Reads pobject.attrname.
    \param pobject the object, borrowed
    \param attrname the attribute's name
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \return 0, or -1 with the error set */
QK_API int QK_Get_Member(PyObject *pobject, const char *attrname, const char *resfmt, void *cresult);
/** Builds a value and stores it as pobject.attrname; the object keeps its own
    reference.
    \param pobject the object, borrowed
    \param attrname the attribute's name
    \param argfmt a Py_BuildValue format (one unit gives the value itself),
           followed by its values
    \return 0, or -1 with the error set */
QK_API int QK_Set_Member(PyObject *pobject, const char *attrname, const char *argfmt, ...);
/** @} */

/* ---- keyword calls and time limits (host values -> call -> host value) ---- */

/** \defgroup keywords Keyword calls and time limits (host values -> call -> host value)
 * The keyword forms of QK_Run_Function, QK_Run_Known_Callable and
 * QK_Run_Method take the same parameters, ownership, conversion, QK_RELOAD and
 * QK_DEBUG handling (under pdb: pdb.runcall(func, *args, **kwargs)), but
 * argfmt builds two values, the positional tuple and then the keyword
 * dictionary:
 *
 *     QK_Run_Function_Kw("json", "dumps", "s", &text, "(O){s:i}", obj, "indent", 2)
 *
 * Any other shape ("(ii)", "{s:i}", "(i)(i)") gives -1 with TypeError naming
 * the format; keys that are not texts fail as the interpreter's own call does.
 * @{ */

/** modname.funcname(*args, **kwargs), as QK_Run_Function does it.
    \param modname the module, NULL for "__main__"
    \param funcname the function's name
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \param argfmt builds the positional tuple and the keyword dictionary ("(O){s:i}"),
           followed by their values
    \return 0, or -1 with the error set */
QK_API int QK_Run_Function_Kw(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                       const char *argfmt, ...);
/** object(*args, **kwargs), as QK_Run_Known_Callable does it.
    \param object the callable, borrowed
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \param argfmt the tuple and dictionary format and their values, as for QK_Run_Function_Kw
    \return 0, or -1 with the error set */
QK_API int QK_Run_Known_Callable_Kw(PyObject *object, const char *resfmt, void *cresult, const char *argfmt, ...);
/** pobject.method(*args, **kwargs), as QK_Run_Method does it.
    \param pobject the object, borrowed
    \param method the method's name
    \param resfmt,cresult the result format and target (QK_Convert_Result)
    \param argfmt the tuple and dictionary format and their values, as for QK_Run_Function_Kw
    \return 0, or -1 with the error set */
QK_API int QK_Run_Method_Kw(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                     const char *argfmt, ...);

/** Time limit in milliseconds of every library call (code strings, code
    objects, calls alike; not the prompt of QK_Run_Command_Line); 0 (the
    default) or less for none. Set by the host between calls, read when a call
    starts; a call that Python code makes back into the library counts against
    the outermost call's limit.
    A call that runs longer gets TimeoutError (2.7: a RuntimeError saying that
    the time limit ran out; a subclass named TimeoutError in both) raised inside
    its Python code, and again after every further interval while it keeps
    running (code that catches it), and returns -1 with the error pending when
    the exception leaves it. Python code is interrupted between two of its
    instructions; a native call that blocks (time.sleep, a blocking read) is
    interrupted as soon as the interpreter can deliver the exception, at the
    latest when it returns. The interpreter and later calls are not touched.
    One watchdog thread of the library's own, started by the first call with a
    limit, watches the deadlines of every thread's calls (at most 64 threads at
    once; a thread beyond that runs without a limit); each thread's calls have
    their own deadline; a forked child gets a watchdog of its own. Calls in an
    interpreter of a thread's own (QK_Own_Interpreter) are not interrupted.
    With QK_TIMEOUT 0 no thread runs and nothing is paid. */
QK_API extern int QK_TIMEOUT;
/** @} */

/* ---- debug mode (used while QK_DEBUG is set) ----------------------------- */

/** \defgroup debug Debug mode (used while QK_DEBUG is set)
 * The debugger's module is loaded without reload, whatever QK_RELOAD says.
 * @{ */

/** pdb.runcall(func, *args).
    \param func the callable, borrowed
    \param args the argument tuple, borrowed; anything else fails with TypeError
    \return a new reference, or NULL with the error set */
QK_API PyObject *QK_Debug_Function(PyObject *func, PyObject *args);
/** pdb.runeval (QK_EXPRESSION) or pdb.run (other modes) of a code text.
    \param mode the code string mode
    \param codestring the code text
    \param moddict the namespace dictionary, borrowed (globals and locals)
    \return a new reference, or NULL with the error set */
QK_API PyObject *QK_Debug_Codestr(QKStringModes mode, const char *codestring, PyObject *moddict);
/** pdb.runeval of a code object.
    \param codeobject the code object, borrowed
    \param moddict the namespace dictionary, borrowed
    \return a new reference, or NULL with the error set */
QK_API PyObject *QK_Debug_Bytecode(PyObject *codeobject, PyObject *moddict);
/** @} */

/* ---- set-up and life cycle (host -> interpreter start, output, end) ------- */

/** \defgroup setup Set-up and life cycle (host -> interpreter start, output, end)
 * What a host may choose before the interpreter starts, where Python's output
 * goes, and the interpreter's end. A host that sets nothing gets the
 * interpreter the library was built for, started by the first call.
 * @{ */

/** Set by the host; any nonzero value counts; read when the interpreter starts.
    Starts it as CPython's isolated configuration does: PYTHON* environment
    variables and the user's site folder ignored, the current folder not on the
    path, no signal handlers installed by Python (the host keeps its SIGINT and
    SIGPIPE handling). */
QK_API extern int QK_ISOLATED;

/** Puts a folder on the module search path ahead of everything else; several
    calls keep call order, the first call's folder first. Before start it is
    applied when the interpreter starts (also every restart after QK_Finalize);
    after start it changes sys.path at once. Never starts the interpreter.
    \param dir the folder, borrowed and copied; NULL or "" is refused
    \return 0, or -1 (with an error set when the interpreter runs) */
QK_API int QK_Add_Search_Path(const char *dir);
/** Before start only: the interpreter starts as the environment's own
    bin/python would (its site-packages importable, sys.prefix the environment),
    through CPython's own pyvenv.cfg logic. On 2.7 only environments that carry
    their own site module (virtualenv's) work this way, and 2.7 keeps the paths
    of its first start for the life of the process.
    \param venv the environment's folder, borrowed and copied; NULL drops an
           earlier choice
    \return 0; -1 for a folder without pyvenv.cfg or made for another Python
            version (the reason is then what QK_Start_Error returns); -1 with
            RuntimeError once the interpreter runs */
QK_API int QK_Use_Virtual_Env(const char *venv);

/** Receives what Python writes to sys.stdout and sys.stderr. Called on the
    thread that writes, with the interpreter's lock held; Python code it runs
    through the library must not print (that would come back to the handler).
    \param stream 1 for sys.stdout, 2 for sys.stderr
    \param text UTF-8 text (bytes written to the streams' buffer as they were
           written), not NUL-terminated, valid only during the call
    \param length its length in bytes
    \param data the pointer given with the handler */
typedef void (*QKOutputHandler)(int stream, const char *text, size_t length, void *data);
/** From now on (also across restarts) Python's sys.stdout and sys.stderr write
    to the handler, in order and unbuffered, the interpreter's error reports
    included. The host's own C printing is untouched. Before or after start;
    never starts the interpreter.
    \param handler the handler; NULL gives Python its process streams back
    \param data handed to every call of the handler
    \return 0, or -1 with an error set when the streams could not be replaced */
QK_API int QK_Set_Output_Handler(QKOutputHandler handler, void *data);

/** Ends the interpreter: atexit functions run, non-daemon threads are joined,
    Python's streams flushed, and everything the library holds of it released
    (QK_last_traceback, caches, threaded mode). The next QK_ call starts a new
    interpreter with the same set-up, in single-threaded mode. In threaded mode
    the calling thread takes the lock for it: call it while no other thread is
    inside a library call. CPython itself does not survive every restart: some
    extension modules (numpy among them) refuse to load into a second
    interpreter, and a Python daemon thread still running when the interpreter
    ends can crash inside CPython once the next one runs (seen on 2.7 and
    3.13): stop such threads first. A host that wants nothing lost at exit
    calls this before it returns.
    \return 0 (also when none runs); -1 when the interpreter reported a failure
            while ending, or when called from inside a library call or while
            threads' own interpreters run (QK_Own_Interpreter; refused,
            RuntimeError set) */
QK_API int QK_Finalize(void);
/** Why the interpreter could not be started (or why QK_Use_Virtual_Env refused
    its folder). After a failed start every call returns -1 (or NULL) without
    an interpreter error, until a set-up call (or a change of QK_ISOLATED) lets
    the next call retry. On 3.x the interpreter cannot start again in a process
    where its start failed: no call retries then, and the text says so.
    \return static text of the library's, valid until the next set-up call or
            start; NULL while the interpreter runs or before any attempt */
QK_API const char *QK_Start_Error(void);
/** @} */

/* ---- errors (pending exception -> texts) --------------------------------- */

/** \defgroup errors Errors (pending exception -> texts)
 * @{ */

/** Takes the pending exception (clearing it, normalized) into the three
    QK_last_error_* buffers and keeps its traceback in QK_last_traceback (the
    library's reference; the previous one is released). No error is pending
    afterwards, also when a step of the capture failed (its text is then the
    fallback). The library's own in-memory file ignores QK_DEBUG and QK_RELOAD.
    Captures on two threads never mix their texts, but the buffers are shared:
    see QK_Fetch_Error_Texts. */
QK_API void QK_Fetch_Error_Text(void);
/** Takes the calling thread's pending exception (clearing it) and hands out
    its texts as heap copies, each whole (no length cut); a fallback text where
    the capture of one failed. Uses no shared buffer: safe on any thread, in
    both modes.
    \param type receives str() of the exception's type; NULL skips it
    \param info receives str() of its value; NULL skips it
    \param trace receives its traceback as the interpreter's report prints it
           ("Traceback (most recent call last):" and the frames); NULL skips it
    \return 0, the texts to free with free; -1 with the requested ones set to
            NULL when no exception was pending (or memory ran out, the
            exception then taken) */
QK_API int QK_Fetch_Error_Texts(char **type, char **info, char **trace);
/** Prints the pending exception and clears it, as PyErr_Print does, except that
    SystemExit is printed like any other exception instead of ending the process.
    Nothing happens when no error is pending. Hosts use this instead of PyErr_Print. */
QK_API void QK_Print_Error(void);
/** @} */

/* ---- threads (any host thread -> the interpreter) ------------------------ */

/** \defgroup threads Threads (any host thread -> the interpreter)
 * Single-threaded mode (the default): the thread whose call starts the
 * interpreter keeps its lock; nothing else changes. Threaded mode, after
 * QK_Enable_Threads: any thread may call.
 * @{ */

/** Threaded mode. Starts the interpreter if none runs, then the calling thread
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
    interpreter (or before anything started it).
    \return 0 (also for a second call, which changes nothing); -1 when the
            calling thread does not hold the interpreter that another thread
            started, or from inside a library call; no error can be set then
            (the thread has no interpreter to set it in) */
QK_API int QK_Enable_Threads(void);
/** Takes the interpreter's lock for a host's own use of the native interface
    in threaded mode (PyErr_Print, Py_DECREF of a handle received with "O",
    PyArg_Parse), with the thread's own thread state (where the thread's pending
    error lives). Nestable on one thread, pair by pair with QK_Unlock; QK_ calls
    may be made inside. Before QK_Enable_Threads it does nothing (the starting
    thread holds the interpreter anyway), and neither does it when no
    interpreter runs or (3.15+) it finalizes. */
QK_API void QK_Lock(void);
/** Gives back what the matching QK_Lock took. */
QK_API void QK_Unlock(void);
/** @} */

/* ---- interpreters of a thread's own (parallel Python) -------------------- */

/** \defgroup own Interpreters of a thread's own (parallel Python)
 * Threaded mode only. Handles (objects received with "O", compiled code from
 * QK_Compile_Codestr) belong to the interpreter in which they were received:
 * use and release them on the same thread while its interpreter lives.
 * @{ */

/** Gives the calling thread an interpreter of its own: from then on every QK_
    call on this thread (QK_Lock brackets too) runs there, with its own module
    table, __main__, dummy modules, imports and pending error, and search path
    entries and output handler as set up so far. On 3.12+ the interpreter has a
    lock of its own (PEP 684): threads with their own interpreters run Python in
    parallel with each other and with the shared interpreter (the output
    handler may then be called from several threads at once). Before 3.12 it
    is a sub-interpreter under the shared lock: correct, not parallel.
    Make set-up calls (QK_Add_Search_Path, QK_Set_Output_Handler) on a thread
    without an interpreter of its own: they count for the shared interpreter.
    Extension modules that cannot live in an isolated interpreter fail their
    import with ImportError; on 3.12 (_decimal, _datetime) and 3.13
    (_datetime), whose own-lock interpreters crash CPython on importing them,
    they are refused the same way and decimal and datetime use their
    pure-Python forms. QK_last_traceback and the QK_last_error_* buffers stay
    the shared interpreter's: QK_Fetch_Error_Text fills the buffers from the
    own interpreter's error but keeps no traceback object; QK_Fetch_Error_Texts
    is the form to use here. QK_TIMEOUT does not interrupt calls that run in
    an interpreter of a thread's own.
    \return 0 (also when the thread has its own interpreter already, which
            changes nothing); -1 with RuntimeError set when threaded mode is
            off (QK_Enable_Threads first), from inside a library call or a
            QK_Lock bracket, or when the interpreter could not be made */
QK_API int QK_Own_Interpreter(void);
/** Ends the calling thread's own interpreter: its modules, objects and pending
    error go with it; later calls on the thread run in the shared interpreter
    again. A thread that ends without calling it has its interpreter ended for
    it. QK_Finalize refuses (-1, RuntimeError) while any thread's own
    interpreter runs.
    \return 0 (also when the thread has none); -1 with RuntimeError set in the
            own interpreter from inside a library call or a QK_Lock bracket */
QK_API int QK_End_Own_Interpreter(void);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* QKEMBED_H */

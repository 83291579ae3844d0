// The library's internal layer: every public function is a thin entry point
// over these helpers, and no public function calls another. The entry point
// reads the flags (QK_RELOAD, QK_DEBUG) once and hands its decisions down as
// parameters; the library's own uses of Python (the debugger's module, the
// error capture's in-memory file) pass reload and debugger off.
#ifndef QKEMBED_INTERNAL_H
#define QKEMBED_INTERNAL_H

#include "qkembed.h"
#include "qkstartup.h"

#include <atomic>
#include <cstdarg>

// Module and attribute of the running version's in-memory text file.
#if QK_PY3
#define QK_STRINGIO_MODULE "io"
#else
#define QK_STRINGIO_MODULE "StringIO"
#endif
#define QK_STRINGIO_CLASS "StringIO"

// Thread-local storage of the library: static TLS (initial-exec), also when
// a plugin host dlopen()s the library. The default model gives dlopen()ed
// libraries dynamic TLS, on which LeakSanitizer's exit-time scan crashes.
#define QK_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
// The same for a plain value that other files read: __thread has no dynamic
// initialization, so that those files reach it directly, not through the
// wrapper function C++ gives an extern thread_local (which, in a host linked
// with the static library, handed out a null address in the sanitizer build).
#define QK_THREAD_VALUE __attribute__((tls_model("initial-exec"))) __thread

// How many library calls the calling thread is inside (callbacks nest).
extern QK_THREAD_VALUE int qk_depth;
// Whether the library has registered for the end of the running interpreter
// (set by the first entry into it, cleared when it ends).
extern bool qk_watching;

// Counts the interpreters the library has seen: it changes when the one it
// used was finalized (by the library or by the host), so that what was kept of
// it (objects, cached names) is known to be gone. Only forgotten, never
// released: the objects went with their interpreter.
extern unsigned long qk_generation;
// Forgets every object the library kept of an interpreter that has ended.
// Runs after finalization, with no interpreter: it must not touch objects.
void qk_forget_interpreter();

// ---- set-up and life cycle (qkembed-setup.cpp) -------------------------------

// Starts the interpreter with what the host set up (search path, virtual
// environment, QK_ISOLATED, output handler). False when the start failed or
// failed before with the same set-up (QK_Start_Error says why); no
// interpreter runs then. Never ends the process.
bool qk_setup_start();
// Applies the search path entries, the output handler and sys.argv to an
// interpreter the library has just met (its own or the host's).
void qk_setup_apply();
// The same for a thread's own interpreter, just made (current): the shared
// interpreter's record of what it placed is kept.
void qk_setup_apply_own();

// Reports an empty handle where the caller had to pass one, the way CPython's
// own object interface does (SystemError). Returns -1.
int qk_missing(const char *function, const char *what);

// Looks `key` up in `dict`. Borrowed; NULL when absent, with an error set
// only when the lookup itself failed (on 3.x a key that is no UTF-8 text).
PyObject *qk_dict_get(PyObject *dict, const char *key);

// ---- threads (qkembed-threads.cpp) ------------------------------------------

// Set once by QK_Enable_Threads: every entry then takes the interpreter's lock.
extern std::atomic<bool> qk_threads_on;
inline bool qk_threaded()
{
    return qk_threads_on.load(std::memory_order_acquire);
}
// Threaded mode: takes the interpreter's lock for an entry unless the calling
// thread holds it already (inside a call, under QK_Lock, a Python thread in a
// callback), with the thread's own thread state, made on its first call and
// kept until the thread ends. When no interpreter runs, `start` starts one,
// one thread at a time, and the starting thread takes the lock with it (a NULL
// `start` takes nothing then).
// Returns how it took the lock, for qk_thread_release; 0 when it did not; -1
// when the interpreter is finalizing (where the version can tell, 3.15): the
// call must not go on.
int qk_thread_acquire(bool (*start)());
// Gives back what qk_thread_acquire took (nothing for 0).
void qk_thread_release(int how);
// QK_Enable_Threads' work: the calling thread, which holds the interpreter,
// gives the lock up. 0, or -1 when it does not hold it or is inside a call.
int qk_enable_threads(bool outermost);
// QK_Lock and QK_Unlock: nestable brackets that take the lock as an entry does.
void qk_thread_lock();
void qk_thread_unlock();
// Forgets the thread states of an interpreter that has ended.
void qk_forget_threads();
// The calling thread's own interpreter's thread state, NULL when it has none;
// qk_thread_set_own records one (NULL: none, its lock not held). The thread's
// state in the shared interpreter (NULL when it has none yet).
PyThreadState *qk_thread_own();
void qk_thread_set_own(PyThreadState *own);
PyThreadState *qk_thread_shared_state();
// Whether the calling thread is inside a QK_Lock bracket.
bool qk_thread_in_lock();

// ---- interpreters of a thread's own (qkembed-own.cpp) ----------------------

// QK_Own_Interpreter's and QK_End_Own_Interpreter's work, inside an entry.
int qk_own_interpreter(bool outermost);
int qk_end_own_interpreter(bool outermost);
// Ends the own interpreter whose state `own` is current, its lock held; then
// no lock is held and no state is current. `shared`: the thread's state in the
// shared interpreter (used where the versions share one lock), or NULL.
void qk_own_end(PyThreadState *own, PyThreadState *shared);
// How many own interpreters run (QK_Finalize refuses while any does).
int qk_own_count();

// Guards buffers shared by all threads (QK_Fetch_Error_Text's) for the length
// of a capture, also while the capture lets the interpreter's lock go; waits
// for another thread's capture without holding the interpreter's lock.
// Nothing in single-threaded mode. Recursive on one thread.
class QkBufferGuard {
  public:
    QkBufferGuard();
    ~QkBufferGuard();
    QkBufferGuard(const QkBufferGuard &) = delete;
    QkBufferGuard &operator=(const QkBufferGuard &) = delete;

  private:
    bool held_;
};
// ---- time limits (qkembed-timeout.cpp) ---------------------------------------

// Arms a deadline `ms` milliseconds from now for the calling thread's call,
// starting the watchdog on first use. Under the interpreter's lock; leaves
// any pending error alone. false when the call runs without a limit (the
// table is full, or the interpreter could not be readied).
bool qk_timeout_begin(int ms);
// Ends the calling thread's timed call; an exception raised for it and not
// yet delivered is dropped. Under the interpreter's lock.
void qk_timeout_end();
// Forgets the deadlines and the exception type of an interpreter that ended.
void qk_timeout_forget();

// ---- the entry of every public function ------------------------------------

// Opens every public function, one object per entry point, alive for the
// length of the call:
//
//     QkEntry entry;
//     if (!entry.ok())
//         return -1;
//
// Afterwards the interpreter runs and host output still held by the C library
// has been written, so that Python's printing follows it. ok() is false when
// the interpreter could not be started; nothing else may be done then.
class QkEntry {
  public:
    // The common case inline: no threaded mode, the interpreter running and
    // known to the library.
    QkEntry() : ready_(true), outermost_(qk_depth == 0), lock_(0), timed_(false)
    {
        qk_depth++;
        if (qk_threaded() || !qk_watching || !Py_IsInitialized()) {
            settle();
            if (!ready_)
                return;
        }
        qk_flush_stdout();
        // The time limit is read once, by the outermost entry; nested calls
        // count against its deadline.
        if (outermost_) {
            int ms = QK_TIMEOUT;
            if (ms > 0)
                timed_ = qk_timeout_begin(ms);
        }
    }
    ~QkEntry()
    {
        untimed();
        if (lock_)
            qk_thread_release(lock_);
        qk_depth--;
    }
    QkEntry(const QkEntry &) = delete;
    QkEntry &operator=(const QkEntry &) = delete;
    bool ok() const { return ready_; }
    // True for the outermost entry of this thread (not a call that Python code
    // made back into the library).
    bool outermost() const { return outermost_; }
    // Ends this entry's time limit early: for work that waits on the user.
    void untimed()
    {
        if (timed_)
            qk_timeout_end();
        timed_ = false;
    }

  private:
    // Takes the lock in threaded mode, starts the interpreter where none runs
    // and learns of its end; ready_ is false when that failed.
    void settle();
    bool ready_;
    bool outermost_;
    int lock_; // how this entry took the interpreter's lock (threaded mode), 0 if it did not
    bool timed_; // this entry armed a time limit (QK_TIMEOUT)
};

// ---- modules and attributes ------------------------------------------------

// The module of that name (NULL is "__main__"): found in the module table,
// imported, or reloaded when `reload` is set and it is no dummy module.
// Borrowed; NULL with an error set.
PyObject *qk_load_module(const char *modname, bool reload);
// The namespace dictionary of qk_load_module's module. Borrowed.
PyObject *qk_module_dict(const char *modname, bool reload);
// object.name. New reference; NULL with an error set.
PyObject *qk_get_attr(PyObject *object, const char *name);
// object.name = value (borrowed). 0, or -1 with an error set.
int qk_set_attr(PyObject *object, const char *name, PyObject *value);
// modname.attrname, loading the module as qk_load_module does. New reference.
PyObject *qk_load_attr(const char *modname, const char *attrname, bool reload);

// ---- calls -----------------------------------------------------------------

// The argument tuple that `argfmt` and `ap` build. New reference; NULL with
// SystemError for a NULL format (naming `caller`), TypeError when the format
// builds no tuple.
PyObject *qk_build_args(const char *caller, const char *argfmt, va_list ap);
// The value that the format `valfmt` (not NULL) and `ap` build: the fast path,
// or Py_VaBuildValue after a check that the format's brackets pair up
// (qkembed-formats.cpp; SystemError when they do not). New reference; NULL
// with an error set.
PyObject *qk_build_value(const char *valfmt, va_list ap);
// func(*args, **kwargs), through the debugger when `debug` is set. Borrows
// all; kwargs may be NULL. New reference or NULL.
PyObject *qk_call(PyObject *func, PyObject *args, PyObject *kwargs, bool debug);
// Builds the arguments, calls, converts the result into cresult. Steals
// `func` and releases it, then the arguments, whatever the call gave.
int qk_call_va(const char *caller, PyObject *func, bool debug, const char *resfmt, void *cresult,
               const char *argfmt, va_list ap);

// ---- keyword calls (qkembed-keywords.cpp) -----------------------------------

// The positional tuple and the keyword dictionary that `argfmt` and `ap`
// build, into *args and *kwargs (new references; both NULL on failure).
// 0, or -1 with SystemError for a NULL format (naming `caller`), TypeError
// when the format builds anything but a tuple followed by a dictionary.
int qk_build_kwargs(const char *caller, const char *argfmt, va_list ap, PyObject **args, PyObject **kwargs);
// qk_call_va with keywords: builds both, calls, converts into cresult. Steals
// `func` and releases it, then the arguments, whatever the call gave.
int qk_call_kw_va(const char *caller, PyObject *func, bool debug, const char *resfmt, void *cresult,
                  const char *argfmt, va_list ap);
// Either of the two: how an entry point builds its arguments and calls.
using QkCallVa = decltype(&qk_call_va);

// ---- the debugger (pdb, loaded without reload, never debugged itself) -------

// pdb.runcall(func, *args, **kwargs). Borrows all; kwargs may be NULL. New
// reference or NULL.
PyObject *qk_debug_call(PyObject *func, PyObject *args, PyObject *kwargs);
// pdb.runeval (QK_EXPRESSION) or pdb.run (other modes) of a text in `dict`,
// or pdb.runeval of a code object. Borrows all; new reference or NULL.
PyObject *qk_debug_code(QKStringModes mode, const char *code, PyObject *dict);
PyObject *qk_debug_bytecode(PyObject *code, PyObject *dict);

// ---- results ---------------------------------------------------------------

// Converts `result` through a one-unit format into `target`. Steals `result`
// (NULL gives -1 with the error as it stands).
int qk_convert(PyObject *result, const char *resfmt, void *target);

// ---- memory (qkembed-heap.cpp) -----------------------------------------------

// malloc for the blocks handed to hosts; weak, so that the allocation-failure
// tests can make it fail.
void *qk_heap_alloc(size_t size);
// A heap copy of `text` to free with free(); NULL when the heap is exhausted
// (no error set).
char *qk_heap_copy(const char *text);
// The same for a text whose length (without its NUL) is known.
char *qk_heap_copy_sized(const char *text, size_t length);
// `result`, with MemoryError set when it is NULL with nothing pending: the 3.x
// parser fails that way when its tokenizer cannot be allocated.
PyObject *qk_reported(PyObject *result);

#endif

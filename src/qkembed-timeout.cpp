// Time limits of library calls. The outermost entry of a thread arms a
// deadline in a small table; one watchdog thread of the library's own sleeps
// until the earliest deadline and interrupts a call that runs past it by
// raising an exception asynchronously in the calling thread's Python code
// (PyThreadState_SetAsyncExc, under the interpreter's lock).
//
// The watchdog takes the interpreter's lock only to raise the exception, and
// never holds the table's mutex while waiting for it: callers take the mutex
// while they hold the interpreter's lock. The single-threaded host keeps that
// lock between calls, so a watchdog waiting for it may get it only during a
// later call; each armed call has a sequence number, and the watchdog raises
// only when, holding both locks, it finds the call it meant still running.
// A call that ends with the exception still undelivered (it came while the
// call was past its last Python instruction) clears it, so that it never
// reaches later code.
//
// Finalization: before the interpreter goes away its exit functions run (the
// atexit module, with the interpreter's lock held); the library registers one
// that closes the table and waits, with the lock released, until the watchdog
// is out of the interpreter. Nothing is raised after that until a call arms a
// deadline in the next interpreter.
#include "qkembed-internal.h"

#include <pythread.h> // not part of Python.h on 2.7
#include <pthread.h>
#include <signal.h>
#include <time.h>

int QK_TIMEOUT = 0;

namespace {

// The interpreter's type of thread ids (long on 2.7, unsigned long on 3.x).
using ThreadId = decltype(PyThread_get_thread_ident());

struct Slot {
    bool active;        // a call of that thread is running under a deadline
    ThreadId thread_id; // the calling thread, as PyThreadState_SetAsyncExc finds it
    unsigned long seq;  // which call
    long interval_ms;   // the call's limit
    timespec deadline;  // when the next exception is due
    bool fired;         // an exception was raised in this call
};

constexpr int max_slots = 64;

// Guarded by `table_lock`: the table, the watchdog's state and `closing`.
pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
Slot slots[max_slots];
unsigned long last_seq = 0;
long last_interval_ms = 0; // the limit of the call armed last
bool watchdog_running = false;
bool watchdog_sleeps_forever = false; // else it wakes at `watchdog_wakes`
timespec watchdog_wakes;
bool watchdog_attaching = false; // between deciding to raise and giving the interpreter's lock back
bool closing = true;             // no interpreter ready for time limits

// Initialized once (pthread_once; again in a forked child), never destroyed:
// the watchdog may still wait on them while the process exits.
pthread_once_t set_up = PTHREAD_ONCE_INIT;
pthread_cond_t watchdog_wake; // an earlier deadline was armed
pthread_cond_t watchdog_left; // the watchdog left the interpreter

// Prepared by the first timed call of each interpreter, under its lock: the
// exception type (kept, never released: forgotten with the interpreter).
unsigned long prepared_generation = ~0UL;
PyObject *timeout_type = nullptr;

// The slot and sequence number of the calling thread's timed call.
QK_THREAD_LOCAL int my_slot = -1;
QK_THREAD_LOCAL unsigned long my_seq = 0;

void make_conditions()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&watchdog_wake, &attr);
    pthread_condattr_destroy(&attr);
    pthread_cond_init(&watchdog_left, nullptr);
}

timespec now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec later(timespec t, long ms)
{
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Raises the exception in the slot's call if it is still the call `seq`.
// Runs on the watchdog with the table unlocked; returns with it locked.
void interrupt(int index, unsigned long seq)
{
    PyGILState_STATE state = PyGILState_Ensure();
    pthread_mutex_lock(&table_lock);
    Slot &slot = slots[index];
    if (!closing && slot.active && slot.seq == seq) {
        PyThreadState_SetAsyncExc(slot.thread_id, timeout_type);
#if !QK_PY3
        // 2.7 looks for the exception only at its periodic check (every
        // hundred instructions); make the next instruction that check, as
        // Py_AddPendingCall does.
        _Py_Ticker = 0;
#endif
        slot.fired = true;
        slot.deadline = later(now(), slot.interval_ms);
    }
    pthread_mutex_unlock(&table_lock);
    PyGILState_Release(state);
    pthread_mutex_lock(&table_lock);
    watchdog_attaching = false;
    pthread_cond_broadcast(&watchdog_left);
}

void *watchdog(void *)
{
    unsigned long seen_seq = 0; // the last call armed at the previous look
    pthread_mutex_lock(&table_lock);
    for (;;) {
        timespec t = now();
        int due = -1;
        bool any = false;
        timespec earliest = t;
        for (int k = 0; k < max_slots && !closing; k++) {
            const Slot &slot = slots[k];
            if (!slot.active)
                continue;
            if (!before(t, slot.deadline)) {
                due = k;
                break;
            }
            if (!any || before(slot.deadline, earliest))
                earliest = slot.deadline;
            any = true;
        }
        if (due >= 0) {
            watchdog_attaching = true;
            unsigned long seq = slots[due].seq;
            pthread_mutex_unlock(&table_lock);
            interrupt(due, seq);
            continue;
        }
        // With no call running but calls since the last look, the next call
        // is likely soon: waking once more after an interval spares each of
        // those calls the signal that a watchdog asleep for good needs.
        if (!any && !closing && last_seq != seen_seq) {
            any = true;
            earliest = later(t, last_interval_ms);
        }
        seen_seq = last_seq;
        watchdog_sleeps_forever = !any;
        watchdog_wakes = earliest;
        if (any)
            pthread_cond_timedwait(&watchdog_wake, &table_lock, &earliest);
        else
            pthread_cond_wait(&watchdog_wake, &table_lock);
    }
    return nullptr;
}

// Starts the watchdog, detached, with every signal blocked (the host's
// signals go to its own threads). Table locked. false when it cannot start.
bool start_watchdog()
{
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    watchdog_running = pthread_create(&thread, &attr, watchdog, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return watchdog_running;
}

// fork(): the table stays consistent across it; the child has no watchdog
// and only the forking thread, whose timed call, if any, goes on under its
// deadline with a watchdog of the child's own.
void before_fork()
{
    pthread_mutex_lock(&table_lock);
}

void after_fork_in_parent()
{
    pthread_mutex_unlock(&table_lock);
}

void after_fork_in_child()
{
    make_conditions(); // a watchdog that waited on them is gone
    watchdog_running = watchdog_attaching = false;
    watchdog_sleeps_forever = true;
    bool running = false;
    for (Slot &slot : slots) {
        if (slot.active && slot.thread_id != PyThread_get_thread_ident())
            slot.active = false;
        running = running || slot.active;
    }
    if (running)
        start_watchdog();
    pthread_mutex_unlock(&table_lock);
}

void set_up_once()
{
    make_conditions();
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

// The interpreter's exit function: closes the table, and waits with the
// interpreter's lock released until the watchdog is out of the interpreter.
PyObject *close_for_exit(PyObject *, PyObject *)
{
    pthread_mutex_lock(&table_lock);
    closing = true;
    for (Slot &slot : slots)
        slot.active = false;
    bool wait = watchdog_attaching;
    pthread_mutex_unlock(&table_lock);
    if (wait) {
        Py_BEGIN_ALLOW_THREADS
        pthread_mutex_lock(&table_lock);
        while (watchdog_attaching)
            pthread_cond_wait(&watchdog_left, &table_lock);
        pthread_mutex_unlock(&table_lock);
        Py_END_ALLOW_THREADS
    }
    Py_RETURN_NONE;
}

PyMethodDef close_for_exit_def = {"qkembed_close_time_limits", close_for_exit, METH_NOARGS, nullptr};

// The exception raised: the version's time-out type with a text of its own,
// for the running code to see what happened (2.7 has no TimeoutError).
#if QK_PY3
#define QK_TIMEOUT_BASE "TimeoutError"
#define QK_TIMEOUT_BASE_TYPE PyExc_TimeoutError
#else
#define QK_TIMEOUT_BASE "RuntimeError"
#define QK_TIMEOUT_BASE_TYPE PyExc_RuntimeError
#endif
const char timeout_class_code[] =
    "base = " QK_TIMEOUT_BASE "\n"
    "class TimeoutError(base):\n"
    "    def __init__(self, *args):\n"
    "        base.__init__(self, *(args or ('the time limit (QK_TIMEOUT) ran out',)))\n";

PyObject *make_timeout_type()
{
    PyObject *name = QKText_FromString("qkembed"); // the class's __module__
    PyObject *dict = name ? qk_run_private(timeout_class_code, "__name__", name) : nullptr;
    PyObject *type = dict ? qk_dict_get(dict, "TimeoutError") : nullptr;
    Py_XINCREF(type);
    Py_XDECREF(name);
    Py_XDECREF(dict);
    return type;
}

// Readies the running interpreter for time limits: threads (2.7 starts
// without), the exception type, the exit function. Under the interpreter's
// lock; leaves the caller's pending error, if any, as it was.
bool prepare_interpreter()
{
    pthread_once(&set_up, set_up_once);
#if !QK_PY3
    PyEval_InitThreads();
#endif
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *made = make_timeout_type();
    PyObject *on_exit = PyCFunction_New(&close_for_exit_def, nullptr);
    PyObject *reg = on_exit ? qk_load_attr("atexit", "register", false) : nullptr;
    PyObject *registered = reg ? PyObject_CallFunctionObjArgs(reg, on_exit, nullptr) : nullptr;
    Py_XDECREF(registered);
    Py_XDECREF(reg);
    Py_XDECREF(on_exit);
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    if (!registered) {
        Py_XDECREF(made);
        return false; // without the exit function the watchdog could outlive the interpreter
    }
    timeout_type = made ? made : QK_TIMEOUT_BASE_TYPE;
    if (!made)
        Py_INCREF(timeout_type);
    prepared_generation = qk_generation;
    pthread_mutex_lock(&table_lock);
    closing = false;
    pthread_mutex_unlock(&table_lock);
    return true;
}

} // namespace

bool qk_timeout_begin(int ms)
{
    if (prepared_generation != qk_generation && !prepare_interpreter())
        return false;
    timespec deadline = later(now(), ms);
    pthread_mutex_lock(&table_lock);
    int index = -1;
    for (int k = 0; k < max_slots && !closing; k++) {
        if (!slots[k].active) {
            index = k;
            break;
        }
    }
    if (index >= 0 && (watchdog_running || start_watchdog())) {
        slots[index] = Slot{true, PyThread_get_thread_ident(), ++last_seq, ms, deadline, false};
        my_seq = last_seq;
        last_interval_ms = ms;
        if (watchdog_sleeps_forever || before(deadline, watchdog_wakes))
            pthread_cond_signal(&watchdog_wake);
    } else {
        index = -1;
    }
    pthread_mutex_unlock(&table_lock);
    my_slot = index;
    return index >= 0;
}

void qk_timeout_end()
{
    int index = my_slot;
    my_slot = -1;
    pthread_mutex_lock(&table_lock);
    Slot &slot = slots[index];
    bool mine = slot.active && slot.seq == my_seq; // else the interpreter ended meanwhile
    bool fired = mine && slot.fired;
    ThreadId thread_id = slot.thread_id;
    if (mine)
        slot.active = false;
    pthread_mutex_unlock(&table_lock);
    // An exception raised after the call's last instruction is still waiting
    // for the thread; it belongs to this call only.
    if (fired)
        PyThreadState_SetAsyncExc(thread_id, nullptr);
}

void qk_timeout_forget()
{
    pthread_mutex_lock(&table_lock);
    closing = true;
    for (Slot &slot : slots)
        slot.active = false;
    timeout_type = nullptr;
    pthread_mutex_unlock(&table_lock);
}

// Threads: any host thread may call the library once QK_Enable_Threads has
// run. Each entry takes the interpreter's lock for the length of its call and
// gives it back; each host thread has one thread state of its own that lives
// as long as the thread, so that an error a call leaves pending stays there
// for that thread's next call. Nothing here runs in single-threaded mode.
#include "qkembed-internal.h"

#include <mutex>
#include <vector>

std::atomic<bool> qk_threads_on(false);

// Counts the interpreters whose thread states the threads have recorded; it
// changes when the one they used has ended. Atomic: a thread that ends reads
// it without holding the interpreter's lock.
static std::atomic<unsigned long> states_generation(0);

// Starts the interpreter one thread at a time.
static std::mutex start_mutex;

// Whether the calling thread holds an interpreter's lock. Not PyGILState_Check:
// CPython switches that off (always true) once a sub-interpreter was made,
// before 3.12 and after.
static bool holds_lock()
{
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != nullptr;
#elif QK_PY3
    PyThreadState *mine = PyGILState_GetThisThreadState();
    return mine && mine == _PyThreadState_UncheckedGet();
#else
    return QKGILState_Check();
#endif
}

// How an entry or a QK_Lock bracket took the lock (REFUSED: the interpreter
// is finalizing; the call must not go on).
// OWN_INTERPRETER: with the thread state of the thread's own interpreter.
enum { REFUSED = -1, NOT_TAKEN = 0, OWN_STATE = 1, GILSTATE = 2, OWN_INTERPRETER = 3 };

#ifdef QK_HAVE_INTERPRETER_GUARD
// A view of the interpreter the threads use, taken while it runs: a guard
// made from it keeps the interpreter from finalizing while a thread waits for
// its lock, and none is given once it finalizes.
static std::atomic<PyInterpreterView *> view(nullptr);

// Takes the view of the running interpreter; called holding its lock.
static void watch_interpreter()
{
    PyInterpreterView *old = view.exchange(PyInterpreterView_FromCurrent());
    if (old)
        PyInterpreterView_Close(old);
}

// A thread coming for the interpreter's lock holds a guard until it has the
// lock: the interpreter cannot finalize under it meanwhile, and once it
// finalizes the thread is refused. Not kept longer, so that a finalization
// that the thread runs itself is not held up by it.
class Coming {
  public:
    Coming()
    {
        PyInterpreterView *current = view.load();
        guard_ = current ? PyInterpreterGuard_FromView(current) : nullptr;
    }
    ~Coming()
    {
        if (guard_)
            PyInterpreterGuard_Close(guard_);
    }
    Coming(const Coming &) = delete;
    Coming &operator=(const Coming &) = delete;
    bool refused() const { return !guard_; }

  private:
    PyInterpreterGuard *guard_;
};
#else
static void watch_interpreter()
{
}

// Before 3.15 nothing tells a thread that the interpreter is finalizing.
struct Coming {
    bool refused() const { return false; }
};
#endif

// What the library holds for one host thread.
struct ThreadRecord {
    // The thread's own thread state, or the one the interpreter started with
    // when this thread started it or gave it up in QK_Enable_Threads.
    PyThreadState *state = nullptr;
    // Whether `state` was made for this thread (and is released when it ends).
    bool owned = false;
    unsigned long generation = 0;
    // How each open QK_Lock took the lock, innermost last.
    std::vector<signed char> locks;
    // The thread state of the thread's own interpreter (QK_Own_Interpreter),
    // of the interpreter generation `own_generation`; whether this thread
    // holds that interpreter's lock now.
    PyThreadState *own = nullptr;
    unsigned long own_generation = 0;
    bool own_held = false;

    bool has_own() const
    {
        return own && own_generation == states_generation.load(std::memory_order_acquire);
    }

    // Whether `state` belongs to the running interpreter.
    bool current() const
    {
        return state && generation == states_generation.load(std::memory_order_acquire);
    }
    void keep(PyThreadState *s, bool own)
    {
        state = s;
        owned = own;
        generation = states_generation.load(std::memory_order_acquire);
    }
    // The thread ends: its own thread state is cleared and deleted, which
    // needs the interpreter's lock. A state of an interpreter that has ended or
    // is ending is left alone: it went, or goes, with its interpreter.
    ~ThreadRecord()
    {
        if (!Py_IsInitialized() || QKInterpreter_IsFinalizing())
            return;
        Coming coming;
        if (coming.refused())
            return;
        if (has_own()) {
            // The thread ends its own interpreter, which the host left running.
            PyEval_RestoreThread(own);
            qk_own_end(own, current() ? state : nullptr);
            own = nullptr;
        }
        if (!owned || !current())
            return;
        if (!holds_lock())
            PyEval_RestoreThread(state);
        // The state was made by PyGILState_Ensure with nothing held: its
        // release clears it, deletes it and gives the lock back.
        PyGILState_Release(PyGILState_UNLOCKED);
    }
};

static QK_THREAD_LOCAL ThreadRecord record;

void qk_forget_threads()
{
    states_generation.fetch_add(1, std::memory_order_acq_rel);
}

int qk_thread_acquire(bool (*start)())
{
    if (!Py_IsInitialized()) {
        if (!start)
            return NOT_TAKEN;
        std::lock_guard<std::mutex> starting(start_mutex);
        if (!Py_IsInitialized()) {
            if (!start() || !Py_IsInitialized())
                return NOT_TAKEN;
            QKEval_InitThreads();
            watch_interpreter();
            record.keep(PyThreadState_Get(), false);
            return OWN_STATE;
        }
    }
    if (record.has_own()) {
        if (record.own_held)
            return NOT_TAKEN;
        PyEval_RestoreThread(record.own);
        record.own_held = true;
        return OWN_INTERPRETER;
    }
    if (holds_lock())
        return NOT_TAKEN;
    Coming coming;
    if (coming.refused())
        return REFUSED;
    if (record.current()) {
        PyEval_RestoreThread(record.state);
        return OWN_STATE;
    }
    if (PyGILState_GetThisThreadState()) {
        // The thread has a thread state that someone else made and releases
        // (a Python thread calling the host back, a host's own
        // PyGILState_Ensure): borrow it for the call.
        PyGILState_Ensure();
        return GILSTATE;
    }
    // The thread's first call: a state of its own, kept until it ends (the
    // PyGILState_Ensure is balanced there).
    PyGILState_Ensure();
    record.keep(PyThreadState_Get(), true);
    return OWN_STATE;
}

void qk_thread_release(int how)
{
    if (how <= NOT_TAKEN)
        return;
    if (how == OWN_INTERPRETER) {
        // Nothing to give back when the call ended the interpreter.
        if (record.own_held) {
            record.own_held = false;
            PyEval_SaveThread();
        }
        return;
    }
    if (!record.current() && how == OWN_STATE) {
        // The interpreter ended during the call: nothing left to give back.
        record.state = nullptr;
        record.owned = false;
        return;
    }
    if (how == OWN_STATE)
        PyEval_SaveThread();
    else if (Py_IsInitialized())
        PyGILState_Release(PyGILState_UNLOCKED);
}

int qk_enable_threads(bool outermost)
{
    if (!outermost || !holds_lock())
        return -1;
    QKEval_InitThreads();
    watch_interpreter();
    qk_threads_on.store(true, std::memory_order_release);
    record.keep(PyEval_SaveThread(), false);
    return 0;
}

void qk_thread_lock()
{
    if (!qk_threaded())
        return;
    record.locks.push_back(static_cast<signed char>(qk_thread_acquire(nullptr)));
}

void qk_thread_unlock()
{
    if (!qk_threaded() || record.locks.empty())
        return;
    int how = record.locks.back();
    record.locks.pop_back();
    qk_thread_release(how);
}

PyThreadState *qk_thread_own()
{
    return record.has_own() ? record.own : nullptr;
}

PyThreadState *qk_thread_shared_state()
{
    return record.current() ? record.state : nullptr;
}

void qk_thread_set_own(PyThreadState *own)
{
    record.own = own;
    record.own_generation = states_generation.load(std::memory_order_acquire);
    record.own_held = false;
}

bool qk_thread_in_lock()
{
    return !record.locks.empty();
}

// ---- shared buffers ----------------------------------------------------------

static std::recursive_mutex buffers_mutex;

QkBufferGuard::QkBufferGuard() : held_(qk_threaded())
{
    if (!held_ || buffers_mutex.try_lock())
        return;
    // Another thread's capture holds the buffers and may need the lock to end.
    PyThreadState *state = PyEval_SaveThread();
    buffers_mutex.lock();
    PyEval_RestoreThread(state);
}

QkBufferGuard::~QkBufferGuard()
{
    if (held_)
        buffers_mutex.unlock();
}

// ---- the public functions ----------------------------------------------------

int QK_Enable_Threads(void)
{
    if (qk_threaded())
        return 0;
    // Any thread may start the interpreter; once it runs, only the thread that
    // holds it may give it up.
    if (Py_IsInitialized() && !holds_lock())
        return -1;
    QkEntry entry;
    if (!entry.ok())
        return -1;
    return qk_enable_threads(entry.outermost());
}

void QK_Lock(void)
{
    qk_thread_lock();
}

void QK_Unlock(void)
{
    qk_thread_unlock();
}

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

// How an entry or a QK_Lock bracket took the lock (REFUSED: the interpreter
// is finalizing; the call must not go on).
enum { REFUSED = -1, NOT_TAKEN = 0, OWN_STATE = 1, GILSTATE = 2 };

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
        if (!owned || !current() || !Py_IsInitialized() || QKInterpreter_IsFinalizing())
            return;
        Coming coming;
        if (coming.refused())
            return;
        if (!QKGILState_Check())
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
    if (QKGILState_Check())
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
    if (!outermost || !QKGILState_Check())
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
    if (Py_IsInitialized() && !QKGILState_Check())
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

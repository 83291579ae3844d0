// Interpreters of a thread's own: QK_Own_Interpreter gives the calling thread
// an interpreter in which all its later calls run. On 3.12+ it has a lock of
// its own (PEP 684), so threads with their own interpreters run Python in
// parallel; older versions make a sub-interpreter under the shared lock. The
// thread's record (qkembed-threads.cpp) holds the interpreter's thread state;
// the entries take and give back its lock with it.
#include "qkembed-internal.h"
#include "qkversions.h"

#include <atomic>
#include <mutex>

static std::atomic<int> own_count(0);

#if PY_VERSION_HEX >= 0x030C0000
// Interpreters with their own lock are made and ended one at a time: 3.12
// fails (TypeError from io, "failed to get the Python codec of the filesystem
// encoding") when two threads make theirs at once. Never waited for with the
// shared lock held: a thread that makes an interpreter takes the shared lock
// again under it. (Before 3.12 the shared lock itself orders them.)
static std::mutex lifecycle_mutex;
#endif

int qk_own_count()
{
    return own_count.load(std::memory_order_acquire);
}

// Extension modules that crash CPython when interpreters with their own lock
// import them (seen on 3.12.1 and 3.13.0): refused in own interpreters with an
// ImportError, before their loader runs. decimal and datetime then fall back
// to their pure-Python forms (_pydecimal, _pydatetime).
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
#define QK_REFUSED_MODULES "'_datetime', '_decimal'"
#elif PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000
#define QK_REFUSED_MODULES "'_datetime',"
#endif

#ifdef QK_REFUSED_MODULES
static const char refuse_code[] =
    "import sys\n"
    "class _QkRefused:\n"
    "    names = frozenset((" QK_REFUSED_MODULES "))\n"
    "    @classmethod\n"
    "    def find_spec(cls, name, path=None, target=None):\n"
    "        if name in cls.names:\n"
    "            raise ImportError('module %s cannot be loaded in an interpreter of its own '\n"
    "                              'on this Python version' % name, name=name)\n"
    "        return None\n"
    "sys.meta_path.insert(0, _QkRefused)\n";

// Puts the finder that refuses them first on sys.meta_path.
static int refuse_modules()
{
    PyObject *globals = qk_run_private(refuse_code, nullptr, nullptr);
    Py_XDECREF(globals);
    return globals ? 0 : -1;
}
#else
static int refuse_modules()
{
    return 0;
}
#endif

// A new interpreter, current with its lock held; NULL (with the reason in
// `why`) when none could be made, the caller's state current again.
static PyThreadState *new_interpreter(PyThreadState *shared, const char **why)
{
#if PY_VERSION_HEX >= 0x030C0000
    PyInterpreterConfig config = {};
    config.use_main_obmalloc = 0;
    config.allow_fork = 0;
    config.allow_exec = 0;
    config.allow_threads = 1;
    config.allow_daemon_threads = 0;
    config.check_multi_interp_extensions = 1;
    config.gil = PyInterpreterConfig_OWN_GIL;
    PyThreadState *own = nullptr;
    PyStatus status = Py_NewInterpreterFromConfig(&own, &config);
    if (PyStatus_Exception(status) || !own) {
        *why = status.err_msg ? status.err_msg : "the interpreter could not be made";
        // The caller's state is current again, its lock held.
        if (PyThreadState_Swap(nullptr) == nullptr)
            PyEval_RestoreThread(shared);
        else
            PyThreadState_Swap(shared);
        return nullptr;
    }
    return own;
#else
    PyThreadState *own = Py_NewInterpreter();
    if (!own) {
        *why = "the interpreter could not be made";
        PyThreadState_Swap(shared);
    }
    return own;
#endif
}

int qk_own_interpreter(bool outermost)
{
    if (!qk_threaded()) {
        PyErr_SetString(PyExc_RuntimeError, "QK_Own_Interpreter: call QK_Enable_Threads first");
        return -1;
    }
    if (qk_thread_own())
        return 0;
    PyThreadState *shared = qk_thread_shared_state();
    if (!outermost || qk_thread_in_lock() || !shared || PyThreadState_Get() != shared) {
        PyErr_SetString(PyExc_RuntimeError,
                        "QK_Own_Interpreter: call it outside any library call and QK_Lock bracket");
        return -1;
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyEval_SaveThread();
    std::unique_lock<std::mutex> one_at_a_time(lifecycle_mutex);
    PyEval_RestoreThread(shared);
#endif
    const char *why = nullptr;
    PyThreadState *own = new_interpreter(shared, &why);
    if (!own) {
        PyErr_Format(PyExc_RuntimeError, "QK_Own_Interpreter: %s", why);
        return -1;
    }
    qk_setup_apply_own();
    if (refuse_modules() < 0)
        PyErr_Print();
    own_count.fetch_add(1, std::memory_order_acq_rel);
#if PY_VERSION_HEX >= 0x030C0000
    PyEval_SaveThread(); // the own interpreter's lock
    one_at_a_time.unlock();
    PyEval_RestoreThread(shared);
#else
    PyThreadState_Swap(shared); // one lock for all
#endif
    qk_thread_set_own(own);
    return 0;
}

void qk_own_end(PyThreadState *own, PyThreadState *shared)
{
#if PY_VERSION_HEX >= 0x030C0000
    {
        std::lock_guard<std::mutex> one_at_a_time(lifecycle_mutex);
        Py_EndInterpreter(own);
    }
    own_count.fetch_sub(1, std::memory_order_acq_rel);
    (void)shared; // the own lock went with the interpreter
#else
    Py_EndInterpreter(own);
    own_count.fetch_sub(1, std::memory_order_acq_rel);
    // The shared lock stays held, with no state current: give it back through
    // the thread's shared state, or a passing one.
    if (shared) {
        PyThreadState_Swap(shared);
        PyEval_SaveThread();
        return;
    }
    PyThreadState *passing = PyThreadState_New(qk_main_interpreter());
    PyThreadState_Swap(passing);
    PyThreadState_Clear(passing);
    PyThreadState_DeleteCurrent();
#endif
}

int qk_end_own_interpreter(bool outermost)
{
    PyThreadState *own = qk_thread_own();
    if (!own)
        return 0;
    if (!outermost || qk_thread_in_lock()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "QK_End_Own_Interpreter: call it outside any library call and QK_Lock bracket");
        return -1;
    }
    qk_thread_set_own(nullptr);
    qk_own_end(own, qk_thread_shared_state());
    return 0;
}

// ---- the public functions ----------------------------------------------------

int QK_Own_Interpreter(void)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    return qk_own_interpreter(entry.outermost());
}

int QK_End_Own_Interpreter(void)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    return qk_end_own_interpreter(entry.outermost());
}

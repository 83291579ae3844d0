// Threaded mode: calls from many host threads at once, each thread's error its
// own, imports another thread is still running, Python threads between calls,
// calls back into the library, and what an ending thread leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qkembed.h"

#include "on-threads.h"

namespace {

// Lets n threads go on together once all of them have arrived.
class Gate {
  public:
    explicit Gate(int n) : waiting_(n) {}
    void arrive()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0)
            open_.notify_all();
        else
            open_.wait(lock, [this] { return waiting_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};

bool error_pending()
{
    QK_Lock();
    bool pending = PyErr_Occurred() != nullptr;
    QK_Unlock();
    return pending;
}

Py_ssize_t refcount(PyObject *object)
{
    QK_Lock();
    Py_ssize_t count = Py_REFCNT(object);
    QK_Unlock();
    return count;
}

// The thread states of the interpreter.
int thread_states()
{
    QK_Lock();
    int count = 0;
    for (PyThreadState *state = PyInterpreterState_ThreadHead(PyThreadState_Get()->interp); state;
         state = PyThreadState_Next(state))
        count++;
    QK_Unlock();
    return count;
}

// Only a thread inside a call or QK_Lock holds the interpreter; the bracket
// nests.
TEST(Threads, TheLockIsHeldOnlyInsideCallsAndBrackets)
{
    EXPECT_EQ(QK_Enable_Threads(), 0) << "a second call changes nothing";
    EXPECT_FALSE(QKGILState_Check());
    QK_Lock();
    EXPECT_TRUE(QKGILState_Check());
    QK_Lock();
    int value = 0;
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "6 * 7", nullptr, "i", &value), 0);
    EXPECT_EQ(value, 42);
    QK_Unlock();
    EXPECT_TRUE(QKGILState_Check()) << "the outer bracket still holds it";
    QK_Unlock();
    EXPECT_FALSE(QKGILState_Check());
    std::thread([] {
        int other = 0;
        EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "6 * 9", nullptr, "i", &other), 0);
        EXPECT_EQ(other, 54);
        EXPECT_FALSE(QKGILState_Check());
    }).join();
}

// A failing call's error stays with its thread, across brackets and other
// threads' calls, until that thread takes it.
TEST(Threads, AnErrorStaysOnItsThreadUntilTaken)
{
    Stages stages;
    std::thread failing([&] {
        EXPECT_EQ(QK_Run_Function("mixed", "fail", "", nullptr, "(i)", 99), -1);
        EXPECT_TRUE(error_pending());
        stages.go_to(1);
        stages.wait_for(2);
        EXPECT_TRUE(error_pending()) << "still pending after other threads' calls";
        char *type = nullptr, *info = nullptr;
        ASSERT_EQ(QK_Fetch_Error_Texts(&type, &info, nullptr), 0);
        EXPECT_NE(std::string(type).find("ValueError"), std::string::npos) << type;
        EXPECT_STREQ(info, "thread 99");
        free(type);
        free(info);
        EXPECT_FALSE(error_pending());
    });
    stages.wait_for(1);
    on_threads(4, [](int k) {
        int value = 0;
        EXPECT_FALSE(error_pending()) << "another thread never sees it";
        EXPECT_EQ(QK_Run_Function("mixed", "add", "i", &value, "(ii)", k, 1), 0);
        EXPECT_EQ(value, k + 1);
        EXPECT_EQ(QK_Fetch_Error_Texts(nullptr, nullptr, nullptr), -1);
    });
    EXPECT_FALSE(error_pending());
    stages.go_to(2);
    failing.join();
}

// Many threads, every kind of call, each thread's results and errors its own.
TEST(Threads, ManyThreadsMakeMixedCallsAtOnce)
{
    const int threads = 16, calls = 10000;
    PyObject *greeter = nullptr, *add = QK_Load_Attribute("mixed", "add");
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(QK_Get_Global("mixed", "greeter", "O", &greeter), 0);
    Py_ssize_t greeter_count = refcount(greeter), add_count = refcount(add);

    on_threads(threads, [&](int k) {
        std::string module = "thread" + std::to_string(k), name = "t" + std::to_string(k);
        ASSERT_EQ(QK_Make_Dummy_Module(module.c_str()), 0);
        PyObject *code = QK_Compile_Codestr(QK_EXPRESSION, "v + 1");
        ASSERT_NE(code, nullptr);
        int wrong = 0, last = -1;
        for (int i = 0; i < calls; i++) {
            int value = -1;
            char *text = nullptr;
            switch (i % 6) {
            case 0:
                wrong += QK_Run_Function("mixed", "add", "i", &value, "(ii)", k, i) != 0 || value != k + i;
                break;
            case 1:
                wrong += QK_Run_Method(greeter, "join", "s", &text, "(ss)", name.c_str(), "x") != 0 ||
                         name + " x" != text;
                free(text);
                break;
            case 2:
                wrong += QK_Set_Global(module.c_str(), "v", "i", i) != 0 ||
                         QK_Get_Global(module.c_str(), "v", "i", &value) != 0 || value != i;
                last = i;
                break;
            case 3:
                wrong += QK_Run_Codestr(QK_EXPRESSION, "v * 2", module.c_str(), "i", &value) != 0 ||
                         value != 2 * last;
                break;
            case 4:
                wrong += QK_Run_Bytecode(code, module.c_str(), "i", &value) != 0 || value != last + 1;
                break;
            default:
                wrong += QK_Run_Function("mixed", "fail", "i", &value, "(i)", k) != -1 ||
                         QK_Fetch_Error_Texts(nullptr, &text, nullptr) != 0 ||
                         std::string("thread ") + std::to_string(k) != text;
                free(text);
            }
        }
        release(code);
        EXPECT_EQ(wrong, 0) << "thread " << k;
        EXPECT_FALSE(error_pending());
    });
    EXPECT_EQ(refcount(greeter), greeter_count);
    EXPECT_EQ(refcount(add), add_count);
    release(greeter);
    release(add);
}

// A call into a module that another thread is still importing waits for
// that import, as the import statement does.
TEST(Threads, CallsWaitForAModuleAnotherThreadIsImporting)
{
    const int threads = 8;
    Gate gate(threads);
    std::mutex mutex;
    std::vector<std::string> failures;
    on_threads(threads, [&](int k) {
        gate.arrive();
        if (k > 0) // the others come while the first one's import sleeps
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int value = 0;
        if (QK_Run_Function("slow_import", "answer", "i", &value, "()") == 0 && value == 42)
            return;
        char *info = nullptr;
        QK_Fetch_Error_Texts(nullptr, &info, nullptr);
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(info ? info : "wrong value");
        free(info);
    });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures[0];
}

// Captures into the shared buffers on two threads never mix: each text
// formats slowly, letting the interpreter's lock go on the way.
TEST(Threads, CapturesIntoTheSharedBuffersNeverMix)
{
    on_threads(2, [](int k) {
        std::string module = "capture" + std::to_string(k), tag = std::to_string(k);
        ASSERT_EQ(QK_Make_Dummy_Module(module.c_str()), 0);
        std::string code = "import time\n"
                           "class Slow" + tag + "(Exception):\n"
                           "    def __str__(self):\n"
                           "        time.sleep(0.001)\n"
                           "        return 'message " + tag + "'\n"
                           "def fail" + tag + "():\n"
                           "    raise Slow" + tag + "()\n";
        ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, code.c_str(), module.c_str(), "", nullptr), 0);
        std::string function = "fail" + tag;
        int mixed = 0;
        for (int i = 0; i < 40; i++) {
            QK_Lock(); // the buffers are read before another capture may run
            EXPECT_EQ(QK_Run_Function(module.c_str(), function.c_str(), "", nullptr, "()"), -1);
            QK_Fetch_Error_Text();
            std::string type = QK_last_error_type, info = QK_last_error_info, trace = QK_last_error_trace;
            QK_Unlock();
            mixed += type.find("Slow" + tag) == std::string::npos || info != "message " + tag ||
                     trace.find("in fail" + tag) == std::string::npos;
        }
        EXPECT_EQ(mixed, 0) << "thread " << k;
    });
}

// A Python thread runs while the host sleeps without calling.
TEST(Threads, PythonThreadsRunBetweenCalls)
{
    ASSERT_EQ(QK_Make_Dummy_Module("spin"), 0);
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT,
                             "import threading\n"
                             "state = {'count': 0, 'stop': False}\n"
                             "def spinner():\n"
                             "    while not state['stop']:\n"
                             "        state['count'] += 1\n"
                             "spinning = threading.Thread(target=spinner)\n"
                             "spinning.start()\n",
                             "spin", "", nullptr),
              0);
    long before = 0, after = 0;
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "state['count']", "spin", "l", &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "state['count']", "spin", "l", &after), 0);
    EXPECT_GT(after - before, 1000) << "the Python thread counted while no call ran";
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "state['stop'] = True\nspinning.join()\n", "spin", "", nullptr), 0);
}

// Python code calls the host (ctypes), which calls the library again: from the
// main thread and another host thread, directly and from a Python thread,
// with the foreign call keeping the lock (PyDLL) or letting it go (CDLL).
TEST(Threads, CallsComeBackIntoTheLibraryFromPythonCode)
{
    auto calls_back = [](const char *where) {
        for (const char *function : {"through_host", "on_python_thread"})
            for (int keep_lock : {1, 0}) {
                int result = 0;
                EXPECT_EQ(QK_Run_Function("reentry", function, "i", &result, "(ii)", 20, keep_lock), 0)
                    << where << " " << function << " " << keep_lock;
                EXPECT_EQ(result, 41) << where << " " << function << " " << keep_lock;
            }
    };
    calls_back("main");
    std::thread(calls_back, "other").join();
    on_threads(4, [&](int) { calls_back("many"); });
}

// A thread that ends gives back its thread state and the error it left.
TEST(Threads, EndedThreadsReleaseTheirThreadStates)
{
    PyObject *kept = nullptr;
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, "kept = ValueError('left pending')\n", "mixed", "", nullptr), 0);
    ASSERT_EQ(QK_Get_Global("mixed", "kept", "O", &kept), 0);
    Py_ssize_t kept_count = refcount(kept);
    int states = thread_states();
    for (int round = 0; round < 1250; round++)
        on_threads(8, [](int k) {
            if (k % 2)
                EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "raise kept", "mixed", "", nullptr), -1);
            else
                EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "pass", "mixed", "", nullptr), 0);
        });
    EXPECT_EQ(thread_states(), states);
    EXPECT_EQ(refcount(kept), kept_count) << "the errors left pending went with their threads";
    release(kept);
}


// The host ends the interpreter while other threads keep thread states of it:
// those are forgotten, never touched (also by a thread that ends afterwards),
// and the next call starts a new interpreter, still in threaded mode.
TEST(Threads, ThreadStatesOfAnEndedInterpreterAreForgotten)
{
#if defined(Py_DEBUG) && PY_VERSION_HEX >= 0x030F0000
    // The new interpreter starts on a thread that was bound to a thread state
    // of the ended one; 3.15's debug build asserts against that in
    // _PyGILState_Init (the binding cannot be undone from outside).
    GTEST_SKIP() << "3.15's debug build asserts when a thread bound to an ended interpreter starts a new one";
#endif
    std::mutex mutex;
    std::condition_variable turn;
    int called = 0;
    bool ended = false;
    auto arrive = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        called++;
        turn.notify_all();
    };
    auto wait_for_end = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return ended; });
    };
    std::thread ending([&] {
        EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "pass", nullptr, "", nullptr), 0);
        arrive();
        wait_for_end(); // the thread ends after its interpreter
    });
    std::thread going_on([&] {
        EXPECT_EQ(QK_Run_Function("mixed", "fail", "", nullptr, "(i)", 1), -1); // an error left pending
        arrive();
        wait_for_end();
        int value = 0;
        EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "6 * 7", nullptr, "i", &value), 0) << "in the new interpreter";
        EXPECT_EQ(value, 42);
        EXPECT_EQ(QK_Fetch_Error_Texts(nullptr, nullptr, nullptr), -1) << "the old error went with its interpreter";
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return called == 2; });
    }
    QK_Lock();
#if PY_VERSION_HEX >= 0x03060000
    EXPECT_EQ(Py_FinalizeEx(), 0);
#else
    Py_Finalize();
#endif
    QK_Unlock();
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        turn.notify_all();
    }
    ending.join();
    going_on.join();
    int value = 0;
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "6 * 9", nullptr, "i", &value), 0);
    EXPECT_EQ(value, 54);
    EXPECT_FALSE(QKGILState_Check()) << "still threaded: the lock is given back";
}


// Each thread's calls have their own deadline: endless code on one thread is
// stopped, while the short calls of the others, under the same limit, finish.
TEST(Threads, ATimeOutOnOneThreadTouchesNoOtherThreadsCalls)
{
    QK_TIMEOUT = 300;
    std::vector<int> stopped(4, 0), finished(4, 0);
    on_threads(4, [&](int k) {
        if (k == 0) {
            char *type = nullptr;
            if (QK_Run_Codestr(QK_STATEMENT, "while True:\n    pass\n", nullptr, "", nullptr) != 0 &&
                QK_Fetch_Error_Texts(&type, nullptr, nullptr) == 0)
                stopped[k] = strstr(type, "TimeoutError") != nullptr;
            free(type);
            return;
        }
        for (int n = 0; n < 20; n++) {
            int value = 0;
            if (QK_Run_Codestr(QK_EXPRESSION, "__import__('time').sleep(0.02) or 42", nullptr, "i", &value) == 0 &&
                value == 42)
                finished[k]++;
        }
    });
    QK_TIMEOUT = 0;
    EXPECT_EQ(stopped[0], 1);
    for (int k = 1; k < 4; k++)
        EXPECT_EQ(finished[k], 20) << "thread " << k;
}

} // namespace

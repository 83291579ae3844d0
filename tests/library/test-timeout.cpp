// Time limits: calls that run past QK_TIMEOUT get the time-out exception
// inside their Python code and return -1; everything else goes on normally.
// Bounds on elapsed time are generous (ten times the limit): machines are
// shared and noisy.
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "testing.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int limit_ms = 100;

// What the time-out exception derives from.
#if QK_PY3
#define TIMEOUT_BASE PyExc_TimeoutError
#else
#define TIMEOUT_BASE PyExc_RuntimeError
#endif

long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

class Timeout : public PyTest {
  protected:
    void SetUp() override
    {
        PyTest::SetUp();
        ASSERT_EQ(QK_Make_Dummy_Module("tl_ns"), 0);
    }
    void TearDown() override
    {
        QK_TIMEOUT = 0;
        PyTest::TearDown();
    }
    // The call stopped with the time-out exception, within ten times the
    // limit, and the interpreter works as before afterwards.
    void expect_stopped(const char *what, const std::function<int()> &call)
    {
        SCOPED_TRACE(what);
        QK_TIMEOUT = limit_ms;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call(), -1);
        long took = elapsed_ms(start);
        QK_TIMEOUT = 0;
        EXPECT_TRUE(PyErr_ExceptionMatches(TIMEOUT_BASE));
        QK_Fetch_Error_Text();
        EXPECT_STREQ(QK_last_error_info, "the time limit (QK_TIMEOUT) ran out");
        EXPECT_GE(took, limit_ms - 1);
        EXPECT_LT(took, 10 * limit_ms);
        expect_usable();
    }
    void expect_usable()
    {
        int value = 0;
        EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "sum(range(200000)) and 42", "tl_ns", "i", &value), 0);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(take_error(), "");
    }
};

std::string read_file(const char *path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Timeout, EndlessCodeStringsRulesFunctionsAndMethodsAreStopped)
{
    std::string rules = read_file(QK_TEST_FIXTURES "/spinning_rules.txt");
    ASSERT_NE(rules.find("while True"), std::string::npos);
    PyObject *code = QK_Compile_Codestr(QK_STATEMENT, rules.c_str());
    ASSERT_TRUE(code);
    PyObject *spinner = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Spinner", "O", &spinner, "()"), 0);
    PyObject *spin = QK_Load_Attribute("calls", "spin");

    expect_stopped("a code string", [] { return QK_Run_Codestr(QK_STATEMENT, "while True: pass\n", "tl_ns", "", nullptr); });
    expect_stopped("an expression", [] {
        int n;
        return QK_Run_Codestr(QK_EXPRESSION, "sum(1 for _ in iter(int, 1))", "tl_ns", "i", &n);
    });
    expect_stopped("a rules file's text", [&] { return QK_Run_Codestr(QK_STATEMENT, rules.c_str(), "tl_ns", "", nullptr); });
    expect_stopped("a rules file compiled", [&] { return QK_Run_Bytecode(code, "tl_ns", "", nullptr); });
    EXPECT_EQ(py_str("__import__('sys').modules['tl_ns'].checked > 0"), "True") << "the rules ran until stopped";
    expect_stopped("a function", [] { return QK_Run_Function("calls", "spin", "", nullptr, "()"); });
    expect_stopped("a known callable", [&] { return QK_Run_Known_Callable(spin, "", nullptr, "()"); });
    expect_stopped("a method", [&] { return QK_Run_Method(spinner, "spin", "", nullptr, "()"); });
    expect_stopped("a method with keywords", [&] { return QK_Run_Method_Kw(spinner, "spin", "", nullptr, "(){s:O}", "steps", Py_None); });
    // A blocking native call is interrupted when it returns at the latest.
    expect_stopped("a sleep", [] {
        return QK_Run_Codestr(QK_STATEMENT, "import time\ntime.sleep(0.3)\nreached = True\n", "tl_ns", "", nullptr);
    });
    EXPECT_EQ(py_str("hasattr(__import__('sys').modules['tl_ns'], 'reached')"), "False");

    Py_DECREF(spin);
    Py_DECREF(spinner);
    Py_DECREF(code);
}

TEST_F(Timeout, CodeThatCatchesTheExceptionGetsItAgainAfterEachInterval)
{
    // The busy loop has a body of its own line: CPython 3.11 delivers an
    // asynchronous exception in a one-line "while True: ..." directly inside
    // a try outside the handler's reach, so nothing there can catch it.
    const char *code = QK_PY3 ? "caught = []\n"
                                "while len(caught) < 3:\n"
                                "    try:\n"
                                "        while True:\n"
                                "            spins = 1\n"
                                "    except TimeoutError as e:\n"
                                "        caught.append(str(e))\n"
                                "        kind = type(e).__name__\n"
                              : "caught = []\n"
                                "while len(caught) < 3:\n"
                                "    try:\n"
                                "        while True:\n"
                                "            spins = 1\n"
                                "    except RuntimeError as e:\n"
                                "        caught.append(str(e))\n"
                                "        kind = type(e).__name__\n";
    QK_TIMEOUT = limit_ms;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, code, "tl_ns", "", nullptr), 0);
    long took = elapsed_ms(start);
    QK_TIMEOUT = 0;
    EXPECT_GE(took, 3 * limit_ms - 1);
    EXPECT_LT(took, 30 * limit_ms);
    char *caught = nullptr;
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "', '.join(caught) + ' ' + kind", "tl_ns", "s", &caught), 0);
    EXPECT_STREQ(caught, "the time limit (QK_TIMEOUT) ran out, the time limit (QK_TIMEOUT) ran out, "
                         "the time limit (QK_TIMEOUT) ran out TimeoutError");
    free(caught);
}

TEST_F(Timeout, CallsThatFinishInTimeReturnTheirResults)
{
    QK_TIMEOUT = 5000;
    int sum = 0;
    ASSERT_EQ(QK_Run_Function("calls", "add", "i", &sum, "(ii)", 40, 2), 0);
    EXPECT_EQ(sum, 42);
    char *text = nullptr;
    ASSERT_EQ(QK_Run_Function_Kw("calls", "options", "s", &text, "(i){s:i}", 1, "third", 3), 0);
    EXPECT_STREQ(text, "1 0 3");
    free(text);
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "sum(range(1000))", "tl_ns", "i", &sum), 0);
    EXPECT_EQ(sum, 499500);
}

TEST_F(Timeout, ManyShortCallsUnderALimitNeitherTimeOutNorLeak)
{
    PyObject *arg = py_eval("[1, 2, 3]");
    PyObject *spinner = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Spinner", "O", &spinner, "()"), 0);
    py_exec("import gc\n");
    QK_TIMEOUT = 200;
    int len = 0;
    ASSERT_EQ(QK_Run_Function("calls", "add", "O", nullptr, "(OO)", arg, arg), 0); // settle first-call caches
    Py_ssize_t held = Py_REFCNT(arg);
    long objects = PyLong_AsLong(py_eval("len(gc.get_objects())"));
    int failed = 0;
    for (int k = 0; k < 1000; k++) {
        PyObject *result = nullptr;
        failed += QK_Run_Function("calls", "add", "O", &result, "(OO)", arg, arg) != 0;
        Py_XDECREF(result);
        failed += QK_Run_Method_Kw(spinner, "spin", "i", &len, "(){s:i}", "steps", 7) != 0 || len != 7;
        failed += QK_Run_Codestr(QK_EXPRESSION, "len(str(12345))", "tl_ns", "i", &len) != 0 || len != 5;
    }
    QK_TIMEOUT = 0;
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(take_error(), "");
    EXPECT_EQ(Py_REFCNT(arg), held);
    PyObject *count = py_eval("len(gc.get_objects())");
    EXPECT_LT(PyLong_AsLong(count) - objects, 50) << "objects made and kept by the calls";
    Py_DECREF(count);
    Py_DECREF(spinner);
    Py_DECREF(arg);
}

// A limit so short that the exception often comes after the call's last
// instruction: it must never reach later code.
TEST_F(Timeout, AnExceptionThatCameTooLateNeverReachesLaterCode)
{
    QK_TIMEOUT = 1;
    int stopped = 0;
    for (int k = 0; k < 300; k++) {
        int n = 0;
        if (QK_Run_Codestr(QK_EXPRESSION, "sum(range(3000))", "tl_ns", "i", &n) != 0) {
            EXPECT_EQ(take_error(), "TimeoutError");
            stopped++;
        }
    }
    QK_TIMEOUT = 0;
    for (int k = 0; k < 5; k++) {
        py_exec("x = 0\nfor i in range(200000):\n    x += i\n"); // ~10 ms each, no limit
        EXPECT_EQ(take_error(), "");
    }
    expect_usable();
    RecordProperty("stopped", stopped);
}

TEST_F(Timeout, ThePromptRunsWithoutALimit)
{
    char path[] = "/tmp/qk-prompt-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char input[] = "import time; time.sleep(0.3); prompt_done = 1\n"; // one statement
    ASSERT_EQ(write(fd, input, sizeof input - 1), static_cast<ssize_t>(sizeof input - 1));
    close(fd);
    ASSERT_TRUE(freopen(path, "r", stdin));
    QK_TIMEOUT = 50;
    EXPECT_EQ(QK_Run_Command_Line(nullptr), 0);
    QK_TIMEOUT = 0;
    unlink(path);
    EXPECT_EQ(py_str("prompt_done"), "1");
}

// Python code calling back into the host: run_in_library(code, limit) runs
// the statements through the library with QK_TIMEOUT set to `limit` for it.
PyObject *run_in_library(PyObject *, PyObject *args)
{
    const char *code;
    int limit;
    if (!PyArg_ParseTuple(args, "si", &code, &limit))
        return nullptr;
    int saved = QK_TIMEOUT;
    QK_TIMEOUT = limit;
    int rc = QK_Run_Codestr(QK_STATEMENT, code, "tl_ns", "", nullptr);
    QK_TIMEOUT = saved;
    if (rc != 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef run_in_library_def = {"run_in_library", run_in_library, METH_VARARGS, nullptr};

class Callbacks : public Timeout {
  protected:
    void SetUp() override
    {
        Timeout::SetUp();
        PyObject *callback = PyCFunction_New(&run_in_library_def, nullptr);
        ASSERT_EQ(QK_Set_Global("tl_ns", "run_in_library", "O", callback), 0);
        Py_DECREF(callback);
    }
};

TEST_F(Callbacks, NestedCallsCountAgainstTheOutermostCallsLimit)
{
    // The nested call's own, longer limit is never read: it is no outermost call.
    expect_stopped("a callback", [] {
        return QK_Run_Codestr(QK_STATEMENT, "run_in_library('while True: pass', 60000)\n", "tl_ns", "", nullptr);
    });
}

// A Python thread's call back into the library is that thread's outermost
// call, with a deadline of its own.
TEST_F(Callbacks, EachThreadsCallsHaveTheirOwnDeadline)
{
    // The thread enters the library with a short limit...
    std::string start_worker = "import threading\n"
                               "entered = threading.Event()\n"
                               "outcome = []\n"
                               "def run():\n"
                               "    try:\n"
                               "        run_in_library('entered.set()\\nwhile True:\\n    pass\\n', " +
                               std::to_string(limit_ms) +
                               ")\n"
                               "    except Exception as e:\n"
                               "        outcome.append(type(e).__name__)\n"
                               "worker = threading.Thread(target=run)\n"
                               "worker.start()\n"
                               "entered.wait()\n";
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, start_worker.c_str(), "tl_ns", "", nullptr), 0);
    // ...and is stopped by its deadline while this thread's call, under a
    // long limit, waits for it untouched.
    QK_TIMEOUT = 60000;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "worker.join()\n", "tl_ns", "", nullptr), 0);
    EXPECT_LT(elapsed_ms(start), 10 * limit_ms);
    QK_TIMEOUT = 0;
    EXPECT_EQ(py_str("__import__('sys').modules['tl_ns'].outcome"), "['TimeoutError']");
    expect_usable();
}

// A child forked between calls gets a watchdog of its own.
#if defined(__SANITIZE_THREAD__)
#define QK_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QK_UNDER_TSAN 1
#endif
#endif

TEST_F(Timeout, AForkedChildsCallsHaveTimeLimitsToo)
{
#ifdef QK_UNDER_TSAN
    GTEST_SKIP() << "ThreadSanitizer does not support threads started after a multi-threaded fork";
#endif
    QK_TIMEOUT = limit_ms;
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "1", "tl_ns", "", nullptr), 0); // the parent's watchdog runs
    QK_TIMEOUT = 0;
    // Let the new watchdog thread finish starting: the sanitizers' allocator
    // (unlike the C library's) is not kept consistent across fork, and a
    // child forked while the starting thread holds its lock deadlocks there.
    usleep(50000);
    fflush(nullptr);
    // A host's own fork, as the interpreter asks for one.
#if QK_PY3
    PyOS_BeforeFork();
#endif
    pid_t child = fork();
#if QK_PY3
    if (child != 0)
        PyOS_AfterFork_Parent();
#endif
    ASSERT_GE(child, 0);
    if (child == 0) {
#if QK_PY3
        PyOS_AfterFork_Child();
#else
        PyOS_AfterFork();
#endif
        QK_TIMEOUT = limit_ms;
        // Ends by itself after 5 s: without a watchdog the test fails instead of hanging.
        int rc = QK_Run_Codestr(QK_STATEMENT, "import time\nstart = time.time()\nwhile time.time() - start < 5:\n    pass\n",
                                "tl_ns", "", nullptr);
        _exit(rc == -1 && PyErr_ExceptionMatches(TIMEOUT_BASE) ? 0 : 1);
    }
    int status = -1;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was not stopped";
    EXPECT_LT(elapsed_ms(start), 10 * limit_ms);
    expect_stopped("the parent afterwards", [] { return QK_Run_Codestr(QK_STATEMENT, "while True: pass\n", "tl_ns", "", nullptr); });
}

// The interpreter ends while the watchdog runs; the next interpreter gets
// limits of its own.
TEST_F(Timeout, TimeLimitsWorkAgainAfterTheInterpreterWasFinalized)
{
    expect_stopped("before", [] { return QK_Run_Codestr(QK_STATEMENT, "while True: pass\n", "tl_ns", "", nullptr); });
    QK_TIMEOUT = limit_ms;
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "1", "tl_ns", "", nullptr), 0); // a deadline armed and ended
    QK_TIMEOUT = 0;
    Py_Finalize();
    ASSERT_EQ(QK_Make_Dummy_Module("tl_ns"), 0); // starts the next interpreter
    expect_stopped("after", [] { return QK_Run_Codestr(QK_STATEMENT, "while True: pass\n", "tl_ns", "", nullptr); });
}

// Native work that keeps the interpreter's lock past the deadline: the
// watchdog waits for the lock and gets it only after the call has ended.
PyObject *hold_the_lock(PyObject *, PyObject *)
{
    auto start = std::chrono::steady_clock::now();
    while (elapsed_ms(start) < 3 * limit_ms) {
    }
    Py_RETURN_NONE;
}

PyMethodDef hold_the_lock_def = {"hold_the_lock", hold_the_lock, METH_NOARGS, nullptr};

TEST_F(Timeout, TheInterpreterEndsWhileTheWatchdogWaitsForItsLock)
{
    PyObject *holder = PyCFunction_New(&hold_the_lock_def, nullptr);
    QK_TIMEOUT = limit_ms;
    EXPECT_EQ(QK_Run_Known_Callable(holder, "", nullptr, "()"), 0) << "no Python instruction ran after the deadline";
    QK_TIMEOUT = 0;
    Py_DECREF(holder);
    Py_Finalize(); // the watchdog still waits: the exit function lets it go first
    ASSERT_EQ(QK_Make_Dummy_Module("tl_ns"), 0);
    expect_stopped("after", [] { return QK_Run_Codestr(QK_STATEMENT, "while True: pass\n", "tl_ns", "", nullptr); });
}

} // namespace

// Interpreters of a thread's own: every function gives the shared
// interpreter's results there, interpreters keep apart (modules, errors,
// extension module state), the standard library works or refuses cleanly,
// and many threads make and end interpreters over and over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qkembed.h"

#include "../threads/on-threads.h"

namespace {

// Runs body on a new thread, with an interpreter of its own when `own`.
void on_thread(bool own, const std::function<void()> &body)
{
    // The lambda captures `body` by reference, which holds because the join below keeps this call
    // from returning first. A failed ASSERT inside leaves only the lambda, so then neither the
    // body nor the end call runs.
    std::thread thread([&] {
        if (own) {
            ASSERT_EQ(QK_Own_Interpreter(), 0);
        }
        body();
        if (own) {
            EXPECT_EQ(QK_End_Own_Interpreter(), 0);
        }
    });
    thread.join();
}

// A text result taken over from the library (heap text), "<failed>" for -1.
std::string text(int rc, char *value)
{
    // The copy must be made before the free. `value` must be null or heap text whatever `rc` is,
    // so callers start their pointer at nullptr.
    std::string out = rc == 0 && value ? value : "<failed>";
    free(value);
    return out;
}

// A failure comes back as "<failed>" with its error still pending, so a caller that wants the
// reason calls take_error() next on the same thread.
std::string eval(const char *expression, const char *modname = "scratch")
{
    char *value = nullptr;
    int rc = QK_Run_Codestr(QK_EXPRESSION, expression, modname, "s", &value);
    return text(rc, value);
}


// The pending error as "type: info: last traceback line", cleared.
std::string take_error()
{
    char *type = nullptr, *info = nullptr, *trace = nullptr;
    if (QK_Fetch_Error_Texts(&type, &info, &trace) != 0)
        return "<no error>";
    std::string tb = trace;
    // Trailing newlines go first, or the last line would come out empty. With nothing but
    // newlines, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text is erased. The
    // same wrap in the rfind below keeps a text of one line whole.
    tb.erase(tb.find_last_not_of('\n') + 1);
    std::string out = std::string(type) + ": " + info + ": " + tb.substr(tb.rfind('\n') + 1);
    free(type);
    free(info);
    free(trace);
    return out;
}

// Every kind of call, one line each: the transcript must be the same in the
// shared interpreter and in a thread's own one.
std::string scenario()
{
    std::string out;
    auto line = [&out](const std::string &what, const std::string &value) { out += what + " = " + value + "\n"; };
    int i = 0;
    double d = 0;
    line("init", QK_Init("own_rules"));
    line("dummy", std::to_string(QK_Make_Dummy_Module("scratch")));
    line("load", QK_Load_Module("own_rules") ? "module" : take_error());
    QK_Get_Global("own_rules", "LOADS", "i", &i);
    line("loads", std::to_string(i));

    // x stays 6 for the rest of the scenario, and the later results build on it: x * 7 is 42, y is
    // [6, 6], x + 1 is 7, and under the debugger x * 3 is 18 and x * 4 is 24.
    QK_Set_Global("scratch", "x", "i", 6);
    QK_Run_Codestr(QK_EXPRESSION, "x * 7", "scratch", "i", &i);
    line("expression", std::to_string(i));
    QK_Run_Codestr(QK_STATEMENT, "y = [x] * 2\n", "scratch", "", nullptr);
    line("statement", eval("repr(y)"));
    PyObject *code = QK_Compile_Codestr(QK_EXPRESSION, "x + 1");
    QK_Run_Bytecode(code, "scratch", "i", &i);
    release(code);
    line("bytecode", std::to_string(i));
    QK_Get_Global("scratch", "x", "i", &i);
    line("global", std::to_string(i));

    QK_Run_Function("own_rules", "add", "i", &i, "(ii)", 40, 2);
    line("function", std::to_string(i));
    // This reference is kept past the plain call, because the debugger section calls the same
    // object again; it is released there.
    PyObject *add = QK_Load_Attribute("own_rules", "add");
    QK_Run_Known_Callable(add, "i", &i, "(ii)", 1, 2);
    line("known callable", std::to_string(i));
    PyObject *order = nullptr;
    QK_Run_Function("own_rules", "Order", "O", &order, "(i)", 3);
    QK_Run_Method(order, "total", "d", &d, "(d)", 2.5);
    line("method", std::to_string(d));
    QK_Set_Member(order, "qty", "i", 5);
    QK_Get_Member(order, "qty", "i", &i);
    line("member", std::to_string(i));
    PyObject *result = nullptr;
    QK_Run_Method(order, "total", "O", &result, "(i)", 2);
    // The result object goes straight into the conversion and is not released here, unlike
    // `order`, `code`, `args`, `dict` and `add`.
    QK_Convert_Result(result, "i", &i);
    line("converted", std::to_string(i));
    release(order);

    // The flag is raised around this one load only, so that other loads find the module already
    // there. The first test expects LOADS to be 2 afterwards.
    QK_RELOAD = 1;
    QK_Load_Module("own_rules");
    QK_RELOAD = 0;
    QK_Get_Global("own_rules", "LOADS", "i", &i);
    line("reloaded", std::to_string(i));

    line("error", QK_Run_Function("own_rules", "fails", "", nullptr, "(s)", "input") == 0 ? "none" : take_error());
    // The failed division leaves its error pending on purpose: QK_Fetch_Error_Text turns it into
    // the QK_last_error_* texts that the next line reads.
    QK_Run_Codestr(QK_EXPRESSION, "1 / 0", "scratch", "", nullptr);
    QK_Fetch_Error_Text();
    line("error text", std::string(QK_last_error_type) + ": " + QK_last_error_info);
    // Printed errors are collected in a StringIO so the transcript can quote them. The names
    // `saved` and `StringIO` stay in scratch, and the debugger section below uses StringIO again.
    QK_Run_Codestr(QK_STATEMENT, "import sys\n"
                   "try:\n"
                   "    from StringIO import StringIO\n"
                   "except ImportError:\n"
                   "    from io import StringIO\n"
                   "saved = sys.stderr\n"
                   "sys.stderr = StringIO()\n", "scratch", "",
                   nullptr);
    QK_Run_Codestr(QK_STATEMENT, "raise KeyError('printed')\n", "scratch", "", nullptr);
    QK_Print_Error();
    // Only the last printed line is compared, which leaves out the traceback lines above it. It
    // has to be read before sys.stderr is put back.
    line("printed", eval("sys.stderr.getvalue().splitlines()[-1]"));
    QK_Run_Codestr(QK_STATEMENT, "sys.stderr = saved\n", "scratch", "", nullptr);

    // The debugger, fed its commands on a replaced stdin.
    QK_Run_Codestr(QK_STATEMENT,
                   "saved = (sys.stdin, sys.stdout)\n"
                   "sys.stdin = StringIO('continue\\n' * 20)\n"
                   "sys.stdout = StringIO()\n",
                   "scratch", "", nullptr);
    QK_DEBUG = 1;
    QK_Run_Function("own_rules", "add", "i", &i, "(ii)", 20, 1);
    QK_DEBUG = 0;
    line("debugged function", std::to_string(i));
    // The debug calls take a globals dictionary instead of a module name, so scratch's own is
    // fetched; that is where they find x.
    PyObject *dict = nullptr;
    QK_Run_Codestr(QK_EXPRESSION, "globals()", "scratch", "O", &dict);
    PyObject *args = nullptr;
    QK_Run_Codestr(QK_EXPRESSION, "(2, 3)", "scratch", "O", &args);
    QK_Convert_Result(QK_Debug_Function(add, args), "i", &i);
    line("debug function", std::to_string(i));
    QK_Convert_Result(QK_Debug_Codestr(QK_EXPRESSION, "x * 3", dict), "i", &i);
    line("debug codestr", std::to_string(i));
    code = QK_Compile_Codestr(QK_EXPRESSION, "x * 4");
    QK_Convert_Result(QK_Debug_Bytecode(code, dict), "i", &i);
    line("debug bytecode", std::to_string(i));
    release(code);
    release(args);
    release(dict);
    release(add);
    // Four calls ran under the debugger with one prompt each, so the first test looks for 4; the
    // 20 prepared "continue" lines are more than enough. The count must come before sys.stdout is
    // restored.
    line("prompts", eval("str(sys.stdout.getvalue().count('(Pdb)'))"));
    QK_Run_Codestr(QK_STATEMENT, "sys.stdin, sys.stdout = saved\n", "scratch", "", nullptr);
    // Reads "<no error>" when the steps above left nothing behind, so a stray error shows up as a
    // difference in the transcript.
    line("left pending", take_error());
    return out;
}

TEST(OwnInterpreter, EveryFunctionGivesTheSharedInterpretersResults)
{
    std::string shared, own, again;
    on_thread(false, [&] { shared = scenario(); });
    // Fixed values are checked in the shared transcript first, since two transcripts that broke in
    // the same way would still compare equal.
    EXPECT_NE(shared.find("reloaded = 2"), std::string::npos) << shared;
    EXPECT_NE(shared.find("prompts = 4"), std::string::npos) << shared;
    on_thread(true, [&] { own = scenario(); });
    EXPECT_EQ(own, shared);
    // A new interpreter starts afresh: its module table does not hold the last one's.
    on_thread(true, [&] { again = scenario(); });
    EXPECT_EQ(again, shared);
}

TEST(OwnInterpreter, ModulesGlobalsAndErrorsStayInTheirInterpreter)
{
    ASSERT_EQ(QK_Make_Dummy_Module("scratch"), 0);
    ASSERT_EQ(QK_Set_Global("scratch", "where", "s", "shared"), 0);
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "1 / 0", "scratch", "", nullptr), -1);
    QK_Fetch_Error_Text();
    // Kept only to compare addresses later: the other interpreter's error must not replace this
    // object.
    PyObject *shared_traceback = QK_last_traceback;
    ASSERT_NE(shared_traceback, nullptr);
    // A plain thread rather than on_thread(), because the body itself tests refused, repeated and
    // missing ends of the interpreter.
    std::thread thread([&] {
        ASSERT_EQ(QK_Own_Interpreter(), 0);
        EXPECT_EQ(QK_Own_Interpreter(), 0); // a second call changes nothing
        // This evaluation has to fail, and the error it leaves pending is what the next line
        // examines.
        EXPECT_EQ(eval("'where' in globals()"), "<failed>"); // no dummy module "scratch" here
        EXPECT_NE(take_error().find("No module named"), std::string::npos);
        ASSERT_EQ(QK_Make_Dummy_Module("scratch"), 0);
        ASSERT_EQ(QK_Set_Global("scratch", "where", "s", "own"), 0);
        // An error left pending here is this interpreter's.
        EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "[][1]", "scratch", "", nullptr), -1);
        // The texts fill the shared buffers, the traceback object stays the shared interpreter's.
        QK_Fetch_Error_Text();
        EXPECT_NE(strstr(QK_last_error_type, "IndexError"), nullptr) << QK_last_error_type;
        EXPECT_EQ(QK_last_traceback, shared_traceback);
        // Not inside a QK_Lock bracket.
        QK_Lock();
        // The refused call leaves the interpreter in place: its RuntimeError is taken next, and
        // the same call succeeds once the lock is released.
        EXPECT_EQ(QK_End_Own_Interpreter(), -1);
        QK_Unlock();
        EXPECT_NE(take_error().find("RuntimeError"), std::string::npos);
        EXPECT_EQ(QK_End_Own_Interpreter(), 0);
        EXPECT_EQ(QK_End_Own_Interpreter(), 0); // none left: nothing to do
        EXPECT_EQ(eval("where"), "shared"); // back in the shared interpreter
    });
    thread.join();
    EXPECT_EQ(eval("where"), "shared");
    QK_Lock();
    EXPECT_EQ(QK_last_traceback, shared_traceback);
    QK_Unlock();
}

TEST(OwnInterpreter, FinalizeWaitsForOwnInterpretersAndThreadEndsEndThem)
{
    // The stages fix the order: the thread reports 1 once its interpreter is in use, then stays
    // alive until the main thread has seen QK_Finalize refuse and moves on to 2.
    Stages stages;
    std::thread thread([&] {
        ASSERT_EQ(QK_Own_Interpreter(), 0);
        EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "import json\n", nullptr, "", nullptr), 0);
        stages.go_to(1);
        stages.wait_for(2);
        // Ends without QK_End_Own_Interpreter.
    });
    stages.wait_for(1);
    EXPECT_EQ(QK_Finalize(), -1);
    EXPECT_NE(take_error().find("RuntimeError"), std::string::npos);
    stages.go_to(2);
    // The join has to come before the second QK_Finalize, since it is the end of the thread that
    // ends the interpreter left open.
    thread.join();
    // Tests further down run after this finalization in the default order, so they cannot count on
    // modules made earlier, such as scratch.
    EXPECT_EQ(QK_Finalize(), 0);
}

TEST(OwnInterpreter, OnlyInThreadedModeAndOutsideCalls)
{
    std::thread thread([] {
        QK_Lock();
        EXPECT_EQ(QK_Own_Interpreter(), -1);
        QK_Unlock();
        // The error outlives the lock bracket, so it can be fetched after QK_Unlock on the same
        // thread.
        EXPECT_NE(take_error().find("RuntimeError"), std::string::npos);
    });
    thread.join();
}

TEST(OwnInterpreter, StandardModulesOfARulesFileWork)
{
    char *expected = nullptr;
    ASSERT_EQ(QK_Run_Function("stdlib_use", "summary", "s", &expected, "()"), 0) << take_error();
    std::string shared = text(0, expected);
    // One known figure shows that the reference text is a real summary before the other results
    // are compared with it.
    EXPECT_NE(shared.find("59.97"), std::string::npos);
    // Two at once: the imports that crash some versions are the ones at stake.
    std::vector<std::string> results(4);
    // Each thread writes only its own element of a vector sized beforehand, so the results need no
    // lock. A failure stores the error text instead, which then appears in the comparison below.
    on_threads(4, [&](int k) {
        ASSERT_EQ(QK_Own_Interpreter(), 0);
        char *value = nullptr;
        int rc = QK_Run_Function("stdlib_use", "summary", "s", &value, "()");
        results[k] = rc == 0 ? text(rc, value) : take_error();
        EXPECT_EQ(QK_End_Own_Interpreter(), 0);
    });
    for (const std::string &result : results)
        EXPECT_EQ(result, shared);
}

TEST(OwnInterpreter, ASinglePhaseModuleFailsItsImportCleanly)
{
    std::string shared, own;
    on_thread(false, [&] { shared = eval("__import__('qk_singlephase').__name__", nullptr); });
    EXPECT_EQ(shared, "qk_singlephase");
    on_thread(true, [&] {
        // The error must be taken inside the body, while the interpreter it is pending in still
        // exists; on_thread() ends that interpreter right after.
        own = eval("__import__('qk_singlephase').__name__", nullptr);
        if (own == "<failed>")
            own = take_error();
    });
#if PY_VERSION_HEX >= 0x030C0000
    // The 13 characters compared are the start of the type's repr, enough to tell ImportError from
    // other built-in errors.
    EXPECT_EQ(own.substr(0, 13), "<class 'Impor") << own;
    EXPECT_NE(own.find("subinterpreters"), std::string::npos) << own;
#else
    EXPECT_EQ(own, "qk_singlephase"); // a sub-interpreter under the shared lock takes it
#endif
}

#if PY_MAJOR_VERSION >= 3
TEST(OwnInterpreter, ExtensionModulesKeepStatePerInterpreter)
{
    // The same code runs in five interpreters, and only `name` differs. With a pile common to them
    // the length would grow past 1, and the top could be another thread's name.
    const char *use = "import strpile, hookbox, osvars\n"
                      "strpile.push(name)\n"
                      "hookbox.setHandler(lambda label, count: '%s %s-%d' % (name, label, count))\n"
                      "hookbox.triggerEvent()\n"
                      "hookbox.triggerEvent()\n";
    ASSERT_EQ(QK_Make_Dummy_Module("ext"), 0);
    ASSERT_EQ(QK_Set_Global("ext", "name", "s", "shared"), 0);
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, use, "ext", "", nullptr), 0) << take_error();
    std::vector<std::string> seen(4);
    on_threads(4, [&](int k) {
        ASSERT_EQ(QK_Own_Interpreter(), 0);
        std::string name = "own" + std::to_string(k);
        ASSERT_EQ(QK_Make_Dummy_Module("ext"), 0);
        ASSERT_EQ(QK_Set_Global("ext", "name", "s", name.c_str()), 0);
        ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, use, "ext", "", nullptr), 0) << take_error();
        seen[k] = eval("'%d %s' % (strpile.len(), strpile.top())", "ext");
        EXPECT_EQ(QK_End_Own_Interpreter(), 0);
    });
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(seen[k], "1 own" + std::to_string(k));
    // Read after the four other interpreters have used the same modules: the shared one still
    // holds its single entry.
    EXPECT_EQ(eval("'%d %s' % (strpile.len(), strpile.top())", "ext"), "1 shared");
}
#endif

TEST(OwnInterpreter, ManyThreadsMakeUseAndEndInterpretersInALoop)
{
    // QK_OWN_THREADS, QK_OWN_ROUNDS: fewer where each costs much (memcheck).
    const int threads = getenv("QK_OWN_THREADS") ? atoi(getenv("QK_OWN_THREADS")) : 64;
    const int rounds = getenv("QK_OWN_ROUNDS") ? atoi(getenv("QK_OWN_ROUNDS")) : 5;
    // One int per thread, written by that thread alone. An early return leaves its count short of
    // `rounds`, and the loop at the end names the thread.
    std::vector<int> good(threads, 0);
    on_threads(threads, [&](int k) {
        for (int round = 0; round < rounds; round++) {
            if (QK_Own_Interpreter() != 0)
                return;
            int sum = 0;
            // The sum ties the answer to this thread and round: thread 3 in round 2 must get 5. A
            // round counts only if the imports succeed too.
            if (QK_Run_Function("own_rules", "add", "i", &sum, "(ii)", k, round) == 0 && sum == k + round &&
                QK_Run_Codestr(QK_STATEMENT, "import json, re, collections\n", nullptr, "", nullptr) == 0)
                good[k]++;
            // The last round's interpreter goes with the ending thread.
            if (round < rounds - 1 && QK_End_Own_Interpreter() != 0)
                return;
        }
    });
    for (int k = 0; k < threads; k++)
        EXPECT_EQ(good[k], rounds) << "thread " << k;
    // Finalizing is refused while a thread's own interpreter exists, so success here also shows
    // that the ones left from the last rounds went with their threads.
    EXPECT_EQ(QK_Finalize(), 0);
}

} // namespace

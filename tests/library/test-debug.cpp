// Debug mode: every routed entry point runs under pdb, fed its commands on a
// replaced sys.stdin, and the result reaches the caller as in normal mode.
#include <string>

#include "testing.h"

namespace {

// The fixture swaps Python's standard streams for in-memory ones, so that pdb runs unattended and
// its prompts can be counted.
class Debug : public PyTest {
  protected:
    // Gives the debugger COMMANDS and captures what it prints.
    void SetUp() override
    {
        PyTest::SetUp();
        // Each prompt consumes one "continue" line, so a test has twenty answers before the input
        // runs out. The old streams are kept in qk_saved for TearDown.
        py_exec("import sys\n"
                "try:\n"
                "    from StringIO import StringIO\n"
                "except ImportError:\n"
                "    from io import StringIO\n"
                "qk_saved = (sys.stdin, sys.stdout)\n"
                "sys.stdin = StringIO('continue\\n' * 20)\n"
                "sys.stdout = StringIO()\n");
        // The string and bytecode tests run in this module, so their names stay apart from
        // qk_saved in the main module.
        ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    }
    void TearDown() override
    {
        // The real streams go back before the base fixture is torn down, the reverse of the order
        // in SetUp.
        py_exec("sys.stdin, sys.stdout = qk_saved");
        PyTest::TearDown();
    }
    // How often the debugger prompted since the last call.
    int prompts()
    {
        std::string out = py_str("sys.stdout.getvalue()");
        // truncate() cuts at the current position, so the rewind must come first for the buffer to
        // be emptied. Because of this, each count starts from zero.
        py_exec("sys.stdout.seek(0)\nsys.stdout.truncate()\n");
        int n = 0;
        // The search resumes one character past the last match, so "(Pdb) (Pdb) " counts as 2 and
        // the loop ends at npos.
        for (size_t at = out.find("(Pdb)"); at != std::string::npos; at = out.find("(Pdb)", at + 1))
            n++;
        return n;
    }
};

TEST_F(Debug, EveryRoutedEntryPointRunsUnderTheDebugger)
{
    QK_DEBUG = 1;
    int value = 0;
    ASSERT_EQ(QK_Run_Function("calls", "add", "i", &value, "(ii)", 40, 2), 0);
    EXPECT_EQ(value, 42);
    // The debugger stops once, and "continue" lets the call run to its end, hence one prompt for
    // each routed call.
    EXPECT_EQ(prompts(), 1);

    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "6 * 7", "ns", "i", &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(prompts(), 1);

    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, "made = 5\n", "ns", "", nullptr), 0);
    EXPECT_EQ(prompts(), 1);

    // Compiling adds no prompt: the count after the run covers both steps and is still 1. The code
    // raises made from 5 to 6, so the expression compiled next gives 6 * 7 = 42.
    PyObject *code = QK_Compile_Codestr(QK_STATEMENT, "made = made + 1\n");
    ASSERT_EQ(QK_Run_Bytecode(code, "ns", "", nullptr), 0);
    EXPECT_EQ(prompts(), 1);
    Py_DECREF(code);
    code = QK_Compile_Codestr(QK_EXPRESSION, "made * 7");
    ASSERT_EQ(QK_Run_Bytecode(code, "ns", "i", &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(prompts(), 1);
    Py_DECREF(code);

    PyObject *func = QK_Load_Attribute("calls", "add");
    ASSERT_EQ(QK_Run_Known_Callable(func, "i", &value, "(ii)", 1, 2), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(prompts(), 1);
    Py_DECREF(func);

    PyObject *thing = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Thing", "O", &thing, "()"), 0);
    // Creating the object was a routed call too. Its prompt is discarded here so that the next
    // count belongs to the method call alone.
    prompts();
    char *text = nullptr;
    ASSERT_EQ(QK_Run_Method(thing, "greet", "s", &text, "(ss)", "sir", "robin"), 0);
    EXPECT_STREQ(text, "sir robin");
    EXPECT_EQ(prompts(), 1);
    free(text);

    // Attributes and globals are never routed.
    ASSERT_EQ(QK_Get_Member(thing, "size", "i", &value), 0);
    ASSERT_EQ(QK_Set_Member(thing, "size", "i", 1), 0);
    ASSERT_EQ(QK_Set_Global("ns", "g", "i", 1), 0);
    ASSERT_EQ(QK_Get_Global("ns", "g", "i", &value), 0);
    // One check covers the four accesses above, as the count was last cleared after the method
    // call.
    EXPECT_EQ(prompts(), 0);
    Py_DECREF(thing);
}

TEST_F(Debug, ExpressionModeEvaluatesAndEveryOtherModeExecutes)
{
    QK_DEBUG = 1;
    // runeval refuses a statement; run takes it.
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "x = 1", "ns", "", nullptr), -1);
    EXPECT_EQ(take_error(), "SyntaxError");
    // The value 9 stands for a mode other than QK_EXPRESSION. The assignment is executed, and
    // reading x back from "ns" shows that it ran in the named module.
    EXPECT_EQ(QK_Run_Codestr(static_cast<QKStringModes>(9), "x = 1", "ns", "", nullptr), 0);
    int x = 0;
    ASSERT_EQ(QK_Get_Global("ns", "x", "i", &x), 0);
    EXPECT_EQ(x, 1);
}

TEST_F(Debug, ErrorsInDebuggedCodeReachTheCaller)
{
    QK_DEBUG = 1;
    // The exception must pass through the debugger unchanged: the entry point returns -1 and the
    // original type stays pending.
    EXPECT_EQ(QK_Run_Function("calls", "fails", "", nullptr, "()"), -1);
    EXPECT_EQ(take_error(), "ValueError");
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "raise KeyError('k')\n", "ns", "", nullptr), -1);
    EXPECT_EQ(take_error(), "KeyError");
}

TEST_F(Debug, RuncallGetsTheCallableThenTheArgumentsInOrder)
{
    QK_DEBUG = 1;
    int n = -1;
    // LAST_ARGS shows what the callable received. With no arguments it must be an empty tuple, so
    // the callable that runcall takes first must not show up among them.
    ASSERT_EQ(QK_Run_Function("calls", "record", "i", &n, "()"), 0);
    EXPECT_EQ(py_str("__import__('calls').LAST_ARGS"), "((), {})");
    ASSERT_EQ(QK_Run_Function("calls", "record", "i", &n, "(s)", "one"), 0);
    EXPECT_EQ(py_str("__import__('calls').LAST_ARGS[0]"), "('one',)");
    ASSERT_EQ(QK_Run_Function("calls", "record", "i", &n, "(iii)", 1, 2, 3), 0);
    EXPECT_EQ(py_str("__import__('calls').LAST_ARGS[0]"), "(1, 2, 3)");
    EXPECT_EQ(n, 3);
}

TEST_F(Debug, DebugFunctionLeavesItsArgumentsAsTheyWere)
{
    PyObject *func = QK_Load_Attribute("calls", "record");
    PyObject *item = py_eval("object()");
    // The tuple takes two references of its own to item. The baselines on the next line are read
    // after that, so they include them.
    PyObject *args = Py_BuildValue("(OO)", item, item);
    Py_ssize_t func_held = Py_REFCNT(func), item_held = Py_REFCNT(item), args_held = Py_REFCNT(args);
    // The debugger is entered directly here, without QK_DEBUG being set in this test.
    PyObject *result = QK_Debug_Function(func, args);
    ASSERT_NE(result, nullptr);
    // The caller's tuple must keep its size and items, although runcall needs the callable placed
    // in front of the arguments.
    EXPECT_EQ(PyTuple_GET_SIZE(args), 2);
    EXPECT_EQ(PyTuple_GET_ITEM(args, 0), item);
    Py_DECREF(result);
    // pdb's "continue" installs a SIGINT handler bound to the debugger, which
    // keeps it and the frames it saw alive: drop that before counting.
    py_exec("__import__('calls').LAST_ARGS = None\n"
            "import gc, signal\n"
            "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
            "gc.collect()\n");
    // These counts hold only after the cleanup above: LAST_ARGS still referred to the recorded
    // arguments, and the collector frees the reference cycles left by the debugger.
    EXPECT_EQ(Py_REFCNT(func), func_held);
    EXPECT_EQ(Py_REFCNT(item), item_held);
    EXPECT_EQ(Py_REFCNT(args), args_held);

    // Arguments that are not a tuple give TypeError; a null callable gives SystemError.
    PyObject *number = py_eval("1");
    EXPECT_EQ(QK_Debug_Function(func, number), nullptr);
    EXPECT_EQ(take_error(), "TypeError");
    EXPECT_EQ(QK_Debug_Function(nullptr, args), nullptr);
    EXPECT_EQ(take_error(), "SystemError");
    Py_DECREF(number);
    Py_DECREF(args);
    Py_DECREF(item);
    Py_DECREF(func);
}

TEST_F(Debug, PdbCallsAreNeverRoutedIntoTheDebuggerAgain)
{
    QK_DEBUG = 1;
    PyObject *add = QK_Load_Attribute("calls", "add");
    int sum = 0;
    // The host calls pdb.runcall itself, passing add, 2 and 3. The single prompt comes from that
    // call, not from a second debugger around it.
    ASSERT_EQ(QK_Run_Function("pdb", "runcall", "i", &sum, "(Oii)", add, 2, 3), 0);
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(prompts(), 1) << "routed, the debugger would have debugged itself";
    Py_DECREF(add);
}

TEST_F(Debug, KeywordCallsRunUnderTheDebuggerWithTheirKeywords)
{
    QK_DEBUG = 1;
    char *text = nullptr;
    // The format is a positional tuple followed by a keyword dictionary: 1 goes first and third=3
    // by name. The 0 in "1 0 3" is the option that was not passed.
    ASSERT_EQ(QK_Run_Function_Kw("calls", "options", "s", &text, "(i){s:i}", 1, "third", 3), 0);
    EXPECT_STREQ(text, "1 0 3");
    free(text);
    EXPECT_EQ(prompts(), 1);

    PyObject *func = QK_Load_Attribute("calls", "record");
    ASSERT_EQ(QK_Run_Known_Callable_Kw(func, "", nullptr, "(s){s:s}", "a", "key", "b"), 0);
    EXPECT_EQ(prompts(), 1);
    EXPECT_EQ(py_str("__import__('calls').LAST_ARGS"), "(('a',), {'key': 'b'})");
    Py_DECREF(func);

    PyObject *thing = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Thing", "O", &thing, "()"), 0);
    prompts();
    // The name is passed before the title, yet the text is "sir robin", so the values are matched
    // by keyword and not by order.
    ASSERT_EQ(QK_Run_Method_Kw(thing, "greet", "s", &text, "(){s:s,s:s}", "name", "robin", "title", "sir"), 0);
    EXPECT_STREQ(text, "sir robin");
    free(text);
    EXPECT_EQ(prompts(), 1);
    Py_DECREF(thing);

    // Keywords that runcall does not take reach the callable, which refuses them.
    EXPECT_EQ(QK_Run_Function_Kw("calls", "add", "", nullptr, "(i){s:i}", 1, "c", 2), -1);
    EXPECT_EQ(take_error(), "TypeError");
    // Clears the output of the refused call, so that the zero expected below speaks only for
    // creating the Pdb object.
    prompts();

    // The debugger's own functions are never debugged, with keywords either.
    PyObject *debugger = nullptr;
    ASSERT_EQ(QK_Run_Function_Kw("pdb", "Pdb", "O", &debugger, "(){s:s}", "completekey", "tab"), 0);
    EXPECT_EQ(prompts(), 0);
    Py_DECREF(debugger);
}

// The library's own use of the debugger ignores QK_RELOAD: a reload of pdb
// at every debugged call would make new classes of everything in it.
TEST_F(Debug, TheDebuggerItselfIsNeverReloaded)
{
    // Holding on to the class makes a reload visible: reloading would bind pdb.Pdb to a new class,
    // and the identity check at the end would fail.
    py_exec("import pdb\nbefore = pdb.Pdb\n");
    QK_DEBUG = 1;
    QK_RELOAD = 1;
    int value = 0;
    ASSERT_EQ(QK_Run_Function("calls", "add", "i", &value, "(ii)", 40, 2), 0);
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "6 * 7", "ns", "i", &value), 0);
    QK_RELOAD = 0;
    EXPECT_EQ(value, 42);
    // Two debugged calls with one prompt each, read together.
    EXPECT_EQ(prompts(), 2);
    EXPECT_EQ(py_str("pdb.Pdb is before"), "True");
}

TEST_F(Debug, ReturnEntryIsRemovedBeforeCodeRuns)
{
    QK_DEBUG = 1;
    // The code records whether the entry exists at the moment it starts, which a look at the
    // module after the run could not tell.
    const char check[] = "seen = '__return__' in globals()\n";
    ASSERT_EQ(QK_Set_Global("ns", "__return__", "s", "left by the host"), 0);
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, check, "ns", "", nullptr), 0);
    EXPECT_EQ(py_str("sys.modules['ns'].seen"), "False");

    PyObject *code = QK_Compile_Codestr(QK_STATEMENT, check);
    // The entry is planted again, because the string run has already removed the first one; this
    // time the bytecode path must remove it.
    ASSERT_EQ(QK_Set_Global("ns", "__return__", "i", 1), 0);
    ASSERT_EQ(QK_Run_Bytecode(code, "ns", "", nullptr), 0);
    EXPECT_EQ(py_str("sys.modules['ns'].seen"), "False");
    Py_DECREF(code);
}

TEST_F(Debug, WithTheFlagZeroTheDebuggerIsNeverLoaded)
{
    // With pdb blocked in the module table, any attempt to load it would fail.
    py_exec("sys.modules.pop('pdb', None)\nsys.modules['pdb'] = None\n");
    // QK_DEBUG is not set in this test, which relies on it being zero at the start.
    int value = 0;
    PyObject *func = QK_Load_Attribute("calls", "add");
    PyObject *code = QK_Compile_Codestr(QK_EXPRESSION, "1 + 1");
    PyObject *thing = nullptr;
    EXPECT_EQ(QK_Run_Function("calls", "add", "i", &value, "(ii)", 1, 1), 0);
    EXPECT_EQ(QK_Run_Known_Callable(func, "i", &value, "(ii)", 1, 1), 0);
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "1 + 1", "ns", "i", &value), 0);
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "y = 1", "ns", "", nullptr), 0);
    EXPECT_EQ(QK_Run_Bytecode(code, "ns", "i", &value), 0);
    EXPECT_EQ(QK_Run_Function("calls", "Thing", "O", &thing, "()"), 0);
    EXPECT_EQ(QK_Run_Method(thing, "count", "i", &value, "()"), 0);
    // The None entry is still in place, so nothing has replaced it with a loaded module.
    EXPECT_EQ(py_str("sys.modules['pdb']"), "None");
    py_exec("del sys.modules['pdb']");
    // The EXPECT checks above do not stop the test, so thing may still be null if its creation
    // failed.
    Py_XDECREF(thing);
    Py_DECREF(code);
    Py_DECREF(func);
}

TEST_F(Debug, AMissingDebuggerFailsTheEntryPoint)
{
    py_exec("sys.modules.pop('pdb', None)\nsys.modules['pdb'] = None\n");
    QK_DEBUG = 1;
    int value = 0;
    // The call must fail rather than fall back to running add without the debugger.
    EXPECT_EQ(QK_Run_Function("calls", "add", "i", &value, "(ii)", 1, 1), -1);
    // Only the presence of an exception is checked, not its type.
    EXPECT_NE(take_error(), "");
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "1", "ns", "i", &value), -1);
    EXPECT_NE(take_error(), "");
    // The flag is cleared and the blocking entry removed, so that pdb can be imported again
    // afterwards.
    QK_DEBUG = 0;
    py_exec("del sys.modules['pdb']");
}

} // namespace

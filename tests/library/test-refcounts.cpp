// Reference-count balance over the whole interface: every public function on
// its success path and on each of its failure paths, with every borrowed
// handle checked afterwards, and "O" results checked to add exactly one.
#include <functional>
#include <string>
#include <vector>

#include "testing.h"

namespace {

// The borrowed handles the cases pass in; each must keep its count.
struct Handles {
    PyObject *value;   // passed with "O", and returned by calls.ident
    PyObject *thing;   // pobject
    PyObject *func;    // object: calls.ident
    PyObject *code;    // codeobj: an expression
    PyObject *stmts;   // codeobj: statements
    // Borrowed from the module, unlike the other handles, so TearDown does not release it; it
    // stays valid while the module exists.
    PyObject *moddict; // the dummy module's namespace
    PyObject *args;    // a tuple for QK_Debug_Function
};

// One call with its expected outcome. The result and the pending error are separate fields because
// they do not always agree: running an object that is no code returns -1 with no error set.
struct Case {
    const char *name;
    // Must be repeatable, since check() runs it twice and the total-count test many times. A
    // result stored through the second parameter belongs to the caller, who releases it.
    std::function<int(Handles &, PyObject **)> call; // may store an "O" result
    int expected;                                     // the call's result
    bool error;                                       // an error is left pending
};

// For calls that return a new reference: it reduces the result to 0 or -1 and releases the object,
// so the case stays balanced. Do not use it on a borrowed result such as that of QK_Load_Module,
// which would lose a reference it never owned.
int fails_if_null(PyObject *o)
{
    if (!o)
        return -1;
    Py_DECREF(o);
    return 0;
}

const std::vector<Case> &cases()
{
    // Built on the first call and shared by the tests that walk it. The QK_Convert_Result rows
    // raise the count first because that function consumes the reference it is given, on failure
    // as well as success. A row that stores an "O" result must hand out h.value itself, because
    // check() compares the two.
    static const std::vector<Case> table = {
        // start-up and modules
        {"Init", [](Handles &, PyObject **) { return QK_Init("x") ? 0 : -1; }, 0, false},
        {"Make_Dummy_Module", [](Handles &, PyObject **) { return QK_Make_Dummy_Module("rc_ns"); }, 0, false},
        {"Make_Dummy_Module null", [](Handles &, PyObject **) { return QK_Make_Dummy_Module(nullptr); }, -1, true},
        {"Load_Module", [](Handles &, PyObject **) { return QK_Load_Module("calls") ? 0 : -1; }, 0, false},
        {"Load_Module missing", [](Handles &, PyObject **) { return QK_Load_Module("rc_missing") ? 0 : -1; }, -1, true},
        {"Load_Attribute", [](Handles &, PyObject **) { return fails_if_null(QK_Load_Attribute("calls", "add")); }, 0, false},
        {"Load_Attribute missing", [](Handles &, PyObject **) { return fails_if_null(QK_Load_Attribute("calls", "nope")); }, -1, true},
        // conversion and globals
        {"Convert_Result O", [](Handles &h, PyObject **out) { Py_INCREF(h.value); return QK_Convert_Result(h.value, "O", out); }, 0, false},
        {"Convert_Result refused", [](Handles &h, PyObject **) { Py_INCREF(h.value); int t[2]; return QK_Convert_Result(h.value, "ii", t); }, -1, true},
        {"Convert_Result mismatch", [](Handles &h, PyObject **) { Py_INCREF(h.value); int t; return QK_Convert_Result(h.value, "i", &t); }, -1, true},
        {"Get_Global O", [](Handles &, PyObject **out) { return QK_Get_Global("rc_ns", "VALUE", "O", out); }, 0, false},
        {"Get_Global missing", [](Handles &, PyObject **out) { return QK_Get_Global("rc_ns", "nope", "O", out); }, -1, true},
        {"Set_Global O", [](Handles &h, PyObject **) { return QK_Set_Global("rc_ns", "OTHER", "O", h.value); }, 0, false},
        {"Set_Global missing module", [](Handles &h, PyObject **) { return QK_Set_Global("rc_missing", "X", "O", h.value); }, -1, true},
        {"Set_Global bad format", [](Handles &h, PyObject **) { return QK_Set_Global("rc_ns", "X", "(O", h.value); }, -1, true},
        // code strings and code objects
        {"Run_Codestr O", [](Handles &, PyObject **out) { return QK_Run_Codestr(QK_EXPRESSION, "VALUE", "rc_ns", "O", out); }, 0, false},
        {"Run_Codestr raises", [](Handles &, PyObject **) { return QK_Run_Codestr(QK_STATEMENT, "1/0", "rc_ns", "", nullptr); }, -1, true},
        {"Compile_Codestr", [](Handles &, PyObject **) { return fails_if_null(QK_Compile_Codestr(QK_EXPRESSION, "1")); }, 0, false},
        {"Compile_Codestr syntax", [](Handles &, PyObject **) { return fails_if_null(QK_Compile_Codestr(QK_EXPRESSION, "(")); }, -1, true},
        {"Run_Bytecode O", [](Handles &h, PyObject **out) { return QK_Run_Bytecode(h.code, "rc_ns", "O", out); }, 0, false},
        {"Run_Bytecode statements", [](Handles &h, PyObject **) { return QK_Run_Bytecode(h.stmts, "rc_ns", "", nullptr); }, 0, false},
        {"Run_Bytecode not code", [](Handles &h, PyObject **) { return QK_Run_Bytecode(h.value, "rc_ns", "", nullptr); }, -1, false},
        {"Run_Bytecode missing module", [](Handles &h, PyObject **) { return QK_Run_Bytecode(h.code, "rc_missing", "", nullptr); }, -1, true},
        {"Run_Bytecode mismatch", [](Handles &h, PyObject **) { int t; return QK_Run_Bytecode(h.code, "rc_ns", "i", &t); }, -1, true},
        // calls
        {"Run_Function O", [](Handles &h, PyObject **out) { return QK_Run_Function("calls", "ident", "O", out, "(O)", h.value); }, 0, false},
        {"Run_Function raises", [](Handles &h, PyObject **out) { return QK_Run_Function("calls", "fails", "O", out, "(O)", h.value); }, -1, true},
        {"Run_Function not a tuple", [](Handles &h, PyObject **out) { return QK_Run_Function("calls", "ident", "O", out, "O", h.value); }, -1, true},
        {"Run_Function mismatch", [](Handles &h, PyObject **) { int t; return QK_Run_Function("calls", "ident", "i", &t, "(O)", h.value); }, -1, true},
        {"Run_Known_Callable O", [](Handles &h, PyObject **out) { return QK_Run_Known_Callable(h.func, "O", out, "(O)", h.value); }, 0, false},
        {"Run_Known_Callable bad args", [](Handles &h, PyObject **out) { return QK_Run_Known_Callable(h.func, "O", out, "(OO)", h.value, h.value); }, -1, true},
        {"Run_Known_Callable not callable", [](Handles &h, PyObject **out) { return QK_Run_Known_Callable(h.value, "O", out, "(O)", h.value); }, -1, true},
        {"Run_Function_Kw O", [](Handles &h, PyObject **out) { return QK_Run_Function_Kw("calls", "ident", "O", out, "(){s:O}", "x", h.value); }, 0, false},
        {"Run_Function_Kw unknown keyword", [](Handles &h, PyObject **out) { return QK_Run_Function_Kw("calls", "ident", "O", out, "(O){s:O}", h.value, "y", h.value); }, -1, true},
        {"Run_Function_Kw refused format", [](Handles &h, PyObject **out) { return QK_Run_Function_Kw("calls", "ident", "O", out, "(O)", h.value); }, -1, true},
        {"Run_Known_Callable_Kw O", [](Handles &h, PyObject **out) { return QK_Run_Known_Callable_Kw(h.func, "O", out, "(O){}", h.value); }, 0, false},
        {"Run_Known_Callable_Kw mismatch", [](Handles &h, PyObject **) { int t; return QK_Run_Known_Callable_Kw(h.func, "i", &t, "(){s:O}", "x", h.value); }, -1, true},
        // methods and members
        {"Run_Method_Kw O", [](Handles &h, PyObject **out) { return QK_Run_Method_Kw(h.thing, "echo", "O", out, "(){s:O}", "x", h.value); }, 0, false},
        {"Run_Method_Kw missing", [](Handles &h, PyObject **out) { return QK_Run_Method_Kw(h.thing, "nope", "O", out, "(){s:O}", "x", h.value); }, -1, true},
        {"Run_Method O", [](Handles &h, PyObject **out) { return QK_Run_Method(h.thing, "echo", "O", out, "(O)", h.value); }, 0, false},
        {"Run_Method missing", [](Handles &h, PyObject **out) { return QK_Run_Method(h.thing, "nope", "O", out, "(O)", h.value); }, -1, true},
        {"Run_Method raises", [](Handles &h, PyObject **out) { return QK_Run_Method(h.thing, "fails", "O", out, "()"); }, -1, true},
        {"Get_Member O", [](Handles &h, PyObject **out) { return QK_Get_Member(h.thing, "held", "O", out); }, 0, false},
        {"Get_Member missing", [](Handles &h, PyObject **out) { return QK_Get_Member(h.thing, "nope", "O", out); }, -1, true},
        {"Set_Member O", [](Handles &h, PyObject **) { return QK_Set_Member(h.thing, "held", "O", h.value); }, 0, false},
        {"Set_Member refused", [](Handles &h, PyObject **) { return QK_Set_Member(h.value, "held", "O", h.value); }, -1, true},
        // errors
        {"Fetch_Error_Text", [](Handles &, PyObject **) { PyErr_SetString(PyExc_ValueError, "x"); QK_Fetch_Error_Text(); return 0; }, 0, false},
    };
    return table;
}

// Debugger runs: the same checks with QK_DEBUG set.
const std::vector<Case> &debug_cases()
{
    // The QK_Debug functions return a new reference instead of filling a target, so their rows
    // store it in *out and derive 0 or -1 from it. That puts them under the same result check as
    // the "O" rows.
    static const std::vector<Case> table = {
        {"debug Run_Function O", [](Handles &h, PyObject **out) { return QK_Run_Function("calls", "ident", "O", out, "(O)", h.value); }, 0, false},
        {"debug Run_Function_Kw O", [](Handles &h, PyObject **out) { return QK_Run_Function_Kw("calls", "ident", "O", out, "(){s:O}", "x", h.value); }, 0, false},
        {"debug Run_Method_Kw O", [](Handles &h, PyObject **out) { return QK_Run_Method_Kw(h.thing, "echo", "O", out, "(O){}", h.value); }, 0, false},
        {"debug Run_Known_Callable O", [](Handles &h, PyObject **out) { return QK_Run_Known_Callable(h.func, "O", out, "(O)", h.value); }, 0, false},
        {"debug Run_Method raises", [](Handles &h, PyObject **out) { return QK_Run_Method(h.thing, "fails", "O", out, "()"); }, -1, true},
        {"debug Run_Codestr O", [](Handles &, PyObject **out) { return QK_Run_Codestr(QK_EXPRESSION, "VALUE", "rc_ns", "O", out); }, 0, false},
        {"debug Run_Bytecode O", [](Handles &h, PyObject **out) { return QK_Run_Bytecode(h.code, "rc_ns", "O", out); }, 0, false},
        {"Debug_Function", [](Handles &h, PyObject **out) { *out = QK_Debug_Function(h.func, h.args); return *out ? 0 : -1; }, 0, false},
        {"Debug_Function not a tuple", [](Handles &h, PyObject **) { return fails_if_null(QK_Debug_Function(h.func, h.value)); }, -1, true},
        {"Debug_Codestr", [](Handles &h, PyObject **out) { *out = QK_Debug_Codestr(QK_EXPRESSION, "VALUE", h.moddict); return *out ? 0 : -1; }, 0, false},
        {"Debug_Bytecode", [](Handles &h, PyObject **out) { *out = QK_Debug_Bytecode(h.code, h.moddict); return *out ? 0 : -1; }, 0, false},
        {"Debug_Bytecode raises", [](Handles &h, PyObject **out) { *out = QK_Debug_Bytecode(h.stmts, nullptr); return *out ? 0 : -1; }, -1, true},
    };
    return table;
}

// Holds the handles that the cases share and measures their counts around a call. SetUp makes one
// set per test, check() runs a single case against it, and TearDown releases what SetUp owns.
class RefCounts : public PyTest {
  protected:
    // Starts with all pointers null, so TearDown also works when an ASSERT ends SetUp halfway.
    Handles h{};
    void SetUp() override
    {
        PyTest::SetUp();
        // Adds the two echo callables the cases use. Their parameter is named x, which is why the
        // keyword "x" is accepted and "y" refused. This has to come before ident is loaded into
        // h.func.
        py_exec("import calls\n"
                "def _echo(self, x):\n"
                "    return x\n"
                "calls.Thing.echo = _echo\n"
                "calls.ident = lambda x: x\n");
        ASSERT_EQ(QK_Make_Dummy_Module("rc_ns"), 0);
        // A plain object() suits several cases at once: it is private to the test, converts to no
        // int, cannot be called and takes no new attributes, so the mismatch and refusal rows fail
        // as they should.
        h.value = py_eval("object()");
        // Lets the expression VALUE, run in rc_ns, return the handle itself.
        ASSERT_EQ(QK_Set_Global("rc_ns", "VALUE", "O", h.value), 0);
        ASSERT_EQ(QK_Run_Function("calls", "Thing", "O", &h.thing, "()"), 0);
        // Gives the "held" member its value before the first measurement; the case that sets it
        // again swaps the object for itself and leaves the count alone.
        ASSERT_EQ(QK_Set_Member(h.thing, "held", "O", h.value), 0);
        h.func = QK_Load_Attribute("calls", "ident");
        h.code = QK_Compile_Codestr(QK_EXPRESSION, "VALUE");
        h.stmts = QK_Compile_Codestr(QK_STATEMENT, "x = VALUE\n");
        // Both steps give borrowed references, the module from the load and the dictionary from
        // the module.
        h.moddict = PyModule_GetDict(QK_Load_Module("rc_ns"));
        // The tuple takes its own reference to value, which stays part of the baseline for the
        // whole test.
        h.args = Py_BuildValue("(O)", h.value);
    }
    void TearDown() override
    {
        // The tuple goes before the value it contains, though each holds its own reference.
        // Py_XDECREF skips handles that SetUp never reached.
        Py_XDECREF(h.args);
        Py_XDECREF(h.stmts);
        Py_XDECREF(h.code);
        Py_XDECREF(h.func);
        Py_XDECREF(h.thing);
        Py_XDECREF(h.value);
        PyTest::TearDown();
    }

    // The counts in the order of the fields in Handles, so a mismatch can be traced by its
    // position. The vector holds numbers and takes no references.
    std::vector<Py_ssize_t> counts()
    {
        return {Py_REFCNT(h.value), Py_REFCNT(h.thing), Py_REFCNT(h.func), Py_REFCNT(h.code),
                Py_REFCNT(h.stmts), Py_REFCNT(h.moddict), Py_REFCNT(h.args)};
    }

    // pdb keeps its last instance alive through the SIGINT handler it installs.
    void forget_debugger() { py_exec("import gc, signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\ngc.collect()\n"); }

    // Runs the case once to settle caches, then takes the counts, runs it again and compares.
    // Errors, tracebacks and debugger instances can hold the handles too, so they are dropped
    // before each comparison of all counts.
    void check(const Case &c, bool debug)
    {
        SCOPED_TRACE(c.name);
        // Settle what the first call of a kind caches (imports, interned names).
        PyObject *warm = nullptr;
        // Besides caches, this settles the cases that store something. "Set_Global O" puts value
        // in OTHER and so adds one reference on the first run; the second run replaces it with the
        // same object, for a net change of zero.
        c.call(h, &warm);
        Py_XDECREF(warm);
        // Takes away the error that a failing case leaves by design, so it is not mistaken for one
        // from the measured run.
        take_error();
        QK_Fetch_Error_Text(); // drop the last traceback, which may hold frames
        if (debug)
            forget_debugger();

        // Must come after all the settling above, or the warm-up itself would look like a leak.
        std::vector<Py_ssize_t> before = counts();
        Py_ssize_t value_before = Py_REFCNT(h.value);
        PyObject *out = nullptr;
        EXPECT_EQ(c.call(h, &out), c.expected);
        // Any type name means that an error was pending, so this catches both a missing error and
        // one left behind by a successful call.
        EXPECT_EQ(take_error() != "", c.error);
        // Needed before the result is checked: a debugger still holding frames could add to the
        // count of value, and "exactly one" would fail.
        if (debug)
            forget_debugger();
        // Rows that fail or ask for no object leave out null and go straight to the balance check.
        if (out) {
            // Every "O" case here hands out the handle `value` itself.
            EXPECT_EQ(out, h.value);
            // With a count of 5 before the call, it must be 6 while out is held and 5 again after
            // the release below.
            EXPECT_EQ(Py_REFCNT(h.value), value_before + 1) << "an O result adds exactly one";
            Py_DECREF(out);
        }
        // A failed case leaves a traceback whose frames may hold the arguments; it must go before
        // the final counts are read.
        QK_Fetch_Error_Text();
        if (debug)
            forget_debugger();
        EXPECT_EQ(counts(), before);
    }
};

TEST_F(RefCounts, EveryFunctionOnEveryPathKeepsBorrowedHandlesBalanced)
{
    for (const Case &c : cases())
        check(c, false);
}

TEST_F(RefCounts, DebuggerRunsKeepBorrowedHandlesBalanced)
{
    // Scripts the debugger, which reads its commands from sys.stdin: each "continue" lets a
    // stopped run go on, and 100 lines are ample for twelve cases run twice. The Python 2 module
    // is tried first because io.StringIO there refuses plain str. Output goes to a buffer to keep
    // the test log readable.
    py_exec("import sys\n"
            "try:\n"
            "    from StringIO import StringIO\n"
            "except ImportError:\n"
            "    from io import StringIO\n"
            "saved = (sys.stdin, sys.stdout)\n"
            "sys.stdin = StringIO('continue\\n' * 100)\n"
            "sys.stdout = StringIO()\n");
    QK_DEBUG = 1;
    for (const Case &c : debug_cases())
        check(c, true);
    // QK_DEBUG is a global of the library, so it is reset here, before the scripted input is taken
    // away.
    QK_DEBUG = 0;
    py_exec("sys.stdin, sys.stdout = saved");
}

#ifdef Py_REF_DEBUG
// The total of all counts, read after the interpreter drops what it caches on
// its own: its type-attribute cache holds the names it last looked up, so
// without that the total drifts with the lookups made and the hash seed.
long total_references()
{
    // Returns the total, or -1 if it cannot be read. In that case, or when clearing the cache
    // fails, the expectation below also marks the test as failed.
    PyObject *sys = PyImport_ImportModule("sys");
    // Newer interpreters offer the wider _clear_internal_caches; the older name is the fallback
    // for those without it.
    const char *name = PyObject_HasAttrString(sys, "_clear_internal_caches") ? "_clear_internal_caches"
                                                                              : "_clear_type_cache";
    PyObject *clear = PyObject_GetAttrString(sys, name);
    // Each step passes a null on instead of calling through it, so a missing function ends in the
    // one expectation below and not in a crash.
    PyObject *cleared = clear ? PyObject_CallObject(clear, nullptr) : nullptr;
    bool ok = cleared != nullptr;
    // The temporary objects are released before the total is read, or they would be counted in it.
    Py_XDECREF(cleared);
    Py_XDECREF(clear);
    PyObject *read = PyObject_GetAttrString(sys, "gettotalrefcount");
    PyObject *total = read ? PyObject_CallObject(read, nullptr) : nullptr;
    long n = total ? PyLong_AsLong(total) : -1;
    EXPECT_TRUE(ok && total) << take_error();
    Py_XDECREF(total);
    Py_XDECREF(read);
    Py_DECREF(sys);
    return n;
}

// On a debug build of the interpreter the total of all counts is known: after
// one round to settle what first calls create (imports, interned names), many
// rounds of every case must leave it exactly where it was.
TEST_F(RefCounts, TotalReferenceCountIsFlatOverManyCalls)
{
    // Leaner than check(): outcomes are not compared here, just the references. It captures this
    // to reach the handles.
    auto round = [this] {
        for (const Case &c : cases()) {
            PyObject *out = nullptr;
            c.call(h, &out);
            Py_XDECREF(out);
            // Many rows fail by design, and the next call must not start with an error pending.
            PyErr_Clear();
        }
        QK_Fetch_Error_Text(); // drop the last traceback, which may hold frames
    };
    // The unmeasured round; without it, objects created once would be reported as growth.
    round();
    long before = total_references();
    // Repetition makes a leak plain: one reference lost per round shows up as 200. It also covers
    // objects that are not among the handles, such as argument tuples, dictionaries and error
    // values.
    for (int i = 0; i < 200; i++)
        round();
    long after = total_references();
    // The difference must be exactly 0. A negative one is a failure as well, since it means that a
    // reference was released too often.
    EXPECT_EQ(after - before, 0) << before << " -> " << after;
}
#endif

} // namespace

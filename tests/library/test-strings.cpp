// Code strings and compiled code: modes, namespaces and code objects.
#include "testing.h"

namespace {

// Adds nothing to PyTest, whose SetUp starts the interpreter and whose TearDown fails a test that
// leaves an error pending. Every expected failure below is therefore followed by a step that takes
// the error away.
class Strings : public PyTest {};

#if QK_PY3
// Python 3's string module has no upper function, so its capwords stands in as the unqualified
// name: 'spam' becomes 'Spam', then 'SPAM', then 'SPAM!'.
const char spam_expression[] = "capwords('spam').upper() + '!'";
#else
const char spam_expression[] = "upper('spam') + '!'";
#endif

TEST_F(Strings, ExpressionSeesTheModuleGlobalsUnqualified)
{
    char *text = nullptr;
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, spam_expression, "string", "s", &text), 0);
    EXPECT_STREQ(text, "SPAM!");
    // A text converted with "s" belongs to the caller, who releases it with free.
    free(text);
    // Without a target the value is computed and dropped.
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, spam_expression, "string", "s", nullptr), 0);
}

TEST_F(Strings, StatementModeIgnoresTheTargetAndAssignsGlobals)
{
    ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    // 99 is a marker that the statements cannot produce (they compute 6 and 42), so an unwanted
    // write to the target would show.
    int target = 99;
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, "a = 6\nb = a * 7\n", "ns", "i", &target), 0);
    EXPECT_EQ(target, 99);
    ASSERT_EQ(QK_Get_Global("ns", "b", "i", &target), 0);
    EXPECT_EQ(target, 42);
}

TEST_F(Strings, FailuresLeaveTheirErrorAndWhatRanBefore)
{
    ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    // The open parenthesis stops the whole string from compiling, so not even its valid first line
    // runs.
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "early = 1\nlate = (\n", "ns", "", nullptr), -1);
    EXPECT_EQ(take_error(), "SyntaxError");
    EXPECT_EQ(QK_Get_Global("ns", "early", "", nullptr), -1) << "a syntax error assigns nothing";
    // The failed lookup sets an error of its own, which must go before the next case.
    take_error();

    // This string compiles, so it runs up to the raise: early keeps its 1 and late is never
    // reached.
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "early = 1\nraise KeyError('k')\nlate = 2\n", "ns", "", nullptr), -1);
    EXPECT_EQ(take_error(), "KeyError");
    int value = 0;
    EXPECT_EQ(QK_Get_Global("ns", "early", "i", &value), 0);
    EXPECT_EQ(value, 1);

    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "1 +", "ns", "i", &value), -1);
    EXPECT_EQ(take_error(), "SyntaxError");
    // The expression itself evaluates; the failure comes from converting a str with "i".
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "'x'", "ns", "i", &value), -1);
    EXPECT_EQ(take_error(), "TypeError");
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "x = 1", "no_such_module_anywhere", "", nullptr), -1);
    EXPECT_NE(take_error(), "");
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, nullptr, "ns", "", nullptr), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

TEST_F(Strings, AModeOutsideTheEnumerationRunsStatementsAndConvertsNone)
{
    ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    QKStringModes other = static_cast<QKStringModes>(7);
    char *text = nullptr;
    // With no target, None is not converted, so the "s" format does no harm here, while the same
    // format with a target fails below.
    EXPECT_EQ(QK_Run_Codestr(other, "a = 1\nb = 2\n", "ns", "s", nullptr), 0);
    EXPECT_EQ(QK_Run_Codestr(other, "c = 3\n", "ns", "s", &text), -1) << "None does not convert with s";
    EXPECT_EQ(take_error(), "TypeError");
    EXPECT_EQ(text, nullptr);
    PyObject *none = nullptr;
    EXPECT_EQ(QK_Run_Codestr(other, "d = 4\n", "ns", "O", &none), 0);
    EXPECT_EQ(none, Py_None);
    // "O" hands over a reference that the caller must drop, even for None.
    Py_XDECREF(none);
    int d = 0;
    EXPECT_EQ(QK_Get_Global("ns", "d", "i", &d), 0);
    EXPECT_EQ(d, 4);
}

TEST_F(Strings, CompileMapsModesToStartTokens)
{
    // An interactive statement shows the value of an expression through
    // sys.displayhook; a file's statements do not.
    py_exec("import sys\n"
            "shown = []\n"
            "saved_hook = sys.displayhook\n"
            "sys.displayhook = shown.append\n");
    ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    // All three code objects run, but only two of them pass 42 to the hook, hence two entries in
    // shown rather than three.
    for (int mode : {-3, 2, 1}) {
        PyObject *code = QK_Compile_Codestr(static_cast<QKStringModes>(mode), "6 * 7\n");
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(Py_TYPE(code), &PyCode_Type);
        ASSERT_EQ(QK_Run_Bytecode(code, "ns", "", nullptr), 0);
        Py_DECREF(code);
    }
    py_exec("sys.displayhook = saved_hook");
    EXPECT_EQ(py_str("shown"), "[42, 42]");
    EXPECT_EQ(QK_Compile_Codestr(QK_EXPRESSION, "a = 1"), nullptr);
    EXPECT_EQ(take_error(), "SyntaxError");
    EXPECT_EQ(QK_Compile_Codestr(QK_STATEMENT, nullptr), nullptr);
    EXPECT_EQ(take_error(), "SystemError");
}

TEST_F(Strings, CompileErrorNamesThePseudoFile)
{
    EXPECT_EQ(QK_Compile_Codestr(QK_STATEMENT, "x = 1\nif x\n"), nullptr);
    PyObject *type, *value, *traceback;
    // Fetching clears the pending error and gives the test all three references, which it releases
    // at the end.
    PyErr_Fetch(&type, &value, &traceback);
    // A fetched value need not be an exception instance yet; normalizing makes it one, so that
    // filename can be read.
    PyErr_NormalizeException(&type, &value, &traceback);
    ASSERT_NE(value, nullptr);
    PyObject *filename = PyObject_GetAttrString(value, "filename");
    ASSERT_NE(filename, nullptr);
    EXPECT_STREQ(QKText_AsString(filename), "<QK_Compile_Codestr>");
    Py_DECREF(filename);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

TEST_F(Strings, OneCodeObjectRunsInEachModulesOwnNamespace)
{
    ASSERT_EQ(QK_Make_Dummy_Module("first"), 0);
    ASSERT_EQ(QK_Make_Dummy_Module("second"), 0);
    ASSERT_EQ(QK_Set_Global("first", "n", "i", 1), 0);
    ASSERT_EQ(QK_Set_Global("second", "n", "i", 10), 0);
    PyObject *code = QK_Compile_Codestr(QK_STATEMENT, "n = n * 2\n");
    Py_ssize_t held = Py_REFCNT(code);
    // Each round doubles n once in each module: 1, 2, 4, 8 in first and 10, 20, 40, 80 in second.
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(QK_Run_Bytecode(code, "first", "", nullptr), 0);
        ASSERT_EQ(QK_Run_Bytecode(code, "second", "", nullptr), 0);
    }
    EXPECT_EQ(Py_REFCNT(code), held) << "the code object is borrowed";
    int n = 0;
    QK_Get_Global("first", "n", "i", &n);
    EXPECT_EQ(n, 8);
    QK_Get_Global("second", "n", "i", &n);
    EXPECT_EQ(n, 80);
    // Statements give None: "s" refuses it.
    char *text = nullptr;
    // The statement runs before its None is refused, so n in first doubles once more; second stays
    // at 80, which gives 81 below.
    EXPECT_EQ(QK_Run_Bytecode(code, "first", "s", &text), -1);
    EXPECT_EQ(take_error(), "TypeError");
    Py_DECREF(code);

    code = QK_Compile_Codestr(QK_EXPRESSION, "n + 1");
    ASSERT_EQ(QK_Run_Bytecode(code, "second", "i", &n), 0);
    EXPECT_EQ(n, 81);
    EXPECT_EQ(Py_REFCNT(code), 1);
    Py_DECREF(code);
}

TEST_F(Strings, RunBytecodeRefusesWhatIsNoCodeObjectWithoutAnError)
{
    PyObject *text = py_eval("'x = 1'");
    Py_ssize_t held = Py_REFCNT(text);
    // The refusal comes before the named module is imported, and -1 is the only sign of it; a null
    // code object, in contrast, sets SystemError.
    EXPECT_EQ(QK_Run_Bytecode(text, "reload_counter", "", nullptr), -1);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(py_str("'reload_counter' in __import__('sys').modules"), "False") << "nothing is loaded";
    EXPECT_EQ(Py_REFCNT(text), held);
    Py_DECREF(text);

    EXPECT_EQ(QK_Run_Bytecode(nullptr, "reload_counter", "", nullptr), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

TEST_F(Strings, RaisingCodeObjectFailsWithItsError)
{
    // Compiling succeeds because the raise only happens when the code runs.
    PyObject *code = QK_Compile_Codestr(QK_STATEMENT, "raise ValueError('no')\n");
    EXPECT_EQ(QK_Run_Bytecode(code, nullptr, "", nullptr), -1);
    EXPECT_EQ(take_error(), "ValueError");
    Py_DECREF(code);
}

} // namespace

// Calls of module functions and of callables the host holds.
#include "testing.h"

namespace {

// Each case calls through QK_Run_Function or QK_Run_Known_Callable and checks the return code, the
// converted target and the exception type that take_error() reports.
class Calls : public PyTest {};

TEST_F(Calls, ModuleFunctionWithArgumentsAndResultFormats)
{
    int sum = 0;
    // "(ii)" builds the argument tuple (2, 40), and "i" stores the result 42 through the int
    // pointer.
    ASSERT_EQ(QK_Run_Function("calls", "add", "i", &sum, "(ii)", 2, 40), 0);
    EXPECT_EQ(sum, 42);
    char *text = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "add", "s", &text, "(ss)", "sir ", "robin"), 0);
    EXPECT_STREQ(text, "sir robin");
    free(text);
    // Starting at -1 shows that the 0 was really stored by the call.
    int count = -1;
    ASSERT_EQ(QK_Run_Function("calls", "record", "i", &count, "()"), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(py_str("__import__('calls').LAST_ARGS"), "((), {})") << "positional only, no keywords";
    // An empty target drops any result, None included, whatever the format.
    EXPECT_EQ(QK_Run_Function("calls", "text", "", nullptr, "()"), 0);
    EXPECT_EQ(QK_Run_Function("calls", "nothing", "", nullptr, "()"), 0);
}

TEST_F(Calls, ObjectResultsAndArgumentsKeepTheirCounts)
{
    PyObject *arg = py_eval("[1, 2, 3]");
    // The baseline is taken while the test holds its own reference, so any reference leaked or
    // dropped by the calls below shows as a difference.
    Py_ssize_t held = Py_REFCNT(arg);
    PyObject *result = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "add", "O", &result, "(OO)", arg, arg), 0);
    EXPECT_EQ(Py_REFCNT(arg), held);
    EXPECT_EQ(Py_REFCNT(result), 1) << "the caller holds the only reference";
    Py_DECREF(result);

    // Failure paths leave the caller's objects as they were.
    EXPECT_EQ(QK_Run_Function("calls", "fails", "O", &result, "(O)", arg), -1);
    EXPECT_EQ(take_error(), "TypeError"); // fails() takes no arguments
    EXPECT_EQ(QK_Run_Function("calls", "add", "i", &result, "(OO)", arg, arg), -1);
    EXPECT_EQ(take_error(), "TypeError"); // a list is no int
    // Without parentheses, "O" builds the list itself rather than a one-element tuple, so it
    // cannot serve as the argument list.
    EXPECT_EQ(QK_Run_Function("calls", "add", "O", &result, "O", arg), -1);
    EXPECT_EQ(take_error(), "TypeError"); // not a tuple
    EXPECT_EQ(Py_REFCNT(arg), held);
    Py_DECREF(arg);
}

TEST_F(Calls, EmptyModuleNameCallsInTheMainModule)
{
    // The function is defined in the main module, which the null module name then selects.
    py_exec("def twice(x):\n    return 2 * x\n");
    int value = 0;
    ASSERT_EQ(QK_Run_Function(nullptr, "twice", "i", &value, "(i)", 21), 0);
    EXPECT_EQ(value, 42);
}

TEST_F(Calls, FailuresReportTheFailingStep)
{
    int value = 0;
    // Each row breaks one step: the import, the attribute lookup, the call, or the building of
    // arguments.
    struct Case {
        const char *module, *function, *argfmt, *error;
    } cases[] = {
        {"no_such_module_anywhere", "f", "()", QK_PY3 ? "ModuleNotFoundError" : "ImportError"},
        {"calls", "no_such_function", "()", "AttributeError"},
        {"calls", "fails", "()", "ValueError"},
        {"calls", "NOT_CALLABLE", "()", "TypeError"},
        {"calls", "add", "i", "TypeError"},    // one value, not a tuple
        {"calls", "add", "(ii", "SystemError"}, // malformed
        {"calls", "add", nullptr, "SystemError"},
        {"calls", nullptr, "()", "SystemError"},
    };
    for (const Case &c : cases) {
        // The trailing 1 is used only by formats with an "i" unit; "()" ignores it. With the
        // format "i" it becomes a bare integer, which is refused as no tuple.
        EXPECT_EQ(QK_Run_Function(c.module, c.function, "i", &value, c.argfmt, 1), -1) << c.function;
        EXPECT_EQ(take_error(), c.error) << (c.function ? c.function : "(null)") << " " << (c.argfmt ? c.argfmt : "(null)");
    }
    // No failure may write to the target, so it still holds its first value after all the rows.
    EXPECT_EQ(value, 0);
}

TEST_F(Calls, KnownCallableIsBorrowed)
{
    PyObject *func = QK_Load_Attribute("calls", "add");
    // The count must be the same after a good call, a call that raises and a malformed format,
    // since the callable stays the caller's throughout.
    Py_ssize_t held = Py_REFCNT(func);
    int sum = 0;
    ASSERT_EQ(QK_Run_Known_Callable(func, "i", &sum, "(ii)", 20, 22), 0);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(QK_Run_Known_Callable(func, "i", &sum, "(s)", "x"), -1);
    EXPECT_EQ(take_error(), "TypeError");
    EXPECT_EQ(QK_Run_Known_Callable(func, "i", &sum, "(i"), -1);
    EXPECT_EQ(take_error(), "SystemError");
    EXPECT_EQ(Py_REFCNT(func), held);
    Py_DECREF(func);

    // An object that is not callable gives TypeError, while a null pointer gives SystemError.
    PyObject *number = py_eval("3");
    EXPECT_EQ(QK_Run_Known_Callable(number, "i", &sum, "()"), -1);
    EXPECT_EQ(take_error(), "TypeError");
    Py_DECREF(number);
    EXPECT_EQ(QK_Run_Known_Callable(nullptr, "i", &sum, "()"), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

} // namespace

// Error text capture: the three texts, their limits and fallbacks, and the
// kept traceback.
#include <string>

#include "testing.h"

namespace {

class Errors : public PyTest {};

// Raises TEXT (a Python expression) as a ValueError's message in Python code.
void raise_in_python(const char *message_expression)
{
    std::string code = std::string("def thrower():\n    raise ValueError(") + message_expression + ")\n";
    py_exec(code.c_str());
    EXPECT_EQ(QK_Run_Function(nullptr, "thrower", "", nullptr, "()"), -1);
}

TEST_F(Errors, CapturesTypeValueAndTraceback)
{
    raise_in_python("'went wrong'");
    QK_Fetch_Error_Text();
    EXPECT_FALSE(PyErr_Occurred()) << "a clean capture takes the error";
    EXPECT_STREQ(QK_last_error_type, QK_PY3 ? "<class 'ValueError'>" : "<type 'exceptions.ValueError'>");
    EXPECT_STREQ(QK_last_error_info, "went wrong");
    std::string trace = QK_last_error_trace;
    EXPECT_EQ(trace.find("Traceback (most recent call last):"), 0u) << trace;
    EXPECT_NE(trace.find("in thrower"), std::string::npos) << trace;
    ASSERT_NE(QK_last_traceback, nullptr);
    EXPECT_TRUE(PyTraceBack_Check(QK_last_traceback));
}

TEST_F(Errors, SecondCaptureWithoutNewErrorGivesTheFallbacks)
{
    raise_in_python("'once'");
    QK_Fetch_Error_Text();
    QK_Fetch_Error_Text();
    EXPECT_STREQ(QK_last_error_type, "<unknown exception type>");
    EXPECT_STREQ(QK_last_error_info, "<unknown exception data>");
    EXPECT_STREQ(QK_last_error_trace, "<unknown exception traceback>");
    EXPECT_EQ(QK_last_traceback, nullptr);
}

TEST_F(Errors, TextsAreCutAt1023CharactersAndAtAnEmbeddedNul)
{
    struct Case {
        const char *expression;
        size_t length;
    } cases[] = {{"'x' * 1023", 1023}, {"'x' * 1024", 1023}, {"'x' * 5000", 1023}, {"'ab\\0cd'", 2}};
    for (const Case &c : cases) {
        raise_in_python(c.expression);
        QK_Fetch_Error_Text();
        EXPECT_EQ(strlen(QK_last_error_info), c.length) << c.expression;
        EXPECT_EQ(QK_last_error_info[0], c.length == 2 ? 'a' : 'x');
    }
    // A traceback of forty distinct frames is far longer than the buffer.
    py_exec("for i in range(40):\n"
            "    exec('def f%d():\\n    return f%d()\\n' % (i, i + 1))\n"
            "def f40():\n"
            "    raise ValueError('bottom')\n");
    EXPECT_EQ(QK_Run_Function(nullptr, "f0", "", nullptr, "()"), -1);
    QK_Fetch_Error_Text();
    EXPECT_EQ(strlen(QK_last_error_trace), 1023u);
    EXPECT_EQ(std::string(QK_last_error_trace).find("Traceback"), 0u);
}

TEST_F(Errors, ExceptionWithoutValueOrTraceback)
{
    PyErr_SetNone(PyExc_KeyError);
    QK_Fetch_Error_Text();
    EXPECT_STREQ(QK_last_error_type, QK_PY3 ? "<class 'KeyError'>" : "<type 'exceptions.KeyError'>");
#if PY_VERSION_HEX < 0x030C0000
    EXPECT_STREQ(QK_last_error_info, "<unknown exception data>");
#else
    EXPECT_STREQ(QK_last_error_info, ""); // 3.12+ keeps errors normalized: str(KeyError()) is ""
#endif
    EXPECT_STREQ(QK_last_error_trace, "<unknown exception traceback>");
    EXPECT_EQ(QK_last_traceback, nullptr);
}

TEST_F(Errors, BytecodeErrorsTraceThePseudoFile)
{
    PyObject *code = QK_Compile_Codestr(QK_STATEMENT, "x = 1\nraise RuntimeError('from code')\n");
    ASSERT_EQ(QK_Run_Bytecode(code, nullptr, "", nullptr), -1);
    Py_DECREF(code);
    QK_Fetch_Error_Text();
    EXPECT_NE(std::string(QK_last_error_trace).find("File \"<QK_Compile_Codestr>\", line 2"), std::string::npos)
        << QK_last_error_trace;
    EXPECT_NE(QK_last_traceback, nullptr);
}

TEST_F(Errors, AFailingTextFormGivesItsFallbackAndLeavesItsOwnError)
{
    py_exec("class Unprintable(Exception):\n"
            "    def __str__(self):\n"
            "        raise TypeError('no text form')\n"
            "def thrower():\n"
            "    raise Unprintable()\n");
    ASSERT_EQ(QK_Run_Function(nullptr, "thrower", "", nullptr, "()"), -1);
    QK_Fetch_Error_Text();
    EXPECT_STREQ(QK_last_error_info, "<unknown exception data>");
    // The later steps still ran: the traceback was captured.
    EXPECT_EQ(std::string(QK_last_error_trace).find("Traceback"), 0u) << QK_last_error_trace;
    EXPECT_EQ(take_error(), "TypeError") << "the failing step's own error stays set";
}

TEST_F(Errors, TheTracebackIsKeptUntilTheNextCapture)
{
    raise_in_python("'first'");
    QK_Fetch_Error_Text();
    PyObject *first = QK_last_traceback;
    Py_INCREF(first);
    Py_ssize_t held = Py_REFCNT(first);
    raise_in_python("'second'");
    QK_Fetch_Error_Text();
    EXPECT_NE(QK_last_traceback, first);
    EXPECT_EQ(Py_REFCNT(first), held - 1) << "the library released the old traceback";
    Py_DECREF(first);
}

TEST_F(Errors, CaptureRunsUnderTheDebuggerInDebugMode)
{
    py_exec("import sys\n"
            "try:\n"
            "    from StringIO import StringIO\n"
            "except ImportError:\n"
            "    from io import StringIO\n"
            "saved = sys.stdin\n"
            "sys.stdin = StringIO('continue\\n' * 5)\n");
    raise_in_python("'debugged'");
    QK_DEBUG = 1;
    QK_Fetch_Error_Text();
    QK_DEBUG = 0;
    EXPECT_STREQ(QK_last_error_info, "debugged");
    EXPECT_EQ(std::string(QK_last_error_trace).find("Traceback"), 0u);
    EXPECT_EQ(py_str("'pdb' in sys.modules"), "True");
    py_exec("sys.stdin = saved");
}

} // namespace

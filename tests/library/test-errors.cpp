// Error text capture: the three texts, their limits and fallbacks, and the
// kept traceback.
#include <cstdlib>
#include <cstring>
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
    // Normalized on every version: the value is KeyError(), whose text is "".
    EXPECT_STREQ(QK_last_error_info, "");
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

TEST_F(Errors, AFailingTextFormGivesItsFallbackAndLeavesNoErrorPending)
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
    EXPECT_EQ(take_error(), "") << "the capture leaves nothing pending";
    // So the host's next call is not failed by it.
    int value = 0;
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "6 * 7", nullptr, "i", &value), 0);
    EXPECT_EQ(value, 42);
#if !QK_PY3
    // 2.7: str() of a non-ASCII unicode message fails inside the capture.
    raise_in_python("u'caf\\xe9'");
    QK_Fetch_Error_Text();
    EXPECT_EQ(take_error(), "");
#endif
}

// The value is the exception itself on every version, not the raw arguments
// that older versions hold until the exception is normalized.
TEST_F(Errors, InfoTextsAreThoseOfTheNormalizedException)
{
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "{}['k']", nullptr, "", nullptr), -1);
    QK_Fetch_Error_Text();
    EXPECT_STREQ(QK_last_error_info, "'k'");
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "x = (1 +\n", nullptr, "", nullptr), -1);
    QK_Fetch_Error_Text();
    EXPECT_NE(QK_last_error_info[0], '(') << QK_last_error_info;
    EXPECT_NE(std::string(QK_last_error_info).find("line 1"), std::string::npos) << QK_last_error_info;
}

// A cut at 1023 bytes backs up to a character boundary.
TEST_F(Errors, TheCutNeverSplitsACharacter)
{
    // 1022 ASCII bytes, then a two-byte character that would end past the cut.
    raise_in_python(QK_PY3 ? "'a' * 1022 + '\\u00e9'" : "'a' * 1022 + '\\xc3\\xa9'");
    QK_Fetch_Error_Text();
    EXPECT_EQ(strlen(QK_last_error_info), 1022u);
    raise_in_python(QK_PY3 ? "'a' * 1021 + '\\u20ac'" : "'a' * 1021 + '\\xe2\\x82\\xac'");
    QK_Fetch_Error_Text();
    EXPECT_EQ(strlen(QK_last_error_info), 1021u);
    raise_in_python(QK_PY3 ? "'a' * 1021 + '\\u00e9'" : "'a' * 1021 + '\\xc3\\xa9'");
    QK_Fetch_Error_Text();
    EXPECT_EQ(strlen(QK_last_error_info), 1023u) << "a character that ends at byte 1023 fits";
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

// The capture's own in-memory file is made without the host's flags: no
// debugger prompt, and no reload of the io module (which would make every
// earlier object fail isinstance checks against the new classes).
TEST_F(Errors, CaptureIgnoresTheDebugAndReloadFlags)
{
    py_exec("import sys\n"
            "try:\n"
            "    from StringIO import StringIO\n"
            "    import StringIO as io_module\n"
            "except ImportError:\n"
            "    from io import StringIO\n"
            "    import io as io_module\n"
            "saved = sys.stdin, sys.stdout\n"
            "sys.stdin = StringIO('continue\\n' * 5)\n"
            "sys.stdout = StringIO()\n"
            "before = io_module.StringIO\n");
    raise_in_python("'captured'");
    QK_DEBUG = 1;
    QK_RELOAD = 1;
    QK_Fetch_Error_Text();
    QK_DEBUG = 0;
    QK_RELOAD = 0;
    EXPECT_STREQ(QK_last_error_info, "captured");
    EXPECT_EQ(std::string(QK_last_error_trace).find("Traceback"), 0u);
    EXPECT_EQ(py_str("sys.stdout.getvalue().count('(Pdb)')"), "0");
    EXPECT_EQ(py_str("io_module.StringIO is before"), "True");
    py_exec("sys.stdin, sys.stdout = saved");
}

// SystemExit is printed like any other exception: the host goes on.
TEST_F(Errors, PrintErrorReportsSystemExitWithoutEndingTheHost)
{
    py_exec("import sys\n"
            "try:\n"
            "    from StringIO import StringIO\n"
            "except ImportError:\n"
            "    from io import StringIO\n"
            "saved = sys.stderr\n"
            "sys.stderr = StringIO()\n");
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "import sys\nsys.exit(3)\n", nullptr, "", nullptr), -1);
    QK_Print_Error();
    EXPECT_EQ(take_error(), "");
    std::string report = py_str("sys.stderr.getvalue()");
    EXPECT_EQ(report.find("Traceback"), 0u) << report;
    EXPECT_NE(report.find("SystemExit: 3"), std::string::npos) << report;
    EXPECT_EQ(py_str("sys.last_type.__name__"), "SystemExit");

    py_exec("sys.stderr = StringIO()\n");
    raise_in_python("'plain'");
    QK_Print_Error();
    EXPECT_NE(py_str("sys.stderr.getvalue()").find("ValueError: plain"), std::string::npos);
    QK_Print_Error(); // nothing pending: nothing printed
    EXPECT_EQ(py_str("sys.stderr.getvalue().count('Traceback')"), "1");
    py_exec("sys.stderr = saved");
}

} // namespace

// QK_Fetch_Error_Texts: the same three texts as heap copies, whole.
TEST_F(Errors, TextsAsHeapCopiesAreWholeAndMatchTheBuffers)
{
    raise_in_python("'x' * 5000");
    char *type = nullptr, *info = nullptr, *trace = nullptr;
    ASSERT_EQ(QK_Fetch_Error_Texts(&type, &info, &trace), 0);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_STREQ(type, QK_PY3 ? "<class 'ValueError'>" : "<type 'exceptions.ValueError'>");
    EXPECT_EQ(std::string(info), std::string(5000, 'x'));
    raise_in_python("'x' * 5000");
    QK_Fetch_Error_Text();
    EXPECT_STREQ(trace, QK_last_error_trace) << "the same traceback text";
    free(type);
    free(info);
    free(trace);
}

TEST_F(Errors, TextsSkipNullTargetsAndReportNothingPending)
{
    char *type = nullptr, *info = nullptr, *trace = nullptr;
    raise_in_python("'only the value'");
    ASSERT_EQ(QK_Fetch_Error_Texts(nullptr, &info, nullptr), 0);
    EXPECT_STREQ(info, "only the value");
    free(info);
    EXPECT_FALSE(PyErr_Occurred()) << "the exception was taken";

    char stale[] = "stale";
    type = info = trace = stale;
    EXPECT_EQ(QK_Fetch_Error_Texts(&type, &info, &trace), -1);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(trace, nullptr);
    EXPECT_EQ(QK_Fetch_Error_Texts(nullptr, nullptr, nullptr), -1);

    PyErr_SetNone(PyExc_KeyError);
    ASSERT_EQ(QK_Fetch_Error_Texts(nullptr, nullptr, &trace), 0);
    EXPECT_STREQ(trace, "<unknown exception traceback>");
    free(trace);
}

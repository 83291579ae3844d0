// What a careless or hostile host sends: every case ends in -1 (or NULL) with
// an interpreter error set, and nothing crashes or stays half done.
#include <functional>
#include <string>
#include <vector>

#include "testing.h"

namespace {

// One row of the table. The name labels a failed expectation, and its beginning matters too: the
// loop that runs the cases looks for the prefix "undecodable", so renaming such a row changes how
// it is judged on 2.7.
struct BadCase {
    const char *name;
    // Lambdas with and without captures fit the same field, and the call runs only when the loop
    // invokes it.
    std::function<int()> call; // -1 or NULL expected
};

// Brings calls that return an object to the int convention of the table: null becomes -1, and an
// object becomes 0. An unexpected success is therefore reported as a mismatch, and the object is
// released instead of leaking.
int null_is_failure(PyObject *o)
{
    if (!o)
        return -1;
    Py_DECREF(o);
    return 0;
}

// Names that are no UTF-8 text: a str cannot be made of them on Python 3.
const char bad_utf8[] = "mod\xff\xfe";

// Building the table calls nothing in the library; it only stores the lambdas. Those that need
// `thing` or `number` capture the bare pointer without taking a reference, so the caller must keep
// both objects alive until the last case has run. The rows rely on `bad_ns` existing with a number
// `N` and a text `T`: "number as text" reads `N` with "s", and "text as number" reads `T` with
// "i".
std::vector<BadCase> bad_cases(PyObject *thing, PyObject *number)
{
    // The lambdas run after this function has returned, so their targets must be static; plain
    // locals would be dangling by then. Statics also need no capture. The rows share them, and
    // nothing looks at their contents afterwards.
    static char *text;
    static int value;
    static PyObject *obj;
    return {
        // empty handles where a name or an object is required
        {"dummy module without a name", [] { return QK_Make_Dummy_Module(nullptr); }},
        {"attribute without a name", [] { return null_is_failure(QK_Load_Attribute("calls", nullptr)); }},
        {"global without a name", [] { return QK_Get_Global("bad_ns", nullptr, "i", &value); }},
        {"code string without code", [] { return QK_Run_Codestr(QK_STATEMENT, nullptr, "bad_ns", "", nullptr); }},
        {"compile without code", [] { return null_is_failure(QK_Compile_Codestr(QK_STATEMENT, nullptr)); }},
        {"bytecode without code object", [] { return QK_Run_Bytecode(nullptr, "bad_ns", "", nullptr); }},
        {"known callable without object", [] { return QK_Run_Known_Callable(nullptr, "i", &value, "()"); }},
        {"method without object", [] { return QK_Run_Method(nullptr, "greet", "s", &text, "()"); }},
        {"member without object", [] { return QK_Get_Member(nullptr, "size", "i", &value); }},
        {"store without object", [] { return QK_Set_Member(nullptr, "size", "i", 1); }},
        {"debug call without callable", [] { return null_is_failure(QK_Debug_Function(nullptr, nullptr)); }},
        {"debug code without namespace", [] { return null_is_failure(QK_Debug_Codestr(QK_EXPRESSION, "1", nullptr)); }},
        {"debug code object without code", [] { return null_is_failure(QK_Debug_Bytecode(nullptr, nullptr)); }},
        // malformed formats, argument formats that are no tuple
        {"malformed argument format", [] { return QK_Run_Function("calls", "add", "i", &value, "(ii", 1, 2); }},
        {"argument format without parentheses", [] { return QK_Run_Function("calls", "add", "i", &value, "i", 1); }},
        {"unknown format unit", [] { return QK_Run_Function("calls", "add", "i", &value, "(ii@)", 1, 2); }},
        {"malformed value format", [] { return QK_Set_Global("bad_ns", "X", "[i", 1); }},
        // The interpreter's builder would read past the format's end and take
        // values that were never passed.
        {"unmatched closing brackets", [] { return QK_Set_Global("bad_ns", "X", "}[}}[S)S}}]", Py_None, Py_None); }},
        {"crossed brackets", [thing] { return QK_Set_Member(thing, "x", "([i)]", 1); }},
        {"unmatched bracket in arguments", [] { return QK_Run_Function("calls", "add", "i", &value, "(i}i)", 1, 2); }},
        {"unmatched bracket in keywords", [] { return QK_Run_Function_Kw("calls", "add", "i", &value, "(i){s:i}}", 1, "b", 2); }},
        {"missing argument format", [] { return QK_Run_Function("calls", "nothing", "", nullptr, nullptr); }},
        {"missing value format", [thing] { return QK_Set_Member(thing, "x", nullptr); }},
        // result formats with more than the one target
        {"two result units", [] { return QK_Run_Function("calls", "add", "ii", &value, "(ii)", 1, 2); }},
        {"text with length", [] { return QK_Get_Global("bad_ns", "T", "s#", &text); }},
        {"typed object", [] { return QK_Get_Global("bad_ns", "T", "O!", &obj); }},
        {"converter", [] { return QK_Run_Codestr(QK_EXPRESSION, "1", "bad_ns", "O&", &obj); }},
        {"encoded text", [thing] { return QK_Get_Member(thing, "size", "es", &text); }},
        {"pointer into the released result", [thing] { return QK_Run_Method(thing, "greet", "z", &text, "(ss)", "a", "b"); }},
        {"missing result format", [] { return QK_Get_Global("bad_ns", "T", nullptr, &text); }},
        // values that do not fit the result format
        {"number as text", [] { return QK_Get_Global("bad_ns", "N", "s", &text); }},
        {"text as number", [] { return QK_Get_Global("bad_ns", "T", "i", &value); }},
        {"None as text", [] { return QK_Run_Function("calls", "nothing", "s", &text, "()"); }},
        {"bytes as text", [] { return QK_Run_Codestr(QK_EXPRESSION, QK_PY3 ? "b'x'" : "u'x'.encode('utf-16')", "bad_ns", "s", &text); }},
        {"text with a NUL", [] { return QK_Run_Codestr(QK_EXPRESSION, "'a\\0b'", "bad_ns", "s", &text); }},
        {"huge number", [] { return QK_Run_Codestr(QK_EXPRESSION, "10 ** 40", "bad_ns", "i", &value); }},
        // missing and failing modules, attributes and code
        {"missing module", [] { return QK_Run_Function("no_such_module_anywhere", "f", "", nullptr, "()"); }},
        {"module whose import raises", [] { return QK_Get_Global("raises_on_import", "X", "i", &value); }},
        {"missing attribute", [] { return QK_Run_Function("calls", "no_such_function", "", nullptr, "()"); }},
        {"not callable", [number] { return QK_Run_Known_Callable(number, "", nullptr, "()"); }},
        {"code that does not parse", [] { return QK_Run_Codestr(QK_STATEMENT, "def (:", "bad_ns", "", nullptr); }},
        {"store the object refuses", [number] { return QK_Set_Member(number, "real", "i", 1); }},
        {"non-code object to the debugger", [number] { return null_is_failure(QK_Debug_Function(number, number)); }},
        // names that are no text on Python 3 (on 2.7 they are merely unknown)
        {"undecodable module name", [] { return null_is_failure(QK_Load_Module(bad_utf8)); }},
        {"undecodable dummy name", [] { return QK_PY3 ? QK_Make_Dummy_Module(bad_utf8) : -1; }},
        {"undecodable global", [] { return QK_Get_Global("bad_ns", bad_utf8, "i", &value); }},
        {"undecodable global store", [] { return QK_PY3 ? QK_Set_Global("bad_ns", bad_utf8, "i", 1) : -1; }},
        {"undecodable function", [] { return QK_Run_Function("calls", bad_utf8, "", nullptr, "()"); }},
        {"undecodable method", [thing] { return QK_Run_Method(thing, bad_utf8, "", nullptr, "()"); }},
        {"undecodable code", [] { return QK_Run_Codestr(QK_EXPRESSION, "'\xff'", "bad_ns", "s", &text); }},
    };
}

class BadInput : public PyTest {};

TEST_F(BadInput, EveryHostileCallFailsCleanly)
{
    // The namespace has to be filled before the table runs. Without `N` and `T`, the rows about
    // mismatched formats would still fail, but for a missing name, and would no longer test the
    // conversion.
    ASSERT_EQ(QK_Make_Dummy_Module("bad_ns"), 0);
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, "N = 3\nT = 'text'\n", "bad_ns", "", nullptr), 0);
    PyObject *thing = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Thing", "O", &thing, "()"), 0);
    PyObject *number = py_eval("12345");
    // Taken before the first case, as the baseline for the comparison after the loop. A reference
    // leaked or dropped by a case that uses either object shows up as a different count.
    Py_ssize_t thing_held = Py_REFCNT(thing), number_held = Py_REFCNT(number);

    for (const BadCase &c : bad_cases(thing, number)) {
        int result = c.call();
        // The indicator has to be read before `take_error`, which clears it. That clearing also
        // lets the next case start without a pending error, so an error seen there is its own.
        bool error_set = PyErr_Occurred() != nullptr;
        std::string error = take_error();
        // The skip needs all three conditions. On 2.7 "undecodable dummy name" yields a plain -1
        // with no library call, so no error is set and the row is passed over. An undecodable row
        // that does set an error is still checked below, as is every row on Python 3.
        if (!QK_PY3 && !error_set && std::string(c.name).find("undecodable") == 0)
            continue; // on 2.7 these names are plain byte strings, refused above without a call
        // Both halves are checked separately: a -1 without an error and an error with a result of
        // 0 are each reported under the name of the row.
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_TRUE(error_set) << c.name << ": a failure must say why";
    }
    // Compared before the test releases its own references below, since those are part of the
    // baseline.
    EXPECT_EQ(Py_REFCNT(thing), thing_held);
    EXPECT_EQ(Py_REFCNT(number), number_held);
    // The namespace is as it was: no failed call stored anything.
    EXPECT_EQ(py_str("sorted(k for k in __import__('sys').modules['bad_ns'].__dict__ if not k.startswith('__'))"),
              "['N', 'T']");
    Py_DECREF(number);
    Py_DECREF(thing);
}

TEST_F(BadInput, SuccessNeverLeavesAnErrorBehind)
{
    // Calls that succeed after failures: each must leave the indicator clear.
    int value = 0;
    // A real failure comes first, and `take_error` removes its error, so the checks below start
    // from a clear indicator.
    EXPECT_EQ(QK_Get_Global("no_such_module_anywhere", "X", "i", &value), -1);
    take_error();
    EXPECT_EQ(QK_Make_Dummy_Module("fine"), 0);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(QK_Set_Global("fine", "X", "i", 1), 0);
    EXPECT_FALSE(PyErr_Occurred());
    // The code raises and catches its own exception. That counts as success: the result is 0, and
    // the handled ZeroDivisionError must not show up as pending.
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "try:\n    1/0\nexcept ZeroDivisionError:\n    pass\n", "fine", "", nullptr), 0);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(QK_Run_Function("calls", "add", "i", &value, "(ii)", 1, 2), 0);
    EXPECT_FALSE(PyErr_Occurred());
    // Here the error is set by hand, with no library call failing. Fetching its text must also
    // consume it; the text itself is ignored, as only the cleared indicator matters.
    PyErr_SetString(PyExc_KeyError, "pending");
    QK_Fetch_Error_Text();
    EXPECT_FALSE(PyErr_Occurred());
}

} // namespace

// Calls with keyword arguments: the format builds the positional tuple and
// then the keyword dictionary.
#include <string>

#include "testing.h"

namespace {

// Adds to PyTest a reader for the pending error that keeps its message as well as its kind. The
// refusal test needs both, because it looks for the format in the text; the other tests compare
// take_error() with a bare type name such as "TypeError".
class Keywords : public PyTest {
  protected:
    // "TypeError: " or "other: " and the pending error's message, clearing it.
    std::string take_message()
    {
        // The kind must be read first: fetching the text clears the pending error, and
        // PyErr_ExceptionMatches needs one to compare with.
        bool type_error = PyErr_ExceptionMatches(PyExc_TypeError);
        QK_Fetch_Error_Text();
        return std::string(type_error ? "TypeError: " : "other: ") + QK_last_error_info;
    }
};

TEST_F(Keywords, CallsIntoTheStandardLibraryAndAFixture)
{
    // The literal puts 'b' before 'a' on purpose. The first case expects 'a' first, which shows
    // that sort_keys reached json.dumps as a keyword.
    PyObject *obj = py_eval("{'b': 1, 'a': [2, 3]}");
    PyObject *thing = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Thing", "O", &thing, "()"), 0);
    PyObject *options = QK_Load_Attribute("calls", "options");
    // One row per call. The lambdas capture nothing, so they convert to a plain function pointer;
    // whatever objects a row needs therefore arrive as parameters, and unused ones stay unnamed.
    struct Case {
        const char *what, *expected;
        int (*call)(PyObject *obj, PyObject *thing, PyObject *options, char **text);
    } cases[] = {
        {"keywords only", "{\"a\": [2, 3], \"b\": 1}",
         [](PyObject *o, PyObject *, PyObject *, char **t) {
             // The variable arguments are consumed in format order: the object for the tuple, then
             // a key and its value for the dictionary.
             return QK_Run_Function_Kw("json", "dumps", "s", t, "(O){s:O}", o, "sort_keys", Py_True);
         }},
        {"positional and keywords mixed", "bba",
         [](PyObject *, PyObject *, PyObject *, char **t) {
             // count=2 limits the replacements: "aaa" becomes "bba", where a lost keyword would
             // give "bbb".
             return QK_Run_Function_Kw("re", "sub", "s", t, "(sss){s:i}", "a", "b", "aaa", "count", 2);
         }},
        {"a keyword between defaults", "1 0 3",
         [](PyObject *, PyObject *, PyObject *, char **t) {
             // The tuple fills the first parameter and the keyword the third. The second is
             // skipped and keeps its default 0, hence "1 0 3".
             return QK_Run_Function_Kw("calls", "options", "s", t, "(i){s:i}", 1, "third", 3);
         }},
        {"an empty dictionary", "1 2 0",
         [](PyObject *, PyObject *, PyObject *, char **t) {
             // The braces are present but empty: 1 and 2 go by position and the third parameter
             // falls back to 0.
             return QK_Run_Function_Kw("calls", "options", "s", t, "(ii){}", 1, 2);
         }},
        {"no positional arguments", "x y z",
         [](PyObject *, PyObject *, PyObject *o, char **t) {
             // The keywords are given in the order third, first, second, yet the result is "x y
             // z", so the values are bound by name and not by position.
             return QK_Run_Known_Callable_Kw(o, "s", t, "(){s:s,s:s,s:s}", "third", "z", "first", "x", "second", "y");
         }},
        {"a method", "sir robin",
         [](PyObject *, PyObject *th, PyObject *, char **t) {
             return QK_Run_Method_Kw(th, "greet", "s", t, "(s){s:s}", "sir", "name", "robin");
         }},
        {"values of any kind", "[2, 3] 2.5 None",
         [](PyObject *o, PyObject *, PyObject *op, char **t) {
             // PyDict_GetItemString returns a borrowed reference, so the list is not released
             // here; it lives as long as the dictionary does.
             PyObject *list = PyDict_GetItemString(o, "a");
             // A "d" in the format consumes a C double, so the value must be written as 2.5 and
             // not as an integer.
             return QK_Run_Known_Callable_Kw(op, "s", t, "(O){s:d,s:O}", list, "second", 2.5, "third", Py_None);
         }},
    };
    for (const Case &c : cases) {
        char *text = nullptr;
        EXPECT_EQ(c.call(obj, thing, options, &text), 0) << c.what;
        // A failed call leaves text null. The empty string stands in for it, so the row is
        // reported as a mismatch and the loop goes on.
        EXPECT_STREQ(text ? text : "", c.expected) << c.what;
        // An "s" result is a heap copy that the caller owns. free() accepts null, so a failed row
        // needs no special case.
        free(text);
        EXPECT_EQ(take_error(), "") << c.what;
    }
    // Nothing positional and nothing by keyword reaches the callable as such.
    ASSERT_EQ(QK_Run_Function_Kw("calls", "record", "", nullptr, "(){}"), 0);
    EXPECT_EQ(py_str("__import__('calls').LAST_ARGS"), "((), {})");
    Py_DECREF(options);
    Py_DECREF(thing);
    Py_DECREF(obj);
}

TEST_F(Keywords, FormatsOfAnyOtherShapeAreRefusedNamingTheFormat)
{
    // Each consumes a prefix of the same values: an int, a text, two ints.
    const char *refused[] = {"i", "(i)", "(is)", "(isi)", "(i)(si)", "(i){s:i}(i)", "{i:s}", "[i]{s:i}"};
    for (const char *format : refused) {
        // All rows share one argument list. "(i){s:i}(i)" uses all four values, "(is)" just 1 and
        // "x"; values left over are simply not read, but the ones used must match the format's
        // types.
        EXPECT_EQ(QK_Run_Function_Kw("calls", "options", "", nullptr, format, 1, "x", 2, 3), -1) << format;
        std::string message = take_message();
        // rfind with position 0 can match only at the start, so this is a "begins with" test.
        EXPECT_EQ(message.rfind("TypeError: ", 0), 0u) << message;
        // The format must stand in the message between double quotes, for example "(is)" with its
        // quotes, so that a caller can find the faulty call.
        EXPECT_NE(message.find(std::string("\"") + format + "\""), std::string::npos) << message;
    }
}

TEST_F(Keywords, TheInterpretersOwnCallErrorsReachTheCaller)
{
    PyObject *thing = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Thing", "O", &thing, "()"), 0);
    PyObject *options = QK_Load_Attribute("calls", "options");
    // Rows that must fail. The expected error separates the sources: TypeError and AttributeError
    // for a call, lookup or conversion that goes wrong, SystemError for a malformed format or a
    // null argument.
    struct Case {
        const char *what, *error;
        int (*call)(PyObject *thing, PyObject *options);
    } cases[] = {
        {"an unknown keyword", "TypeError",
         [](PyObject *, PyObject *) { return QK_Run_Function_Kw("calls", "options", "", nullptr, "(i){s:i}", 1, "fourth", 4); }},
        {"a keyword given twice", "TypeError",
         [](PyObject *, PyObject *o) { return QK_Run_Known_Callable_Kw(o, "", nullptr, "(i){s:i}", 1, "first", 1); }},
        {"a key that is no text", "TypeError",
         [](PyObject *, PyObject *o) { return QK_Run_Known_Callable_Kw(o, "", nullptr, "(i){i:i}", 1, 2, 3); }},
        {"an unknown method keyword", "TypeError",
         [](PyObject *th, PyObject *) { return QK_Run_Method_Kw(th, "greet", "", nullptr, "(ss){s:i}", "a", "b", "c", 1); }},
        {"a missing method", "AttributeError",
         [](PyObject *th, PyObject *) { return QK_Run_Method_Kw(th, "nope", "", nullptr, "(){}"); }},
        {"a missing function", "AttributeError",
         [](PyObject *, PyObject *) { return QK_Run_Function_Kw("calls", "nope", "", nullptr, "(){}"); }},
        {"a result of the wrong kind", "TypeError",
         [](PyObject *, PyObject *o) { int n; return QK_Run_Known_Callable_Kw(o, "i", &n, "(i){}", 1); }},
        {"a malformed format", "SystemError",
         [](PyObject *, PyObject *o) { return QK_Run_Known_Callable_Kw(o, "", nullptr, "(i){s:i", 1, "second", 2); }},
        {"no format", "SystemError",
         [](PyObject *, PyObject *o) { return QK_Run_Known_Callable_Kw(o, "", nullptr, nullptr); }},
        {"no function name", "SystemError",
         [](PyObject *, PyObject *) { return QK_Run_Function_Kw("calls", nullptr, "", nullptr, "(){}"); }},
        {"no callable", "SystemError",
         [](PyObject *, PyObject *) { return QK_Run_Known_Callable_Kw(nullptr, "", nullptr, "(){}"); }},
        {"no object", "SystemError",
         [](PyObject *, PyObject *) { return QK_Run_Method_Kw(nullptr, "greet", "", nullptr, "(){}"); }},
        {"no method name", "SystemError",
         [](PyObject *th, PyObject *) { return QK_Run_Method_Kw(th, nullptr, "", nullptr, "(){}"); }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(thing, options), -1) << c.what;
        // The type name is compared as well as the -1, since a row failing for another reason
        // would return -1 too.
        EXPECT_EQ(take_error(), c.error) << c.what;
    }
    Py_DECREF(options);
    Py_DECREF(thing);
}

TEST_F(Keywords, ObjectsPassedWithOKeepTheirCountsOnEveryPath)
{
    // Both objects are made for this test, so no other code holds them and a change in their
    // counts comes from the calls below.
    PyObject *arg = py_eval("[1, 2]");
    PyObject *kwarg = py_eval("object()");
    PyObject *record = QK_Load_Attribute("calls", "record");
    PyObject *thing = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Thing", "O", &thing, "()"), 0);
    QK_Run_Function_Kw("calls", "record", "", nullptr, "(O){s:O}", arg, "k", kwarg); // settle first-call caches
    // calls.record keeps its last arguments in LAST_ARGS. Unless that is reset, the baseline would
    // include the references it holds to arg and kwarg.
    py_exec("import calls\ncalls.LAST_ARGS = None\n");
    Py_ssize_t held[] = {Py_REFCNT(arg), Py_REFCNT(kwarg), Py_REFCNT(record), Py_REFCNT(thing)};

    PyObject *result = nullptr;
    // arg is passed twice in one tuple, so a count taken or dropped per distinct object instead of
    // per use would show up.
    ASSERT_EQ(QK_Run_Known_Callable_Kw(record, "", nullptr, "(OO){s:O}", arg, arg, "k", kwarg), 0);
    // Releases what record has just stored, for the same reason as before the baseline.
    py_exec("calls.LAST_ARGS = None\n");
    ASSERT_EQ(QK_Run_Function_Kw("calls", "options", "O", &result, "(O){s:O}", arg, "third", kwarg), 0);
    // options() builds a new text, so a count of 2 would mean that the library kept a reference of
    // its own.
    EXPECT_EQ(Py_REFCNT(result), 1) << "the caller holds the only reference";
    Py_DECREF(result);
    // Failures: the call refuses, the format is refused, the method is missing,
    // the result does not convert.
    EXPECT_EQ(QK_Run_Function_Kw("calls", "options", "", nullptr, "(O){s:O}", arg, "nope", kwarg), -1);
    EXPECT_EQ(take_error(), "TypeError");
    EXPECT_EQ(QK_Run_Known_Callable_Kw(record, "", nullptr, "(OO)", arg, kwarg), -1);
    EXPECT_EQ(take_error(), "TypeError");
    EXPECT_EQ(QK_Run_Method_Kw(thing, "nope", "", nullptr, "(O){s:O}", arg, "k", kwarg), -1);
    EXPECT_EQ(take_error(), "AttributeError");
    // The method itself succeeds and returns text; it is the "i" conversion that fails, so the
    // result object has to be released on that path.
    EXPECT_EQ(QK_Run_Method_Kw(thing, "greet", "i", &result, "(O){s:O}", arg, "name", kwarg), -1);
    EXPECT_EQ(take_error(), "TypeError");
    QK_Fetch_Error_Text(); // no traceback holding frames
    // Same order as in held; the index in a failure message means 0 arg, 1 kwarg, 2 record, 3
    // thing.
    Py_ssize_t after[] = {Py_REFCNT(arg), Py_REFCNT(kwarg), Py_REFCNT(record), Py_REFCNT(thing)};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(after[k], held[k]) << "handle " << k;
    Py_DECREF(thing);
    Py_DECREF(record);
    Py_DECREF(kwarg);
    Py_DECREF(arg);
}

} // namespace

// Result conversion and module globals: what each format hands over, and who
// owns what afterwards.
#include <cstring>
#include <string>

#include "testing.h"

namespace {

class Convert : public PyTest {};
class Globals : public PyTest {};

TEST_F(Convert, EmptyResultFailsEvenWithoutATarget)
{
    EXPECT_EQ(QK_Convert_Result(nullptr, "s", nullptr), -1);
    EXPECT_EQ(QK_Convert_Result(nullptr, "i", nullptr), -1);
}

TEST_F(Convert, OwnershipOfEachFormat)
{
    // None: dropped, refused by "s", handed over by "O".
    Py_ssize_t none_before = Py_REFCNT(Py_None);
    Py_INCREF(Py_None);
    EXPECT_EQ(QK_Convert_Result(Py_None, "s", nullptr), 0);
    Py_INCREF(Py_None);
    char *text = (char *)"untouched";
    EXPECT_EQ(QK_Convert_Result(Py_None, "s", &text), -1);
    EXPECT_EQ(take_error(), "TypeError");
    Py_INCREF(Py_None);
    PyObject *obj = nullptr;
    EXPECT_EQ(QK_Convert_Result(Py_None, "O", &obj), 0);
    EXPECT_EQ(obj, Py_None);
    Py_DECREF(obj);
    EXPECT_EQ(Py_REFCNT(Py_None), none_before);

    // "s": a heap copy that outlives the object.
    PyObject *str = py_eval("''.join(['abc'] * 3)"); // built at run time: not immortal
    Py_INCREF(str);
    Py_ssize_t held = Py_REFCNT(str);
    ASSERT_EQ(QK_Convert_Result(str, "s", &text), 0);
    EXPECT_EQ(Py_REFCNT(str), held - 1);
    Py_DECREF(str);
    EXPECT_STREQ(text, "abcabcabc");
    free(text);

    // A plain value leaves nothing behind.
    PyObject *number = py_eval("12345");
    Py_INCREF(number);
    held = Py_REFCNT(number);
    int value = 0;
    ASSERT_EQ(QK_Convert_Result(number, "i", &value), 0);
    EXPECT_EQ(value, 12345);
    EXPECT_EQ(Py_REFCNT(number), held - 1);
    Py_DECREF(number);
}

// A ':name' or ';message' tail words the parser's errors only: the unit
// decides what is handed over ("O" a reference, "s" a heap copy).
TEST_F(Convert, TailsChangeNothingOfWhatTheUnitHandsOver)
{
    const char *tails[] = {"", ":label", ";message"};
    for (const char *tail : tails) {
        std::string o = std::string("O") + tail, st = std::string("s") + tail;
        PyObject *list = py_eval("[1, 2]");
        Py_INCREF(list);
        Py_ssize_t held = Py_REFCNT(list);
        PyObject *out = nullptr;
        ASSERT_EQ(QK_Convert_Result(list, o.c_str(), &out), 0) << o;
        EXPECT_EQ(out, list) << o;
        EXPECT_EQ(Py_REFCNT(list), held) << "the reference passes on: " << o;
        Py_DECREF(out);
        Py_DECREF(list);

        PyObject *str = py_eval("''.join(['tail'] * 2)");
        char *text = nullptr;
        ASSERT_EQ(QK_Convert_Result(str, st.c_str(), &text), 0) << st; // str released here
        PyObject *other = py_eval("''.join(['xxxx'] * 2)");              // may reuse its memory
        EXPECT_STREQ(text, "tailtail") << "a heap copy of its own: " << st;
        free(text);
        Py_DECREF(other);

        // The plain units with the same tails.
        const char *plain[] = {"b", "B", "h", "H", "i", "I", "l", "k", "L", "K", "n"};
        for (const char *unit : plain) {
            std::string fmt = std::string(unit) + tail;
            long long value = 0;
            ASSERT_EQ(QK_Convert_Result(py_eval("7"), fmt.c_str(), &value), 0) << fmt;
            EXPECT_EQ(value & 0xff, 7) << fmt;
        }
        double real = 0;
        ASSERT_EQ(QK_Convert_Result(py_eval("2.5"), (std::string("d") + tail).c_str(), &real), 0);
        EXPECT_EQ(real, 2.5);
        // The tail words the parser's own error.
        int number = 0;
        EXPECT_EQ(QK_Convert_Result(py_eval("'x'"), (std::string("i") + tail).c_str(), &number), -1);
        EXPECT_EQ(take_error(), "TypeError") << tail;
    }
}

// Formats that would store through more than the one target, or leave a
// pointer into the released result, are refused before the parser runs.
TEST_F(Convert, FormatsThatNeedMoreThanOneTargetAreRefused)
{
    const char *refused[] = {"ii", "s#", "O!", "O&", "es", "et#", "(ii)", "z", "S", "U", "s*", "|i", "x"};
    for (const char *fmt : refused) {
        PyObject *obj = py_eval("'text'");
        Py_ssize_t held = Py_REFCNT(obj);
        Py_INCREF(obj);
        long target[4] = {11, 22, 33, 44};
        EXPECT_EQ(QK_Convert_Result(obj, fmt, target), -1) << fmt;
        EXPECT_EQ(take_error(), "SystemError") << fmt;
        EXPECT_EQ(target[0], 11) << fmt;
        EXPECT_EQ(target[1], 22) << fmt;
        EXPECT_EQ(Py_REFCNT(obj), held) << "the result is consumed on refusal: " << fmt;
        Py_DECREF(obj);
    }
    // Without a target the format is not looked at.
    Py_INCREF(Py_None);
    EXPECT_EQ(QK_Convert_Result(Py_None, "s#", nullptr), 0);
    // A missing format with a target is refused too.
    Py_INCREF(Py_None);
    int value;
    EXPECT_EQ(QK_Convert_Result(Py_None, nullptr, &value), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

TEST_F(Convert, PlainUnitsConvertThroughTheParser)
{
    double d = 0;
    PyObject *obj = py_eval("2.5");
    ASSERT_EQ(QK_Convert_Result(obj, "d", &d), 0);
    EXPECT_EQ(d, 2.5);
    char c = 0;
    obj = py_eval("b'q'");
    ASSERT_EQ(QK_Convert_Result(obj, "c", &c), 0);
    EXPECT_EQ(c, 'q');
    int i = 5;
    obj = py_eval("'not a number'");
    EXPECT_EQ(QK_Convert_Result(obj, "i", &i), -1);
    EXPECT_EQ(take_error(), "TypeError");
}

TEST_F(Globals, SetThenCodeSeesIntegerAndTextGlobals)
{
    ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    char host_text[] = "abc";
    ASSERT_EQ(QK_Set_Global("ns", "N", "i", 41), 0);
    ASSERT_EQ(QK_Set_Global("ns", "T", "s", host_text), 0);
    host_text[0] = 'X'; // the global holds a copy
    char *text = nullptr;
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "'%s%d' % (T, N + 1)", "ns", "s", &text), 0);
    EXPECT_STREQ(text, "abc42");
    free(text);
}

TEST_F(Globals, GetGlobalConvertsOrFailsWithTheTargetUntouched)
{
    ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    ASSERT_EQ(QK_Run_Codestr(QK_STATEMENT, "EMPTY = ''\nNUMBER = 3\n", "ns", "", nullptr), 0);
    char *text = nullptr;
    ASSERT_EQ(QK_Get_Global("ns", "EMPTY", "s", &text), 0);
    ASSERT_NE(text, nullptr) << "an empty string is an empty heap text";
    EXPECT_STREQ(text, "");
    free(text);

    text = (char *)"untouched";
    EXPECT_EQ(QK_Get_Global("ns", "NUMBER", "s", &text), -1);
    EXPECT_EQ(take_error(), "TypeError");
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(QK_Get_Global("ns", "MISSING", "s", &text), -1);
    EXPECT_EQ(take_error(), "AttributeError");
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(QK_Get_Global("ns", nullptr, "s", &text), -1);
    EXPECT_EQ(take_error(), "SystemError");

    // "O" hands over a new reference; the module keeps its own.
    PyObject *obj = nullptr;
    ASSERT_EQ(QK_Get_Global("ns", "NUMBER", "O", &obj), 0);
    PyObject *dict = PyModule_GetDict(QK_Load_Module("ns"));
    EXPECT_EQ(obj, PyDict_GetItemString(dict, "NUMBER"));
    Py_DECREF(obj);
}

TEST_F(Globals, SetGlobalOnAModuleThatCannotLoadBuildsNothing)
{
    PyObject *value = py_eval("object()");
    Py_ssize_t held = Py_REFCNT(value);
    EXPECT_EQ(QK_Set_Global("no_such_module_anywhere", "X", "O", value), -1);
    EXPECT_NE(take_error(), "");
    EXPECT_EQ(Py_REFCNT(value), held);
    // A successful store takes a reference of the module's own.
    ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    ASSERT_EQ(QK_Set_Global("ns", "X", "O", value), 0);
    EXPECT_EQ(Py_REFCNT(value), held + 1);
    Py_DECREF(value);
}

TEST_F(Globals, EmptyModuleNameMeansTheMainModule)
{
    ASSERT_EQ(QK_Set_Global(nullptr, "from_host", "i", 5), 0);
    EXPECT_EQ(py_str("from_host"), "5");
    int value = 0;
    ASSERT_EQ(QK_Get_Global(nullptr, "from_host", "i", &value), 0);
    EXPECT_EQ(value, 5);
}

TEST_F(Globals, MalformedValueFormatsFail)
{
    ASSERT_EQ(QK_Make_Dummy_Module("ns"), 0);
    EXPECT_EQ(QK_Set_Global("ns", "X", "(i"), -1);
    EXPECT_EQ(take_error(), "SystemError");
    EXPECT_EQ(QK_Set_Global("ns", "X", nullptr), -1);
    EXPECT_EQ(take_error(), "SystemError");
    EXPECT_EQ(QK_Set_Global("ns", nullptr, "i", 1), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

} // namespace

// Methods and members of objects the host holds.
#include "testing.h"

namespace {

// Gives each test its own `Thing`, received through the "O" result format as a reference the
// fixture owns.
class Members : public PyTest {
  protected:
    PyObject *thing = nullptr;
    void SetUp() override
    {
        PyTest::SetUp();
        ASSERT_EQ(QK_Run_Function("calls", "Thing", "O", &thing, "()"), 0);
    }
    void TearDown() override
    {
        // Read while the fixture still holds its reference, so exactly one must remain. A test
        // that takes further references to `thing` has to drop them before it ends.
        EXPECT_EQ(Py_REFCNT(thing), 1) << "the library kept or lost a reference";
        Py_XDECREF(thing);
        PyTest::TearDown();
    }
};

TEST_F(Members, MethodResultIsAHeapCopy)
{
    char *text = nullptr;
    ASSERT_EQ(QK_Run_Method(thing, "greet", "s", &text, "(ss)", "sir", "robin"), 0);
    EXPECT_STREQ(text, "sir robin");
    // The "s" result belongs to the caller and is released with `free`, not through the
    // interpreter.
    free(text);
    int count = 0;
    ASSERT_EQ(QK_Run_Method(thing, "count", "i", &count, "(iii)", 1, 2, 3), 0);
    EXPECT_EQ(count, 3);
}

TEST_F(Members, MethodFailures)
{
    char *text = nullptr;
    struct Case {
        const char *method, *argfmt, *error;
    } cases[] = {
        {"no_such_method", "()", "AttributeError"},
        {"fails", "()", "KeyError"},
        {"size", "()", "TypeError"}, // not callable
        {"greet", "s", "TypeError"}, // not a tuple
        {"greet", "(s", "SystemError"},
        {nullptr, "()", "SystemError"},
        {"greet", nullptr, "SystemError"},
    };
    for (const Case &c : cases) {
        // The trailing "x" is passed for every row, though only formats with an "s" unit have a
        // use for it; surplus variadic arguments are harmless.
        EXPECT_EQ(QK_Run_Method(thing, c.method, "s", &text, c.argfmt, "x"), -1);
        EXPECT_EQ(take_error(), c.error) << (c.method ? c.method : "(null)");
    }
    // No failed call may have written to its target, so the pointer is still the initial null.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(QK_Run_Method(nullptr, "greet", "s", &text, "()"), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

TEST_F(Members, GetAndSetMembers)
{
    int size = 0;
    ASSERT_EQ(QK_Get_Member(thing, "size", "i", &size), 0);
    EXPECT_EQ(size, 7);
    // An empty result format needs no target: the call only tells whether the attribute can be
    // fetched, as the "absent" case below shows with its -1.
    EXPECT_EQ(QK_Get_Member(thing, "size", "", nullptr), 0);
    EXPECT_EQ(QK_Get_Member(thing, "absent", "", nullptr), -1);
    EXPECT_EQ(take_error(), "AttributeError");

    ASSERT_EQ(QK_Set_Member(thing, "size", "i", 9), 0);
    ASSERT_EQ(QK_Get_Member(thing, "size", "i", &size), 0);
    EXPECT_EQ(size, 9);
    ASSERT_EQ(QK_Set_Member(thing, "pair", "(ss)", "a", "b"), 0);
    PyObject *pair = nullptr;
    ASSERT_EQ(QK_Get_Member(thing, "pair", "O", &pair), 0);
    ASSERT_TRUE(PyTuple_Check(pair));
    EXPECT_EQ(PyTuple_GET_SIZE(pair), 2);
    // The count includes the reference just received. Dropping it and fetching again must give the
    // same number; if "O" handed out a borrowed reference, the release in between would eat the
    // attribute's own.
    Py_ssize_t held = Py_REFCNT(pair);
    Py_DECREF(pair);
    ASSERT_EQ(QK_Get_Member(thing, "pair", "O", &pair), 0);
    EXPECT_EQ(Py_REFCNT(pair), held) << "the attribute is still intact";
    Py_DECREF(pair);

    // A value passed with "O" stays the caller's.
    PyObject *value = py_eval("object()");
    held = Py_REFCNT(value);
    // The attribute adds one reference of its own, and overwriting it with 0 gives that one back.
    // The test's reference is untouched throughout, so it is released separately at the end.
    ASSERT_EQ(QK_Set_Member(thing, "other", "O", value), 0);
    EXPECT_EQ(Py_REFCNT(value), held + 1);
    ASSERT_EQ(QK_Set_Member(thing, "other", "i", 0), 0);
    EXPECT_EQ(Py_REFCNT(value), held);
    Py_DECREF(value);
}

TEST_F(Members, StoresThatTheObjectRefuses)
{
    PyObject *sealed = nullptr;
    ASSERT_EQ(QK_Run_Function("calls", "Sealed", "O", &sealed, "()"), 0);
    // The refusal comes from the object itself, so its AttributeError reaches the caller, whereas
    // the malformed format and null arguments below give SystemError.
    EXPECT_EQ(QK_Set_Member(sealed, "other", "i", 1), -1);
    EXPECT_EQ(take_error(), "AttributeError");
    Py_DECREF(sealed);
    EXPECT_EQ(QK_Set_Member(thing, "x", "(i", 1), -1);
    EXPECT_EQ(take_error(), "SystemError");
    EXPECT_EQ(QK_Set_Member(nullptr, "x", "i", 1), -1);
    EXPECT_EQ(take_error(), "SystemError");
    EXPECT_EQ(QK_Set_Member(thing, nullptr, "i", 1), -1);
    EXPECT_EQ(take_error(), "SystemError");
    EXPECT_EQ(QK_Get_Member(nullptr, "x", "i", nullptr), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

} // namespace

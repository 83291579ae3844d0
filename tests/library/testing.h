// Small helpers for the library suite: run Python snippets in __main__, read
// and clear the pending error, and check reference counts.
#ifndef QK_TESTING_H
#define QK_TESTING_H

#include <gtest/gtest.h>

#include <string>

#include "qkembed.h"

// Evaluates an expression in __main__. New reference; the test fails on error.
PyObject *py_eval(const char *expression);
// Runs statements in __main__; the test fails on error.
void py_exec(const char *statements);
// Evaluates an expression in __main__ and returns it as a C++ text ("" on error).
std::string py_str(const char *expression);
// The name of the pending exception's type ("" when none), clearing it.
std::string take_error();

// Every test starts and ends with no error pending.
class PyTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        QK_Init(nullptr);
        QK_RELOAD = 0;
        QK_DEBUG = 0;
        ASSERT_FALSE(PyErr_Occurred());
    }
    void TearDown() override
    {
        QK_RELOAD = 0;
        QK_DEBUG = 0;
        EXPECT_EQ(take_error(), "") << "a test left an error pending";
    }
};

#endif

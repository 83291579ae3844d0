// The suite's main owns the interpreter: started once, with the fixture
// modules on the search path.
#include "testing.h"

// Returns a new reference that the caller must release. When the expression raises, the traceback
// is printed, which also clears the error, the running test is marked failed, and null comes back.
PyObject *py_eval(const char *expression)
{
    PyObject *dict = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject *result = PyRun_String(expression, Py_eval_input, dict, dict);
    if (!result) {
        PyErr_Print();
        ADD_FAILURE() << "py_eval failed: " << expression;
    }
    return result;
}

void py_exec(const char *statements)
{
    // One dict serves as globals and locals, so names bound here stay in `__main__` for later
    // `py_eval` calls.
    PyObject *dict = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject *result = PyRun_String(statements, Py_file_input, dict, dict);
    if (!result) {
        PyErr_Print();
        ADD_FAILURE() << "py_exec failed: " << statements;
    }
    Py_XDECREF(result);
}

std::string py_str(const char *expression)
{
    PyObject *value = py_eval(expression);
    if (!value)
        return "";
    PyObject *text = PyObject_Str(value);
    // The text is copied into the string before the object it was read from is released.
    std::string result = text && QKText_AsString(text) ? QKText_AsString(text) : "";
    Py_XDECREF(text);
    Py_DECREF(value);
    return result;
}

std::string take_error()
{
    if (!PyErr_Occurred())
        return "";
    PyObject *type, *value, *traceback;
    // Fetching clears the indicator and hands over the references; value and traceback may be
    // null.
    PyErr_Fetch(&type, &value, &traceback);
    std::string name = ((PyTypeObject *)type)->tp_name;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    // Keeps what follows the last dot: "pkg.mod.Error" gives "Error", while "KeyError" has no dot
    // and stays whole.
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

#include "../sanitizer/default-options.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no interpreter
    QK_Init(nullptr);
    py_exec("import sys\nsys.path.insert(0, '" QK_TEST_FIXTURES "')\n");
    return RUN_ALL_TESTS();
}

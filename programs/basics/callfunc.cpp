// callfunc: calls a function of a named Python module with integer operands and prints the result.
#include "qkstartup.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

// The decimal value of an operand as atoi reads it (leading blanks and a sign,
// digits up to the first other character, 0 without digits), held to the
// range of int instead of overflowing.
static long operand_value(const char *text)
{
    long value = strtol(text, NULL, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

// The call's result as an integer, floats truncated toward zero as int()
// does. Returns 0, or -1 with a Python error set when the result is no
// number or does not fit a long.
static int result_value(PyObject *result, long *value)
{
    if (!PyNumber_Check(result)) {
        PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(result)->tp_name);
        return -1;
    }
    PyObject *number = PyNumber_Long(result); // new
    if (!number)
        return -1;
    *value = PyLong_AsLong(number);
    Py_DECREF(number);
    return *value == -1 && PyErr_Occurred() ? -1 : 0;
}

int main(int argc, char *argv[])
{
    PyObject *pName, *pModule, *pDict, *pFunc;
    PyObject *pArgs, *pValue;
    int i;

    if (argc < 3) {
        fprintf(stderr, "Usage: call pythonfile funcname [args]\n");
        return 1;
    }

    qk_start_interpreter();
    pName = QKText_FromString(argv[1]);
    pModule = pName ? PyImport_Import(pName) : NULL;
    Py_XDECREF(pName);
    if (pModule == NULL) {
        PyErr_Print();
        fprintf(stderr, "Failed to load \"%s\"\n", argv[1]);
        return 1;
    }

    pDict = PyModule_GetDict(pModule);            // borrowed
    pFunc = PyDict_GetItemString(pDict, argv[2]); // borrowed; the module's own names only
    if (pFunc && PyCallable_Check(pFunc)) {
        pArgs = PyTuple_New(argc - 3);
        for (i = 0; pArgs && i < argc - 3; ++i) {
            pValue = QKInt_FromLong(operand_value(argv[i + 3]));
            if (!pValue) {
                Py_DECREF(pArgs);
                pArgs = NULL;
                break;
            }
            PyTuple_SetItem(pArgs, i, pValue); // the tuple takes the reference
        }
        if (!pArgs) {
            Py_DECREF(pModule);
            fprintf(stderr, "Cannot convert argument\n");
            return 1;
        }

        qk_flush_stdout(); // the function may print
        pValue = PyObject_CallObject(pFunc, pArgs);
        Py_DECREF(pArgs);
        if (pValue == NULL) {
            Py_DECREF(pModule);
            PyErr_Print();
            fprintf(stderr, "Call failed\n");
            return 1;
        }

        long result;
        int converted = result_value(pValue, &result);
        Py_DECREF(pValue);
        if (converted != 0) {
            Py_DECREF(pModule);
            PyErr_Print();
            fprintf(stderr, "Result is not an integer\n");
            return 1;
        }
        printf("Result of call: %ld\n", result);
    } else {
        if (PyErr_Occurred())
            PyErr_Print();
        fprintf(stderr, "Cannot find function \"%s\"\n", argv[2]);
        Py_DECREF(pModule);
        qk_finalize();
        return 1;
    }
    Py_DECREF(pModule);
    qk_finalize();
    return 0;
}

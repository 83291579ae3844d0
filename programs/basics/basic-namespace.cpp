// basic-namespace: runs statements in a fresh dictionary used as a private namespace.
#include "qkstartup.h"

#include <stdio.h>

// Runs one statement in pdict as globals and locals; 0, or -1 with the error set.
static int run_statement(const char *code, PyObject *pdict)
{
    PyObject *presult = PyRun_String(code, Py_file_input, pdict, pdict);
    if (!presult)
        return -1;
    Py_DECREF(presult);
    return 0;
}

int main()
{
    int cval;
    PyObject *pdict = NULL, *pval, *py;
    int status = 1;

    printf("basic-namespace\n");
    qk_start_interpreter();

    pdict = PyDict_New();
    if (!pdict || PyDict_SetItemString(pdict, "__builtins__", PyEval_GetBuiltins()) < 0)
        goto done;
    py = QKInt_FromLong(2);
    if (!py)
        goto done;
    if (PyDict_SetItemString(pdict, "Y", py) < 0) {
        Py_DECREF(py);
        goto done;
    }
    Py_DECREF(py); // the dictionary keeps its own reference

    if (run_statement("X = 99", pdict) < 0 || run_statement("X = X+Y", pdict) < 0)
        goto done;
    pval = PyDict_GetItemString(pdict, "X"); // borrowed
    if (!pval || !PyArg_Parse(pval, "i", &cval))
        goto done;
    printf("%d\n", cval);
    status = 0;

done:
    if (status != 0 && PyErr_Occurred()) {
        qk_flush_stdout();
        PyErr_Print();
    }
    Py_XDECREF(pdict);
    return status;
}

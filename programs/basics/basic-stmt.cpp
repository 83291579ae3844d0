// basic-stmt: evaluates an expression and runs a statement in an imported module's namespace.
#include "qkstartup.h"

#include <stdio.h>

#if QK_PY3
static const char print_stmt[] = "print(transform(X))";
#else
static const char print_stmt[] = "print transform(X)";
#endif

int main()
{
    const char *cstr;
    PyObject *pstr = NULL, *pmod = NULL, *pdict, *presult;
    int status = 1;

    printf("basic-stmt\n");
    qk_start_interpreter();

    pmod = PyImport_ImportModule("usermod");
    if (!pmod)
        goto done;
    pdict = PyModule_GetDict(pmod); // borrowed

    pstr = PyRun_String("message", Py_eval_input, pdict, pdict);
    if (!pstr || !PyArg_Parse(pstr, "s", &cstr))
        goto done;
    printf("%s\n", cstr);

    // The statement below reads the message back as the module's X.
    if (PyObject_SetAttrString(pmod, "X", pstr) < 0)
        goto done;
    qk_flush_stdout();
    presult = PyRun_String(print_stmt, Py_file_input, pdict, pdict);
    if (!presult)
        goto done;
    Py_DECREF(presult);
    status = 0;

done:
    if (status != 0 && PyErr_Occurred()) {
        qk_flush_stdout();
        PyErr_Print();
    }
    Py_XDECREF(pmod);
    Py_XDECREF(pstr);
    return status;
}

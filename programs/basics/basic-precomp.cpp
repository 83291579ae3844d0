// basic-precomp: compiles code strings once and runs the code objects, one of them in a loop.
#include "qkstartup.h"

#include <stdio.h>

#if QK_PY3
// print() has no soft space: a blank goes before every square but the first.
static const char codestr1[] = "import usermod\nprint(usermod.message)";
static const char codestr3[] = "print((' ' if X else '') + '%d:%d' % (X, X ** 2), end='')";
#else
static const char codestr1[] = "import usermod\nprint usermod.message";
static const char codestr3[] = "print '%d:%d' % (X, X ** 2),";
#endif
static const char codestr2[] = "usermod.transform(usermod.message)";

// Runs a code object in pdict as globals and locals; 0, or -1 with the error set.
static int run_code(PyObject *pcode, PyObject *pdict)
{
    qk_flush_stdout(); // the code prints
    PyObject *presult = QKEval_Code(pcode, pdict, pdict);
    if (!presult)
        return -1;
    Py_DECREF(presult);
    return 0;
}

int main()
{
    int i;
    const char *cval;
    PyObject *pcode1 = NULL, *pcode2 = NULL, *pcode3 = NULL, *presult, *pdict, *px;
    int status = 1;

    printf("basic-precomp\n");
    qk_start_interpreter();

    pdict = PyDict_New();
    if (!pdict)
        goto done;
    if (PyDict_SetItemString(pdict, "__builtins__", PyEval_GetBuiltins()) < 0)
        goto done;

    pcode1 = Py_CompileString(codestr1, "<embed>", Py_file_input);
    pcode2 = Py_CompileString(codestr2, "<embed>", Py_eval_input);
    pcode3 = Py_CompileString(codestr3, "<embed>", Py_file_input);
    if (!pcode1 || !pcode2 || !pcode3)
        goto done;

    if (run_code(pcode1, pdict) < 0)
        goto done;
    presult = QKEval_Code(pcode2, pdict, pdict);
    if (!presult)
        goto done;
    if (!PyArg_Parse(presult, "s", &cval)) {
        Py_DECREF(presult);
        goto done;
    }
    printf("%s\n", cval);
    Py_DECREF(presult); // cval is not used past this point

    for (i = 0; i <= 10; i++) {
        px = QKInt_FromLong(i);
        if (!px)
            goto done;
        int stored = PyDict_SetItemString(pdict, "X", px);
        Py_DECREF(px); // the dictionary keeps its own reference
        if (stored < 0 || run_code(pcode3, pdict) < 0)
            goto done;
    }
    printf("\n");
    status = 0;

done:
    if (status != 0 && PyErr_Occurred()) {
        qk_flush_stdout();
        PyErr_Print();
    }
    Py_XDECREF(pdict);
    Py_XDECREF(pcode1);
    Py_XDECREF(pcode2);
    Py_XDECREF(pcode3);
    return status;
}

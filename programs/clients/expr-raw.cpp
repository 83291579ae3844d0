// expr-raw: the same expression as expr-highlevel, step by step on the
// interpreter's own interface, every step tested.
#include "qkstartup.h"

#include <cstdio>
#include <cstdlib>

#if QK_PY3
static const char expression[] = "capwords('spam').upper() + '!'";
#else
static const char expression[] = "upper('spam') + '!'";
#endif

// Prints the message and ends the process with status 1.
[[noreturn]] static void error(const char *msg)
{
    printf("%s\n", msg);
    exit(1);
}

int main(int, char **)
{
    qk_start_interpreter();

    PyObject *pmod = PyImport_ImportModule("string"); // new
    if (!pmod)
        error("Can't import module");

    PyObject *pdict = PyModule_GetDict(pmod); // borrowed: the module table keeps the module
    Py_DECREF(pmod);
    if (!pdict)
        error("Can't get module dict");

    PyObject *pstr = PyRun_String(expression, Py_eval_input, pdict, pdict); // new
    if (!pstr)
        error("Error while running string");

    char *cstr; // points into pstr
    if (!PyArg_Parse(pstr, "s", &cstr))
        error("Bad result type");

    printf("%s\n", cstr);
    Py_DECREF(pstr);
    return 0;
}

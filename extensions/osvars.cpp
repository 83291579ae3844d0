// osvars: reads and sets variables of the process environment itself, through
// the C runtime's getenv and putenv (not the interpreter's os.environ copy).
//
// Both functions take their arguments in the old single-object convention:
// one argument arrives as itself, several as one tuple.
#include "qkmodule.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// getenv(name): new text, the variable's value; SystemError when it is not set.
static PyObject *wrap_getenv(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *returnObj = NULL;
    char *varName;
    if (!PyArg_Parse(qk_oldargs(args), "s", &varName))
        return NULL;
    const char *varValue = getenv(varName);
    if (varValue != NULL)
        returnObj = Py_BuildValue("s", varValue);
    else
        PyErr_SetString(PyExc_SystemError, "Error calling getenv");
    return returnObj;
}

// putenv(name, value) or putenv((name, value)): new None. The assignment text
// is handed to the environment and never freed while it is part of it.
static PyObject *wrap_putenv(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *returnObj = NULL;
    PyObject *arg = qk_oldargs(args); // borrowed
    char *varName, *varValue;
    // A lone text is a sequence of one-character texts to the "(ss)" format
    // on 3.x, so putenv("ab") would set a=b: refuse it as 2.7 does.
    if (arg != NULL && (QKText_Check(arg) || PyUnicode_Check(arg))) {
        PyErr_Format(PyExc_TypeError, "argument must be 2-item sequence, not %.50s",
                     Py_TYPE(arg)->tp_name);
        return NULL;
    }
    if (!PyArg_Parse(arg, "(ss)", &varName, &varValue))
        return NULL;
    // putenv itself would take "=v" as a variable with an empty name and
    // "a=b", "c" as a=b=c: refuse such names before the environment sees them.
    if (varName[0] == '\0' || strchr(varName, '=') != NULL) {
        PyErr_SetString(PyExc_ValueError, "illegal environment variable name");
        return NULL;
    }
    size_t size = strlen(varName) + strlen(varValue) + 2;
    char *varAssign = (char *)malloc(size);
    if (varAssign == NULL)
        return PyErr_NoMemory();
    snprintf(varAssign, size, "%s=%s", varName, varValue);
    if (putenv(varAssign) == 0) {
        returnObj = Py_None;
        Py_INCREF(returnObj);
    } else {
        free(varAssign); // the environment did not take it
        PyErr_SetString(PyExc_SystemError, "Error calling putenv");
    }
    return returnObj;
}

PyDoc_STRVAR(osvars_doc,
             "The process environment itself, through the C runtime's getenv and putenv.\n\n"
             "Unlike os.environ, which is a copy made at start-up, what putenv sets is\n"
             "seen at once by getenv, by native code and by child processes.");
PyDoc_STRVAR(getenv_doc, "getenv(name) -> str\n\nReturn the value of the variable NAME; SystemError when it is not set.");
PyDoc_STRVAR(putenv_doc, "putenv(name, value) -> None\n\n"
                         "Set the variable NAME to VALUE; one (name, value) pair is taken too.\n"
                         "ValueError for an empty NAME or one that holds '='.");

static PyMethodDef osvars_methods[] = {
    {"getenv", wrap_getenv, METH_VARARGS, getenv_doc},
    {"putenv", wrap_putenv, METH_VARARGS, putenv_doc},
    {NULL, NULL, 0, NULL} /* sentinel */
};

// No state: the environment is the process's.
QK_MODULE(osvars, osvars_doc, osvars_methods)

// basic-attrcall: reads a module attribute and calls a module function through object handles.
#include "qkstartup.h"

#include <stdio.h>

int main()
{
    const char *cstr;
    PyObject *pstr = NULL, *pmod = NULL, *pfunc = NULL, *pargs = NULL;
    int status = 1;

    printf("basic-attrcall\n");
    qk_start_interpreter();

    pmod = PyImport_ImportModule("usermod");
    if (!pmod)
        goto done;

    pstr = PyObject_GetAttrString(pmod, "message");
    if (!pstr || !PyArg_Parse(pstr, "s", &cstr))
        goto done;
    printf("%s\n", cstr);

    pfunc = PyObject_GetAttrString(pmod, "transform");
    if (!pfunc)
        goto done;
    // cstr points into pstr: copy it into the arguments before letting go.
    pargs = Py_BuildValue("(s)", cstr);
    Py_CLEAR(pstr);
    if (!pargs)
        goto done;

    qk_flush_stdout(); // transform may print
    pstr = PyObject_Call(pfunc, pargs, NULL);
    if (!pstr || !PyArg_Parse(pstr, "s", &cstr))
        goto done;
    printf("%s\n", cstr);
    status = 0;

done:
    if (status != 0 && PyErr_Occurred()) {
        qk_flush_stdout();
        PyErr_Print();
    }
    Py_XDECREF(pmod);
    Py_XDECREF(pstr);
    Py_XDECREF(pfunc);
    Py_XDECREF(pargs);
    return status;
}

// klass-raw: module.klass().method("sir", "robin") as a straight chain of
// native calls, each result fed to the next; a step that gives nothing ends
// the run with that step's message instead of passing an empty handle on.
#include "qkstartup.h"

#include <cstdio>
#include <cstdlib>

// Returns `step` (a new reference) or ends the process when it is empty.
static PyObject *or_stop(PyObject *step, const char *msg)
{
    if (step)
        return step;
    printf("%s\n", msg);
    exit(1);
}

int main(int, char **)
{
    qk_start_interpreter();

    PyObject *pmod = or_stop(PyImport_ImportModule("module"), "Can't load module");
    PyObject *pclass = PyObject_GetAttrString(pmod, "klass");
    Py_DECREF(pmod);
    or_stop(pclass, "Can't get module.klass");
    PyObject *pargs = or_stop(Py_BuildValue("()"), "Can't build arguments list");
    PyObject *pinst = PyObject_Call(pclass, pargs, nullptr);
    Py_DECREF(pclass);
    Py_DECREF(pargs);
    or_stop(pinst, "Error calling module.klass()");
    PyObject *pmeth = PyObject_GetAttrString(pinst, "method");
    Py_DECREF(pinst);
    or_stop(pmeth, "Can't fetch klass.method");
    pargs = or_stop(Py_BuildValue("(ss)", "sir", "robin"), "Can't build arguments list");
    PyObject *pres = PyObject_Call(pmeth, pargs, nullptr);
    Py_DECREF(pmeth);
    Py_DECREF(pargs);
    or_stop(pres, "Error calling klass.method");

    char *cstr = nullptr;
    if (!PyArg_Parse(pres, "s", &cstr))
        or_stop(nullptr, "Can't convert klass.method result");
    printf("%s\n", cstr);
    Py_DECREF(pres);
    return 0;
}

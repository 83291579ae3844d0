// klass-raw-strict: module.klass().method("sir", "robin") step by step on the
// interpreter's own interface, each step tested with its own message.
#include "qkstartup.h"

#include <cstdio>
#include <cstdlib>

// Ends the process, so code after each failed test can use the pointer without an else branch.
[[noreturn]] static void fail(const char *msg)
{
    printf("%s\n", msg);
    exit(1);
}

int main(int, char **)
{
    qk_start_interpreter();

    PyObject *pmod = PyImport_ImportModule("module");
    if (!pmod)
        fail("Can't load module");

    PyObject *pclass = PyObject_GetAttrString(pmod, "klass");
    // Dropped before the test so that both outcomes release the module; pclass is a reference of
    // its own and stays valid.
    Py_DECREF(pmod);
    if (!pclass)
        fail("Can't get module.klass");

    // PyObject_Call needs a tuple even for a call without arguments; "()" builds the empty one.
    PyObject *pargs = Py_BuildValue("()");
    if (!pargs) {
        Py_DECREF(pclass);
        fail("Can't build arguments list");
    }

    PyObject *pinst = PyObject_Call(pclass, pargs, nullptr);
    Py_DECREF(pclass);
    Py_DECREF(pargs);
    if (!pinst)
        fail("Error calling module.klass()");

    PyObject *pmeth = PyObject_GetAttrString(pinst, "method"); // the bound method keeps pinst alive
    Py_DECREF(pinst);
    if (!pmeth)
        fail("Can't fetch klass.method");

    // Two texts make a two-item tuple. The bound method adds the instance itself, so Python sees
    // three arguments: pinst, "sir", "robin".
    pargs = Py_BuildValue("(ss)", "sir", "robin");
    if (!pargs) {
        Py_DECREF(pmeth);
        fail("Can't build arguments list");
    }

    PyObject *pres = PyObject_Call(pmeth, pargs, nullptr);
    Py_DECREF(pmeth);
    Py_DECREF(pargs);
    if (!pres)
        fail("Error calling klass.method");

    char *cstr; // points into pres
    if (!PyArg_Parse(pres, "s", &cstr))
        fail("Can't convert klass.method result");

    // Printing has to come before the release, which may free the text cstr points to.
    printf("%s\n", cstr);
    Py_DECREF(pres);
    return 0;
}

// hookbox: holds one Python event handler and routes numbered events to it,
// from Python (triggerEvent) and from compiled code (Route_Event). Each
// interpreter that imports hookbox has its own handler and trigger count (on
// 2.7, the process has one).
#include "qkmodule.h"

#include "hookbox.h"

#include <stdio.h>

typedef struct {
    PyObject *handler; // the registered handler; the state owns one reference
    int count;         // triggerEvent calls so far, whether or not routing succeeded
} hookbox_state;
QK_MODULE_STATE_STORAGE(hookbox)

// Routes (label, count) to the handler of ST, which may be NULL; see Route_Event.
static void route(hookbox_state *st, const char *label, int count)
{
    if (st == NULL || st->handler == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "hookbox: no handler registered");
        return;
    }
    PyObject *args = Py_BuildValue("(si)", label, count); // new
    if (args == NULL)
        return;
    // Held for the call: the handler may register another one meanwhile.
    PyObject *handler = st->handler;
    Py_INCREF(handler);
    PyObject *pres = PyObject_Call(handler, args, NULL); // new, or NULL
    Py_DECREF(handler);
    Py_DECREF(args);
    if (pres == NULL)
        return;
    char *cres; // borrowed from pres
    if (PyArg_Parse(pres, "s", &cres) && qk_flush_python_stdout() == 0) {
        printf("%s\n", cres);
        fflush(stdout);
    }
    Py_DECREF(pres);
}

// setHandler(handler): new None; the module takes a reference to HANDLER and
// releases the one it held before.
static PyObject *Register_Handler(PyObject *self, PyObject *args)
{
    hookbox_state *st = QK_MODULE_STATE(hookbox, self);
    PyObject *handler; // borrowed
    if (!PyArg_Parse(qk_oldargs(args), "O", &handler))
        return NULL;
    // The new reference is taken before the old one is released: the two may be
    // the same object, and releasing may run code that looks at the handler.
    PyObject *old = st->handler;
    Py_INCREF(handler);
    st->handler = handler;
    Py_XDECREF(old);
    Py_RETURN_NONE;
}

// triggerEvent(...): new None; routes ("spam", n) for the n-th call, counting
// from 0. Arguments are ignored. A failed routing is raised to the caller.
static PyObject *Trigger_Event(PyObject *self, PyObject *args)
{
    (void)args;
    hookbox_state *st = QK_MODULE_STATE(hookbox, self);
    route(st, "spam", st->count++);
    if (PyErr_Occurred())
        return NULL;
    Py_RETURN_NONE;
}

PyDoc_STRVAR(hookbox_doc,
             "One Python event handler, to which numbered events are routed.\n\n"
             "Events come from Python (triggerEvent) and from compiled code in the same\n"
             "process (Route_Event, declared in hookbox.h). The handler is called as\n"
             "handler(label, count) and returns the text to print. Each interpreter has\n"
             "a handler and a trigger count of its own.");
PyDoc_STRVAR(setHandler_doc, "setHandler(handler) -> None\n\n"
                             "Register HANDLER for every event from now on, in place of the one\n"
                             "registered before.");
PyDoc_STRVAR(triggerEvent_doc, "triggerEvent(*args) -> None\n\n"
                               "Route the event ('spam', n) for the n-th call, counting from 0, and\n"
                               "print the text the handler returns on a line of its own. The arguments\n"
                               "are ignored. A failed routing raises: RuntimeError without a handler,\n"
                               "else what the handler raised, or TypeError when it returned no text.");

static PyMethodDef hookbox_methods[] = {
    {"setHandler", Register_Handler, METH_VARARGS, setHandler_doc},
    {"triggerEvent", Trigger_Event, METH_VARARGS, triggerEvent_doc},
    {NULL, NULL, 0, NULL} /* sentinel */
};

// Nothing to add: no handler yet, the count at 0 (the state is zeroed).
static int hookbox_exec(PyObject *module, hookbox_state *st)
{
    (void)module;
    (void)st;
    return 0;
}

static int hookbox_traverse(hookbox_state *st, visitproc visit, void *arg)
{
    Py_VISIT(st->handler);
    return 0;
}

static int hookbox_clear(hookbox_state *st)
{
    Py_CLEAR(st->handler);
    return 0;
}

QK_MODULE_WITH_STATE(hookbox, hookbox_doc, hookbox_methods)

void Route_Event(const char *label, int count)
{
    route(QK_MODULE_CURRENT_STATE(hookbox), label, count);
}

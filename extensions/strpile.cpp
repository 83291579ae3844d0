// strpile: a stack of texts in a fixed string space, one per interpreter.
//
// The stacked strings lie one after another in `strings`, each with its
// terminating byte; `stack` points at their starts. The last byte of the
// string space is never used, so at most 2047 bytes (and entries) are in use.
// The space is the module's state: each interpreter that imports strpile has
// its own (on 2.7, the process has one).
#include "qkmodule.h"

#include <stdio.h>
#include <string.h>

#define MAXCHARS 2048
#define MAXSTACK MAXCHARS

typedef struct {
    char *stack[MAXSTACK];  // entry 0 is the bottom, entry top - 1 the top
    char strings[MAXCHARS]; // the string space
    int top;                // number of entries
    int len;                // bytes of the string space in use
    PyObject *error;        // strpile.error; the state keeps one reference
} strpile_state;
QK_MODULE_STATE_STORAGE(strpile)

// push(text): new None; strpile.error when the text does not fit.
static PyObject *stack_push(PyObject *self, PyObject *args)
{
    strpile_state *st = QK_MODULE_STATE(strpile, self);
    char *pstr;
    if (!PyArg_ParseTuple(args, "s", &pstr))
        return NULL;
    size_t size = strlen(pstr) + 1;
    if ((size_t)st->len + size > MAXCHARS - 1) {
        PyErr_SetString(st->error, "string-space overflow");
        return NULL;
    }
    memcpy(st->strings + st->len, pstr, size);
    st->stack[st->top] = st->strings + st->len;
    st->top++;
    st->len += (int)size;
    Py_RETURN_NONE;
}

// top(): new text, a copy of the top entry; the stack stays as it was.
// strpile.error when empty.
static PyObject *stack_top(PyObject *self, PyObject *args)
{
    strpile_state *st = QK_MODULE_STATE(strpile, self);
    if (!PyArg_ParseTuple(args, ""))
        return NULL;
    if (st->top == 0) {
        PyErr_SetString(st->error, "stack underflow");
        return NULL;
    }
    return Py_BuildValue("s", st->stack[st->top - 1]);
}

// pop(): new text, a copy of the removed top entry; strpile.error when empty.
// The entry is removed only once its copy is made: a failure leaves it there.
static PyObject *stack_pop(PyObject *self, PyObject *args)
{
    strpile_state *st = QK_MODULE_STATE(strpile, self);
    PyObject *pstr = stack_top(self, args); // new, or NULL
    if (pstr != NULL) {
        st->top--;
        st->len -= (int)strlen(st->stack[st->top]) + 1;
    }
    return pstr;
}

// empty(): new integer, 1 if the stack has no entries, else 0.
static PyObject *stack_empty(PyObject *self, PyObject *args)
{
    strpile_state *st = QK_MODULE_STATE(strpile, self);
    if (!PyArg_ParseTuple(args, ""))
        return NULL;
    return Py_BuildValue("i", st->top == 0);
}

// member(text): new integer, 1 if an entry equals the text exactly, else 0.
static PyObject *stack_member(PyObject *self, PyObject *args)
{
    strpile_state *st = QK_MODULE_STATE(strpile, self);
    char *pstr;
    if (!PyArg_ParseTuple(args, "s", &pstr))
        return NULL;
    for (int i = 0; i < st->top; i++) {
        if (strcmp(pstr, st->stack[i]) == 0)
            return QKInt_FromLong(1);
    }
    return QKInt_FromLong(0);
}

// item(index): new text, a copy of the entry at INDEX (negative counts from the top).
static PyObject *stack_item(PyObject *self, PyObject *args)
{
    strpile_state *st = QK_MODULE_STATE(strpile, self);
    int index;
    if (!PyArg_ParseTuple(args, "i", &index))
        return NULL;
    if (index < 0)
        index += st->top;
    if (index < 0 || index >= st->top) {
        PyErr_SetString(st->error, "index out-of-bounds");
        return NULL;
    }
    return Py_BuildValue("s", st->stack[index]);
}

// len(): new integer, the number of entries.
static PyObject *stack_len(PyObject *self, PyObject *args)
{
    strpile_state *st = QK_MODULE_STATE(strpile, self);
    if (!PyArg_ParseTuple(args, ""))
        return NULL;
    return QKInt_FromLong(st->top);
}

// dump(): new None; prints the stack, top first, on the C runtime's stdout.
static PyObject *stack_dump(PyObject *self, PyObject *args)
{
    strpile_state *st = QK_MODULE_STATE(strpile, self);
    if (!PyArg_ParseTuple(args, ""))
        return NULL;
    if (qk_flush_python_stdout() < 0)
        return NULL;
    printf("[Stack:\n");
    for (int i = st->top - 1; i >= 0; i--)
        printf("%d: '%s'\n", i, st->stack[i]);
    printf("]\n");
    fflush(stdout);
    Py_RETURN_NONE;
}

PyDoc_STRVAR(strpile_doc,
             "A stack of texts in a fixed string space of 2048 bytes.\n\n"
             "Each entry takes its length in bytes plus one; at most 2047 bytes are\n"
             "in use. A text that does not fit, a pop from an empty stack and an index\n"
             "out of range raise strpile.error. Each interpreter has a stack of its own.");
PyDoc_STRVAR(error_doc, "Raised on string-space overflow, stack underflow and a bad index.");
PyDoc_STRVAR(push_doc, "push(text) -> None\n\nPush TEXT on the stack; strpile.error when it does not fit.");
PyDoc_STRVAR(pop_doc, "pop() -> str\n\nRemove the top entry and return it; strpile.error when the stack is empty.");
PyDoc_STRVAR(top_doc, "top() -> str\n\nReturn the top entry and leave the stack as it is; strpile.error when empty.");
PyDoc_STRVAR(empty_doc, "empty() -> int\n\nReturn 1 if the stack has no entries, else 0.");
PyDoc_STRVAR(member_doc, "member(text) -> int\n\nReturn 1 if an entry equals TEXT exactly, else 0.");
PyDoc_STRVAR(item_doc, "item(index) -> str\n\n"
                       "Return the entry at INDEX, 0 being the bottom; a negative INDEX counts\n"
                       "from the top. strpile.error when there is no such entry.");
PyDoc_STRVAR(len_doc, "len() -> int\n\nReturn the number of entries.");
PyDoc_STRVAR(dump_doc, "dump() -> None\n\nPrint the entries, top first, on the C runtime's standard output.");

static PyMethodDef stack_methods[] = {
    {"push", stack_push, METH_VARARGS, push_doc},
    {"pop", stack_pop, METH_VARARGS, pop_doc},
    {"top", stack_top, METH_VARARGS, top_doc},
    {"empty", stack_empty, METH_VARARGS, empty_doc},
    {"member", stack_member, METH_VARARGS, member_doc},
    {"item", stack_item, METH_VARARGS, item_doc},
    {"len", stack_len, METH_VARARGS, len_doc},
    {"dump", stack_dump, METH_VARARGS, dump_doc},
    {NULL, NULL, 0, NULL} /* sentinel */
};

// Adds strpile.error, made for this module (on 2.7 once for the process).
// The stack starts empty: the state is zeroed.
static int strpile_exec(PyObject *module, strpile_state *st)
{
    if (st->error == NULL) {
        st->error = PyErr_NewExceptionWithDoc((char *)"strpile.error", (char *)error_doc, NULL, NULL); // new
        if (st->error == NULL)
            return -1;
    }
    // The dictionary takes a reference of its own.
    return PyDict_SetItemString(PyModule_GetDict(module), "error", st->error);
}

static int strpile_traverse(strpile_state *st, visitproc visit, void *arg)
{
    Py_VISIT(st->error);
    return 0;
}

static int strpile_clear(strpile_state *st)
{
    Py_CLEAR(st->error);
    return 0;
}

QK_MODULE_WITH_STATE(strpile, strpile_doc, stack_methods)

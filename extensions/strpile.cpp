// strpile: one process-wide stack of texts in fixed static storage.
//
// The stacked strings lie one after another in `strings`, each with its
// terminating byte; `stack` points at their starts. The last byte of the
// string space is never used, so at most 2047 bytes (and entries) are in use.
#include "qkmodule.h"

#include <stdio.h>
#include <string.h>

#define MAXCHARS 2048
#define MAXSTACK MAXCHARS

static char *stack[MAXSTACK]; // entry 0 is the bottom, entry top - 1 the top
static char strings[MAXCHARS]; // the string space
static int top = 0;            // number of entries
static int len = 0;            // bytes of the string space in use
static PyObject *ErrorObject;  // strpile.error; the module keeps one reference

// push(text): new None; strpile.error when the text does not fit.
static PyObject *stack_push(PyObject *self, PyObject *args)
{
    (void)self;
    char *pstr;
    if (!PyArg_ParseTuple(args, "s", &pstr))
        return NULL;
    size_t size = strlen(pstr) + 1;
    if ((size_t)len + size > MAXCHARS - 1) {
        PyErr_SetString(ErrorObject, "string-space overflow");
        return NULL;
    }
    memcpy(strings + len, pstr, size);
    stack[top] = strings + len;
    top++;
    len += (int)size;
    Py_RETURN_NONE;
}

// top(): new text, a copy of the top entry; the stack stays as it was.
// strpile.error when empty.
static PyObject *stack_top(PyObject *self, PyObject *args)
{
    (void)self;
    if (!PyArg_ParseTuple(args, ""))
        return NULL;
    if (top == 0) {
        PyErr_SetString(ErrorObject, "stack underflow");
        return NULL;
    }
    return Py_BuildValue("s", stack[top - 1]);
}

// pop(): new text, a copy of the removed top entry; strpile.error when empty.
// The entry is removed only once its copy is made: a failure leaves it there.
static PyObject *stack_pop(PyObject *self, PyObject *args)
{
    PyObject *pstr = stack_top(self, args); // new, or NULL
    if (pstr != NULL) {
        top--;
        len -= (int)strlen(stack[top]) + 1;
    }
    return pstr;
}

// empty(): new integer, 1 if the stack has no entries, else 0.
static PyObject *stack_empty(PyObject *self, PyObject *args)
{
    (void)self;
    if (!PyArg_ParseTuple(args, ""))
        return NULL;
    return Py_BuildValue("i", top == 0);
}

// member(text): new integer, 1 if an entry equals the text exactly, else 0.
static PyObject *stack_member(PyObject *self, PyObject *args)
{
    (void)self;
    char *pstr;
    if (!PyArg_ParseTuple(args, "s", &pstr))
        return NULL;
    for (int i = 0; i < top; i++) {
        if (strcmp(pstr, stack[i]) == 0)
            return QKInt_FromLong(1);
    }
    return QKInt_FromLong(0);
}

// item(index): new text, a copy of the entry at INDEX (negative counts from the top).
static PyObject *stack_item(PyObject *self, PyObject *args)
{
    (void)self;
    int index;
    if (!PyArg_ParseTuple(args, "i", &index))
        return NULL;
    if (index < 0)
        index += top;
    if (index < 0 || index >= top) {
        PyErr_SetString(ErrorObject, "index out-of-bounds");
        return NULL;
    }
    return Py_BuildValue("s", stack[index]);
}

// len(): new integer, the number of entries.
static PyObject *stack_len(PyObject *self, PyObject *args)
{
    (void)self;
    if (!PyArg_ParseTuple(args, ""))
        return NULL;
    return QKInt_FromLong(top);
}

// dump(): new None; prints the stack, top first, on the C runtime's stdout.
static PyObject *stack_dump(PyObject *self, PyObject *args)
{
    (void)self;
    if (!PyArg_ParseTuple(args, ""))
        return NULL;
    if (qk_flush_python_stdout() < 0)
        return NULL;
    printf("[Stack:\n");
    for (int i = top - 1; i >= 0; i--)
        printf("%d: '%s'\n", i, stack[i]);
    printf("]\n");
    fflush(stdout);
    Py_RETURN_NONE;
}

PyDoc_STRVAR(strpile_doc,
             "A stack of texts in a fixed string space of 2048 bytes.\n\n"
             "Each entry takes its length in bytes plus one; at most 2047 bytes are\n"
             "in use. A text that does not fit, a pop from an empty stack and an index\n"
             "out of range raise strpile.error.");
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

// Creates the module with its functions and strpile.error. A failure fails the
// import with the error that caused it.
QK_MODULE_INIT(strpile)
{
    // Made once per process, before the module, and kept for the process's life.
    if (ErrorObject == NULL) {
        ErrorObject = PyErr_NewExceptionWithDoc((char *)"strpile.error", (char *)error_doc, NULL, NULL); // new
        if (ErrorObject == NULL)
            QK_MODULE_RETURN(NULL);
    }
    PyObject *m = QK_MODULE_CREATE("strpile", strpile_doc, stack_methods);
    if (m == NULL)
        QK_MODULE_RETURN(NULL);
    // The dictionary takes a reference of its own.
    if (PyDict_SetItemString(PyModule_GetDict(m), "error", ErrorObject) < 0)
        QK_MODULE_FAIL(m);
    QK_MODULE_RETURN(m);
}

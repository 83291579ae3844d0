// Error text capture: the pending exception as three texts.
#include "qkembed-internal.h"

#include <cstdlib>
#include <cstring>

char QK_last_error_type[QK_ERROR_TEXT_SIZE];
char QK_last_error_info[QK_ERROR_TEXT_SIZE];
char QK_last_error_trace[QK_ERROR_TEXT_SIZE];
PyObject *QK_last_traceback = nullptr;

// The first error that a failing capture step raises is kept aside and set
// again when the capture ends: later steps call into Python, which must not
// run with an exception pending. Errors of later failing steps are dropped.
struct Stash {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    bool held = false;

    void take()
    {
        if (!PyErr_Occurred())
            return;
        if (held) {
            PyErr_Clear();
            return;
        }
        PyErr_Fetch(&type, &value, &traceback);
        held = true;
    }
    void restore()
    {
        if (held)
            PyErr_Restore(type, value, traceback);
    }
};

// Copies at most 1023 characters and terminates; a NUL in `text` ends it.
static void put_text(char *buffer, const char *text)
{
    strncpy(buffer, text, QK_ERROR_TEXT_SIZE - 1);
    buffer[QK_ERROR_TEXT_SIZE - 1] = '\0';
}

// The text form (str) of `object` into `buffer`, or `fallback`.
static void put_text_form(char *buffer, PyObject *object, const char *fallback, Stash &stash)
{
    const char *text = nullptr;
    PyObject *form = object ? PyObject_Str(object) : nullptr; // new
    if (form && QKText_Check(form))
        text = QKText_AsString(form);
    put_text(buffer, text ? text : fallback);
    Py_XDECREF(form);
    stash.take();
}

void QK_Fetch_Error_Text(void)
{
    qk_enter();
    PyObject *errobj = nullptr, *errdata = nullptr, *errtraceback = nullptr;
    PyErr_Fetch(&errobj, &errdata, &errtraceback);
    Stash stash;

    put_text_form(QK_last_error_type, errobj, "<unknown exception type>", stash);
    put_text_form(QK_last_error_info, errdata, "<unknown exception data>", stash);

    PyObject *pystring = nullptr;
    char *tempstr = nullptr;
    if (errtraceback &&
        QK_Run_Function(QK_STRINGIO_MODULE, QK_STRINGIO_CLASS, "O", &pystring, "()") == 0 &&
        PyTraceBack_Print(errtraceback, pystring) == 0 &&
        QK_Run_Method(pystring, "getvalue", "s", &tempstr, "()") == 0) {
        put_text(QK_last_error_trace, tempstr);
        free(tempstr);
    } else {
        put_text(QK_last_error_trace, "<unknown exception traceback>");
    }
    Py_XDECREF(pystring);
    stash.take();

    Py_XDECREF(errobj);
    Py_XDECREF(errdata);
    // Swap before releasing: the old traceback's frames may run code on release.
    PyObject *old = QK_last_traceback;
    QK_last_traceback = errtraceback;
    Py_XDECREF(old);
    stash.take();
    stash.restore();
}

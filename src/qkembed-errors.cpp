// Error text capture and printing: the pending exception as three texts, or
// as the interpreter's own report.
#include "qkembed-internal.h"
#include "qkversions.h"

#include <cstdlib>
#include <cstring>

char QK_last_error_type[QK_ERROR_TEXT_SIZE];
char QK_last_error_info[QK_ERROR_TEXT_SIZE];
char QK_last_error_trace[QK_ERROR_TEXT_SIZE];
PyObject *QK_last_traceback = nullptr;

// Copies at most 1023 bytes and terminates; a NUL in `text` ends it. A cut
// never splits a UTF-8 sequence: it backs up to the start of the character
// that would not fit whole.
static void put_text(char *buffer, const char *text)
{
    size_t n = strnlen(text, QK_ERROR_TEXT_SIZE);
    if (n == QK_ERROR_TEXT_SIZE) {
        n = QK_ERROR_TEXT_SIZE - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            n--;
    }
    memcpy(buffer, text, n);
    memset(buffer + n, 0, QK_ERROR_TEXT_SIZE - n);
}

// The text form (str) of `object` into `buffer`, or `fallback`. An error on
// the way is dropped: the capture leaves nothing pending.
static void put_text_form(char *buffer, PyObject *object, const char *fallback)
{
    const char *text = nullptr;
    PyObject *form = object ? PyObject_Str(object) : nullptr; // new
    if (form && QKText_Check(form))
        text = QKText_AsString(form);
    put_text(buffer, text ? text : fallback);
    Py_XDECREF(form);
    PyErr_Clear();
}

// What the interpreter's traceback printer writes for `traceback`, into an
// in-memory text file of the library's own (no reload, no debugger). Heap
// text to free, or NULL with an error set.
static char *traceback_text(PyObject *traceback)
{
    PyObject *file = nullptr, *text = nullptr;
    char *copy = nullptr;
    PyObject *maker = qk_load_attr(QK_STRINGIO_MODULE, QK_STRINGIO_CLASS, false);
    if (maker)
        file = PyObject_CallObject(maker, nullptr);
    if (file && PyTraceBack_Print(traceback, file) == 0)
        text = PyObject_CallMethod(file, const_cast<char *>("getvalue"), nullptr);
    if (text)
        qk_convert(text, "s", &copy);
    Py_XDECREF(file);
    Py_XDECREF(maker);
    return copy;
}

void QK_Fetch_Error_Text(void)
{
    QkEntry entry;
    if (!entry.ok())
        return;
    PyObject *errobj = nullptr, *errdata = nullptr, *errtraceback = nullptr;
    // Normalized, so that every version gives the same texts: the value is
    // the exception instance, not the raw arguments that 2.7 to 3.11 may hold.
    qk_fetch_exception(&errobj, &errdata, &errtraceback);

    put_text_form(QK_last_error_type, errobj, "<unknown exception type>");
    put_text_form(QK_last_error_info, errdata, "<unknown exception data>");

    char *tempstr = errtraceback ? traceback_text(errtraceback) : nullptr;
    put_text(QK_last_error_trace, tempstr ? tempstr : "<unknown exception traceback>");
    free(tempstr);
    PyErr_Clear();

    Py_XDECREF(errobj);
    Py_XDECREF(errdata);
    // Swap before releasing: the old traceback's frames may run code on release.
    PyObject *old = QK_last_traceback;
    QK_last_traceback = errtraceback;
    Py_XDECREF(old);
    PyErr_Clear();
}

void QK_Print_Error(void)
{
    QkEntry entry;
    if (!entry.ok())
        return;
    if (!PyErr_ExceptionMatches(PyExc_SystemExit)) {
        PyErr_Print(); // also does nothing when no error is pending
        return;
    }
    // PyErr_Print would end the process with the exit status; report it as
    // sys.excepthook reports any other exception, keeping sys.last_* as
    // PyErr_Print does.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    qk_fetch_exception(&type, &value, &traceback);
#if QK_PY3
    if (traceback && value && PyExceptionInstance_Check(value))
        PyException_SetTraceback(value, traceback);
#endif
    PySys_SetObject(const_cast<char *>("last_type"), type);
    PySys_SetObject(const_cast<char *>("last_value"), value);
    PySys_SetObject(const_cast<char *>("last_traceback"), traceback);
#if PY_VERSION_HEX >= 0x030C0000
    PySys_SetObject("last_exc", value);
#endif
    PyObject *hook = qk_sys_get("excepthook");
    PyObject *none = nullptr;
    if (hook)
        none = PyObject_CallFunctionObjArgs(hook, type, value ? value : Py_None,
                                            traceback ? traceback : Py_None, nullptr);
    if (!none) {
        PyErr_Clear();
        PyErr_Display(type, value, traceback);
    }
    Py_XDECREF(none);
    Py_XDECREF(hook);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
}

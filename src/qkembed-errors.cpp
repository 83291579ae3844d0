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

// The text form (str) of `object`: heap text to free, or NULL without an
// object or when a step failed. An error on the way is dropped: the capture
// leaves nothing pending.
static char *text_form(PyObject *object)
{
    PyObject *form = object ? PyObject_Str(object) : nullptr; // new
    const char *text = form && QKText_Check(form) ? QKText_AsString(form) : nullptr;
    char *copy = text ? qk_heap_copy(text) : nullptr;
    Py_XDECREF(form);
    PyErr_Clear();
    return copy;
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

// Takes the pending exception (clearing it) into heap texts to free, for
// each non-NULL target: its type, its value and its traceback as the
// interpreter prints it, each the fallback text where there is none or a step
// failed (NULL only when memory ran out). Returns the traceback (new
// reference), or NULL.
static PyObject *take_texts(char **type, char **info, char **trace)
{
    PyObject *errobj = nullptr, *errdata = nullptr, *errtraceback = nullptr;
    // Normalized, so that every version gives the same texts: the value is
    // the exception instance, not the raw arguments that 2.7 to 3.11 may hold.
    qk_fetch_exception(&errobj, &errdata, &errtraceback);

    struct {
        char **target;
        char *text;
        const char *fallback;
    } texts[] = {{type, type ? text_form(errobj) : nullptr, "<unknown exception type>"},
                 {info, info ? text_form(errdata) : nullptr, "<unknown exception data>"},
                 {trace, trace && errtraceback ? traceback_text(errtraceback) : nullptr,
                  "<unknown exception traceback>"}};
    for (auto &text : texts)
        if (text.target)
            *text.target = text.text ? text.text : qk_heap_copy(text.fallback);
    PyErr_Clear();

    Py_XDECREF(errobj);
    Py_XDECREF(errdata);
    return errtraceback;
}

void QK_Fetch_Error_Text(void)
{
    QkEntry entry;
    if (!entry.ok())
        return;
    // The buffers are everyone's: no other thread's capture may run while
    // this one formats (which may let the interpreter's lock go).
    QkBufferGuard guard;
    char *type, *info, *trace;
    PyObject *errtraceback = take_texts(&type, &info, &trace);
    put_text(QK_last_error_type, type ? type : "");
    put_text(QK_last_error_info, info ? info : "");
    put_text(QK_last_error_trace, trace ? trace : "");
    free(type);
    free(info);
    free(trace);

    // QK_last_traceback is the shared interpreter's: a thread's own
    // interpreter fills the texts only.
    if (qk_thread_own()) {
        Py_XDECREF(errtraceback);
        PyErr_Clear();
        return;
    }
    // Swap before releasing: the old traceback's frames may run code on release.
    PyObject *old = QK_last_traceback;
    QK_last_traceback = errtraceback;
    Py_XDECREF(old);
    PyErr_Clear();
}

int QK_Fetch_Error_Texts(char **type, char **info, char **trace)
{
    char **targets[] = {type, info, trace};
    for (char **target : targets)
        if (target)
            *target = nullptr;
    QkEntry entry;
    if (!entry.ok() || !PyErr_Occurred())
        return -1;
    PyObject *errtraceback = take_texts(type, info, trace);
    Py_XDECREF(errtraceback);
    PyErr_Clear();
    for (char **target : targets) {
        if (target && !*target) {
            // Memory ran out: nothing handed out.
            for (char **other : targets)
                if (other) {
                    free(*other);
                    *other = nullptr;
                }
            return -1;
        }
    }
    return 0;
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

// Result conversion and module globals.
#include "qkembed-internal.h"

#include <cstdlib>
#include <cstring>

// Units that store one plain value through the one target. "O" and "s" are
// handled specially below; units that leave a pointer into the result object
// ("z", "y", "S", "U", ...) are refused, since the object is released before
// the caller could use it, and so are units that need a second target ("s#",
// "O!", "O&", "es", "s*"...).
static bool one_plain_unit(const char *fmt)
{
    if (fmt[0] == '\0')
        return true; // no unit at all: the parser itself rejects an object
    if (!strchr("bBhHiIlkLKncCfdDpsO", fmt[0]))
        return false;
    // A ':name' or ';message' tail only words the parser's errors.
    return fmt[1] == '\0' || fmt[1] == ':' || fmt[1] == ';';
}

int QK_Convert_Result(PyObject *presult, const char *resFormat, void *resTarget)
{
    if (!presult)
        return -1;
    if (!resTarget) {
        Py_DECREF(presult);
        return 0;
    }
    if (!resFormat || !one_plain_unit(resFormat)) {
        Py_DECREF(presult);
        if (!resFormat)
            return qk_missing("QK_Convert_Result", "the result format");
        PyErr_Format(PyExc_SystemError,
                     "result format \"%s\" is not one unit with one target "
                     "(\"O\" and \"s\" hand over objects and texts)",
                     resFormat);
        return -1;
    }
    if (!PyArg_Parse(presult, resFormat, resTarget)) {
        Py_DECREF(presult);
        return -1;
    }
    if (resFormat[0] == 'O' && resFormat[1] == '\0')
        return 0; // the target holds presult itself: its reference passes on
    if (resFormat[0] == 's' && resFormat[1] == '\0') {
        char **text = static_cast<char **>(resTarget);
        char *copy = strdup(*text);
        Py_DECREF(presult);
        *text = copy;
        if (!copy) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }
    Py_DECREF(presult);
    return 0;
}

int QK_Get_Global(const char *modname, const char *varname, const char *resfmt, void *cresult)
{
    if (!varname) {
        qk_enter();
        return qk_missing("QK_Get_Global", "the variable name");
    }
    return QK_Convert_Result(QK_Load_Attribute(modname, varname), resfmt, cresult);
}

int QK_Set_Global(const char *modname, const char *varname, const char *valfmt, ...)
{
    qk_enter();
    if (!varname)
        return qk_missing("QK_Set_Global", "the variable name");
    if (!valfmt)
        return qk_missing("QK_Set_Global", "the value format");
    PyObject *module = QK_Load_Module(modname); // borrowed
    if (!module)
        return -1;

    va_list ap;
    va_start(ap, valfmt);
    PyObject *value = Py_VaBuildValue(valfmt, ap);
    va_end(ap);
    if (!value)
        return -1;
    int result = PyObject_SetAttrString(module, varname, value);
    Py_DECREF(value);
    return result;
}

// Result conversion and module globals.
#include "qkembed-internal.h"

int QK_Convert_Result(PyObject *presult, const char *resFormat, void *resTarget)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    return qk_convert(presult, resFormat, resTarget);
}

int QK_Get_Global(const char *modname, const char *varname, const char *resfmt, void *cresult)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!varname)
        return qk_missing("QK_Get_Global", "the variable name");
    return qk_convert(qk_load_attr(modname, varname, QK_RELOAD), resfmt, cresult);
}

int QK_Set_Global(const char *modname, const char *varname, const char *valfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!varname)
        return qk_missing("QK_Set_Global", "the variable name");
    if (!valfmt)
        return qk_missing("QK_Set_Global", "the value format");
    PyObject *module = qk_load_module(modname, QK_RELOAD); // borrowed
    if (!module)
        return -1;

    va_list ap;
    va_start(ap, valfmt);
    PyObject *value = qk_build_value(valfmt, ap);
    va_end(ap);
    if (!value)
        return -1;
    int result = qk_set_attr(module, varname, value);
    Py_DECREF(value);
    return result;
}

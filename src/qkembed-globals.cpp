// Result conversion and module globals.
#include "qkembed-internal.h"
#include "qkembed-fast.h"

// Consumes presult through qk_convert, also when the conversion fails; a NULL presult gives -1 and
// leaves the pending error as it stands.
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
    // Checked only after the entry, because reporting sets a Python exception and so needs a
    // running interpreter.
    if (!varname)
        return qk_missing("QK_Get_Global", "the variable name");
    bool reload = QK_RELOAD;
    int rc;
    if (!reload && qk_fast_get_global(modname, varname, resfmt, cresult, &rc))
        return rc;
    // A failed load needs no check here: qk_convert turns its NULL into -1 and keeps the error.
    return qk_convert(qk_load_attr(modname, varname, reload), resfmt, cresult);
}

// modname.varname = the value of valfmt, on the general path.
static int set_global(bool reload, const char *modname, const char *varname, const char *valfmt, va_list ap)
{
    PyObject *module = qk_load_module(modname, reload); // borrowed
    if (!module)
        return -1;
    PyObject *value = qk_build_value(valfmt, ap);
    if (!value)
        return -1;
    int result = qk_set_attr(module, varname, value);
    // qk_set_attr only borrows the value, so this reference is dropped whether or not the
    // assignment worked.
    Py_DECREF(value);
    return result;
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
    va_list ap;
    va_start(ap, valfmt);
    bool reload = QK_RELOAD;
    int rc;
    // A declining fast path leaves ap untouched, so set_global still reads from the first value.
    if (reload || !qk_fast_set_global(modname, varname, valfmt, ap, &rc))
        rc = set_global(reload, modname, varname, valfmt, ap);
    va_end(ap);
    return rc;
}

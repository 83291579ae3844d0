// Methods and members of objects the host holds.
#include "qkembed-internal.h"
#include "qkembed-fast.h"

// pobject.method(...) for QK_Run_Method and, with `keywords`, its keyword
// form: the positional form may call the method without binding it first.
static int run_method(const char *caller, bool keywords, bool debug, PyObject *pobject, const char *method,
                      const char *resfmt, void *cresult, const char *argfmt, va_list ap)
{
    if (!pobject)
        return qk_missing(caller, "the object");
    if (!method)
        return qk_missing(caller, "the method name");
    if (!keywords)
        return qk_call_method_va(caller, pobject, method, debug, resfmt, cresult, argfmt, ap);
    PyObject *pmeth = qk_get_attr(pobject, method); // new
    if (!pmeth)
        return -1;
    return qk_call_kw_va(caller, pmeth, debug, resfmt, cresult, argfmt, ap);
}

int QK_Run_Method(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                  const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    bool debug = QK_DEBUG;
    int result;
    if (debug || !qk_fast_run_method(pobject, method, resfmt, cresult, argfmt, ap, &result))
        result = run_method("QK_Run_Method", false, debug, pobject, method, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Method_Kw(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                     const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = run_method("QK_Run_Method_Kw", true, QK_DEBUG, pobject, method, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Get_Member(PyObject *pobject, const char *attrname, const char *resfmt, void *cresult)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!pobject)
        return qk_missing("QK_Get_Member", "the object");
    if (!attrname)
        return qk_missing("QK_Get_Member", "the attribute name");
    return qk_convert(qk_get_attr(pobject, attrname), resfmt, cresult);
}

int QK_Set_Member(PyObject *pobject, const char *attrname, const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!pobject)
        return qk_missing("QK_Set_Member", "the object");
    if (!attrname)
        return qk_missing("QK_Set_Member", "the attribute name");
    if (!argfmt)
        return qk_missing("QK_Set_Member", "the value format");
    va_list ap;
    va_start(ap, argfmt);
    PyObject *pval = qk_build_value(argfmt, ap);
    va_end(ap);
    if (!pval)
        return -1;
    int result = qk_set_attr(pobject, attrname, pval);
    Py_DECREF(pval);
    return result;
}

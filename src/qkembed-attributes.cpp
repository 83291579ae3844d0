// Methods and members of objects the host holds.
#include "qkembed-internal.h"

int QK_Run_Method(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                  const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!pobject)
        return qk_missing("QK_Run_Method", "the object");
    if (!method)
        return qk_missing("QK_Run_Method", "the method name");
    bool debug = QK_DEBUG;
    PyObject *pmeth = qk_get_attr(pobject, method); // new
    if (!pmeth)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_va("QK_Run_Method", pmeth, debug, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Run_Method_Kw(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                     const char *argfmt, ...)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!pobject)
        return qk_missing("QK_Run_Method_Kw", "the object");
    if (!method)
        return qk_missing("QK_Run_Method_Kw", "the method name");
    bool debug = QK_DEBUG;
    PyObject *pmeth = qk_get_attr(pobject, method); // new
    if (!pmeth)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_kw_va("QK_Run_Method_Kw", pmeth, debug, resfmt, cresult, argfmt, ap);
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
    PyObject *pval = Py_VaBuildValue(argfmt, ap);
    va_end(ap);
    if (!pval)
        return -1;
    int result = PyObject_SetAttrString(pobject, attrname, pval);
    Py_DECREF(pval);
    return result;
}

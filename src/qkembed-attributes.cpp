// Methods and members of objects the host holds.
#include "qkembed-internal.h"

int QK_Run_Method(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                  const char *argfmt, ...)
{
    qk_enter();
    if (!pobject)
        return qk_missing("QK_Run_Method", "the object");
    if (!method)
        return qk_missing("QK_Run_Method", "the method name");
    PyObject *pmeth = PyObject_GetAttrString(pobject, method); // new
    if (!pmeth)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    int result = qk_call_stolen("QK_Run_Method", pmeth, QK_DEBUG, resfmt, cresult, argfmt, ap);
    va_end(ap);
    return result;
}

int QK_Get_Member(PyObject *pobject, const char *attrname, const char *resfmt, void *cresult)
{
    qk_enter();
    if (!pobject)
        return qk_missing("QK_Get_Member", "the object");
    if (!attrname)
        return qk_missing("QK_Get_Member", "the attribute name");
    return QK_Convert_Result(PyObject_GetAttrString(pobject, attrname), resfmt, cresult);
}

int QK_Set_Member(PyObject *pobject, const char *attrname, const char *argfmt, ...)
{
    qk_enter();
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

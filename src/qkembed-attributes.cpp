// Methods and members of objects the host holds.
#include "qkembed-internal.h"
#include "qkembed-fast.h"

// pobject.method(...) on the general path for QK_Run_Method and its keyword
// form; `call` builds the arguments, calls and converts.
static int run_method(const char *caller, QkCallVa call, bool debug, PyObject *pobject, const char *method,
                      const char *resfmt, void *cresult, const char *argfmt, va_list ap)
{
    // Tested before the look-up, so a host that passes on an instance it failed to get receives -1
    // and an error naming the public function.
    if (!pobject)
        return qk_missing(caller, "the object");
    if (!method)
        return qk_missing(caller, "the method name");
    // This reference is handed to call, which drops it as qk_call_va does, so nothing is released
    // here.
    PyObject *pmeth = qk_get_attr(pobject, method); // new
    if (!pmeth)
        return -1;
    return call(caller, pmeth, debug, resfmt, cresult, argfmt, ap);
}

int QK_Run_Method(PyObject *pobject, const char *method, const char *resfmt, void *cresult,
                  const char *argfmt, ...)
{
    // Comes before any other step, since it starts the interpreter if needed and, in threaded
    // mode, acquires the lock.
    QkEntry entry;
    if (!entry.ok())
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    // Read once, so the choice of path and the general path itself act on the same value.
    bool debug = QK_DEBUG;
    int result;
    // Debugging skips the fast path because the call must go through pdb. When the fast path
    // declines, run_method reads the same ap, so declining must leave the arguments unread.
    if (debug || !qk_fast_run_method(pobject, method, resfmt, cresult, argfmt, ap, &result))
        result = run_method("QK_Run_Method", qk_call_va, debug, pobject, method, resfmt, cresult, argfmt, ap);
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
    int result = run_method("QK_Run_Method_Kw", qk_call_kw_va, QK_DEBUG, pobject, method, resfmt, cresult, argfmt, ap);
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
    // A failed look-up needs no test here: qk_convert turns NULL into -1 and leaves the error
    // pending. Otherwise it consumes the attribute's reference, passing it on only for "O"; for
    // "s" the caller gets a heap copy to free.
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
    // Unlike call arguments, the value need not be a tuple, so qk_build_args and its tuple check
    // are not used.
    PyObject *pval = qk_build_value(argfmt, ap);
    va_end(ap);
    if (!pval)
        return -1;
    int result = qk_set_attr(pobject, attrname, pval);
    // Storing an attribute does not take over the caller's reference, so it is released whether
    // the store worked or not.
    Py_DECREF(pval);
    return result;
}

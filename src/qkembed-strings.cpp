// Code strings and compiled code, and their debugger runs.
#include "qkembed-internal.h"

// Compiled code objects carry this as their file name, so tracebacks through them show it where a
// path would stand.
static const char compiled_file_name[] = "<QK_Compile_Codestr>";

// With QK_STATEMENT only success or failure comes back, and resfmt and cresult are not used; in
// other modes the value goes through qk_convert.
int QK_Run_Codestr(QKStringModes mode, const char *code, const char *modname, const char *resfmt,
                   void *cresult)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!code)
        return qk_missing("QK_Run_Codestr", "the code text");
    // Copied before the code runs, so code that changes QK_DEBUG does not alter how this call
    // runs.
    int debug = QK_DEBUG;
    PyObject *dict = qk_module_dict(modname, QK_RELOAD);
    if (!dict)
        return -1;

    // The same dictionary serves as globals and locals, so top-level assignments land in the
    // module's namespace.
    PyObject *result;
    if (debug)
        result = qk_debug_code(mode, code, dict);
    else
        result = qk_reported(
            PyRun_String(code, mode == QK_EXPRESSION ? Py_eval_input : Py_file_input, dict, dict));

    if (mode == QK_STATEMENT) {
        if (!result)
            return -1;
        Py_DECREF(result);
        return 0;
    }
    // A failed run arrives here as null, with no check before it.
    return qk_convert(result, resfmt, cresult);
}

PyObject *QK_Compile_Codestr(QKStringModes mode, const char *codestr)
{
    QkEntry entry;
    if (!entry.ok())
        return nullptr;
    if (!codestr) {
        qk_missing("QK_Compile_Codestr", "the code text");
        return nullptr;
    }
    // Modes other than the two named compile as one interactive statement, which prints expression
    // values; QK_Run_Codestr's undebugged path runs such modes as Py_file_input.
    int start = mode == QK_EXPRESSION  ? Py_eval_input
                : mode == QK_STATEMENT ? Py_file_input
                                       : Py_single_input;
    return qk_reported(Py_CompileString(codestr, compiled_file_name, start));
}

int QK_Run_Bytecode(PyObject *codeobj, const char *modname, const char *resfmt, void *restarget)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!codeobj)
        return qk_missing("QK_Run_Bytecode", "the code object");
    // An exact type match is enough, since Python's code type cannot be subclassed.
    if (Py_TYPE(codeobj) != &PyCode_Type)
        return -1; // by contract: no error, no load
    int debug = QK_DEBUG;
    PyObject *dict = qk_module_dict(modname, QK_RELOAD);
    if (!dict)
        return -1;

    PyObject *result = debug ? qk_debug_bytecode(codeobj, dict) : QKEval_Code(codeobj, dict, dict);
    return qk_convert(result, resfmt, restarget);
}

// Goes to the debugger whatever QK_DEBUG holds, in the caller's dictionary instead of a module
// looked up by name.
PyObject *QK_Debug_Codestr(QKStringModes mode, const char *codestring, PyObject *moddict)
{
    QkEntry entry;
    if (!entry.ok())
        return nullptr;
    if (!codestring || !moddict) {
        qk_missing("QK_Debug_Codestr", codestring ? "the namespace dictionary" : "the code text");
        return nullptr;
    }
    return qk_debug_code(mode, codestring, moddict);
}

PyObject *QK_Debug_Bytecode(PyObject *codeobject, PyObject *moddict)
{
    QkEntry entry;
    if (!entry.ok())
        return nullptr;
    if (!codeobject || !moddict) {
        // When both arguments are null, the code object is the one reported.
        qk_missing("QK_Debug_Bytecode", codeobject ? "the namespace dictionary" : "the code object");
        return nullptr;
    }
    return qk_debug_bytecode(codeobject, moddict);
}

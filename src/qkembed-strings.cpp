// Code strings and compiled code, and their debugger runs.
#include "qkembed-internal.h"

static const char compiled_file_name[] = "<QK_Compile_Codestr>";

// The namespace dictionary of a module loaded by name, borrowed; NULL with an
// error set when the module cannot be loaded or the table's entry is no module.
static PyObject *module_dict(const char *modname)
{
    PyObject *module = QK_Load_Module(modname);
    return module ? PyModule_GetDict(module) : nullptr;
}

int QK_Run_Codestr(QKStringModes mode, const char *code, const char *modname, const char *resfmt,
                   void *cresult)
{
    if (!code) {
        qk_enter();
        return qk_missing("QK_Run_Codestr", "the code text");
    }
    PyObject *dict = module_dict(modname);
    if (!dict)
        return -1;

    PyObject *result;
    if (QK_DEBUG)
        result = QK_Debug_Codestr(mode, code, dict);
    else
        result = PyRun_String(code, mode == QK_EXPRESSION ? Py_eval_input : Py_file_input, dict, dict);

    if (mode == QK_STATEMENT) {
        if (!result)
            return -1;
        Py_DECREF(result);
        return 0;
    }
    return QK_Convert_Result(result, resfmt, cresult);
}

PyObject *QK_Compile_Codestr(QKStringModes mode, const char *codestr)
{
    qk_enter();
    if (!codestr) {
        qk_missing("QK_Compile_Codestr", "the code text");
        return nullptr;
    }
    int start = mode == QK_EXPRESSION  ? Py_eval_input
                : mode == QK_STATEMENT ? Py_file_input
                                       : Py_single_input;
    return Py_CompileString(codestr, compiled_file_name, start);
}

int QK_Run_Bytecode(PyObject *codeobj, const char *modname, const char *resfmt, void *restarget)
{
    if (!codeobj) {
        qk_enter();
        return qk_missing("QK_Run_Bytecode", "the code object");
    }
    if (Py_TYPE(codeobj) != &PyCode_Type)
        return -1; // by contract: no error, no load
    PyObject *dict = module_dict(modname);
    if (!dict)
        return -1;

    PyObject *result = QK_DEBUG ? QK_Debug_Bytecode(codeobj, dict) : QKEval_Code(codeobj, dict, dict);
    return QK_Convert_Result(result, resfmt, restarget);
}

// The debugger records a returning frame's value as __return__ in the frame's
// locals, here the module's namespace; drop what an earlier run left.
static void fixPdbRetval(PyObject *moddict)
{
    if (PyDict_DelItemString(moddict, "__return__") < 0)
        PyErr_Clear();
}

PyObject *QK_Debug_Codestr(QKStringModes mode, const char *codestring, PyObject *moddict)
{
    qk_enter();
    if (!codestring || !moddict) {
        qk_missing("QK_Debug_Codestr", codestring ? "the namespace dictionary" : "the code text");
        return nullptr;
    }
    const char *pdbname = mode == QK_EXPRESSION ? "runeval" : "run";
    fixPdbRetval(moddict);
    PyObject *presult = nullptr;
    int res = QK_Run_Function("pdb", pdbname, "O", &presult, "(sOO)", codestring, moddict, moddict);
    return res == 0 ? presult : nullptr;
}

PyObject *QK_Debug_Bytecode(PyObject *codeobject, PyObject *moddict)
{
    qk_enter();
    if (!codeobject || !moddict) {
        qk_missing("QK_Debug_Bytecode", codeobject ? "the namespace dictionary" : "the code object");
        return nullptr;
    }
    fixPdbRetval(moddict);
    PyObject *presult = nullptr;
    int res = QK_Run_Function("pdb", "runeval", "O", &presult, "(OOO)", codeobject, moddict, moddict);
    return res == 0 ? presult : nullptr;
}

/* A host on the installed headers, compiled as C (C89 on 2.7) and as C++ at
   strict warning levels: it uses each kind of name the headers give, so that
   their declarations and the expansions of their macros are all compiled. */
#include "qkembed.h"

#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
#define HOST_NULL nullptr
#else
#define HOST_NULL NULL
#endif

int qk_header_host(void);

int qk_header_host(void)
{
    char *text = HOST_NULL;
    int sum = 0;
    long value;
    QKStringModes mode = QK_EXPRESSION;
    PyObject *code, *dict, *obj;

    QK_RELOAD = 0;
    QK_DEBUG = 0;
    if (QK_Make_Dummy_Module("scratch") != 0 || QK_Set_Global("scratch", "NAME", "s", "qk") != 0)
        return -1;
    if (QK_Run_Codestr(mode, "NAME + 'embed'", "scratch", "s", &text) != 0 ||
        QK_Run_Function("operator", "add", "i", &sum, "(ii)", 40, 2) != 0) {
        QK_Fetch_Error_Text();
        return (int)strlen(QK_last_error_type) + (QK_last_traceback != HOST_NULL);
    }
    value = (long)strlen(text) + sum;
    free(text);

    obj = QKText_FromString("probe");
    if (obj == HOST_NULL)
        return -1;
    if (QKText_Check(obj))
        value += (long)strlen(QKText_AsString(obj));
    Py_DECREF(obj);
    obj = QKInt_FromLong(value);
    if (obj == HOST_NULL)
        return -1;
    value = QKInt_AsLong(obj);
    Py_DECREF(obj);

    code = QK_Compile_Codestr(QK_STATEMENT, "X = 1");
    dict = PyDict_New();
    if (code != HOST_NULL && dict != HOST_NULL) {
        obj = QKEval_Code(code, dict, dict);
        Py_XDECREF(obj);
    }
    Py_XDECREF(code);
    Py_XDECREF(dict);
    return (int)value + QK_PY3 + (int)sizeof QK_last_error_info / QK_ERROR_TEXT_SIZE;
}

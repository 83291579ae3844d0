/* calls.c: a call with keyword arguments, and endless code stopped by a time limit. */
#include "qkembed.h"
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    PyObject *order = NULL;
    char *text = NULL;

    /* json.dumps(order, sort_keys=True, indent=None): the argument format
       builds the positional tuple, then the keyword dictionary. */
    if (QK_Run_Codestr(QK_EXPRESSION, "{'qty': 2, 'item': 'spam'}", NULL, "O", &order) != 0 ||
        QK_Run_Function_Kw("json", "dumps", "s", &text, "(O){s:O,s:O}", order, "sort_keys", Py_True,
                           "indent", Py_None) != 0) {
        PyErr_Print();
        return 1;
    }
    printf("%s\n", text);
    free(text);
    Py_DECREF(order);

    /* Every call runs at most 200 ms while QK_TIMEOUT is set. */
    QK_TIMEOUT = 200;
    if (QK_Run_Codestr(QK_STATEMENT, "while True:\n    pass\n", NULL, "", NULL) != 0) {
        QK_Fetch_Error_Text(); /* takes the pending TimeoutError */
        printf("stopped: %s\n", QK_last_error_info);
    }
    QK_TIMEOUT = 0;
    return 0;
}

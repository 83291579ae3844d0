/* A C host: evaluates an expression in __main__ and calls a function of a
 * standard module. */
#include "qkembed.h" /* first: it brings in Python.h */

#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    long sum = 0;
    char *words = NULL;
    if (QK_Run_Codestr(QK_EXPRESSION, "2 ** 10 + len('qk')", NULL, "l", &sum) != 0 ||
        QK_Run_Function("string", "capwords", "s", &words, "(s)", "hello from c") != 0) {
        QK_Print_Error();
        return 1;
    }
    printf("%ld\n%s\n", sum, words);
    free(words);
    return 0;
}

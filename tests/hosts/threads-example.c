/* The README's threads example: four host threads call Python at once. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "qkembed.h"

static void *worker(void *arg)
{
    int n = *(int *)arg, square = 0;
    double root = 0;
    if (QK_Run_Function("operator", "mul", "i", &square, "(ii)", n, n) == 0)
        printf("%d squared is %d\n", n, square);
    if (QK_Run_Function("math", "sqrt", "d", &root, "(i)", -n) != 0) {
        char *type, *info;
        QK_Fetch_Error_Texts(&type, &info, NULL); /* this thread's error */
        printf("sqrt(%d) failed: %s\n", -n, info);
        free(type);
        free(info);
    }
    return NULL;
}

int main(void)
{
    pthread_t threads[4];
    int numbers[4] = {1, 2, 3, 4}, k;
    if (QK_Enable_Threads() != 0) /* on the thread that starts the interpreter */
        return 1;
    for (k = 0; k < 4; k++)
        pthread_create(&threads[k], NULL, worker, &numbers[k]);
    for (k = 0; k < 4; k++)
        pthread_join(threads[k], NULL);
    return 0;
}

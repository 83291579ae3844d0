// vet-compiled: validates the built-in orders with validate1.py compiled once and run per order.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qkembed.h"
#include "ordersfile.h"

static const char rules_name[] = "validate1.py";

// Reads the whole rules file, whatever its size, into a NUL-terminated heap
// text that the caller frees. On failure writes one line on standard error
// naming the file and the reason, and returns NULL.
static char *read_rules(const char *name)
{
    FILE *file = fopen(name, "r");
    if (!file) {
        fprintf(stderr, "Cannot read \"%s\": %s\n", name, strerror(errno));
        return NULL;
    }
    size_t size = 0, capacity = 4096;
    char *script = (char *)malloc(capacity);
    int failure = script ? 0 : ENOMEM;
    while (!failure) {
        size += fread(script + size, 1, capacity - 1 - size, file);
        if (ferror(file)) {
            failure = errno;
        } else if (feof(file)) {
            break;
        } else if (size == capacity - 1) {
            char *larger = (char *)realloc(script, capacity * 2);
            if (larger) {
                script = larger;
                capacity *= 2;
            } else {
                failure = ENOMEM;
            }
        }
    }
    fclose(file);
    if (failure) {
        free(script);
        fprintf(stderr, "Cannot read \"%s\": %s\n", name, strerror(failure));
        return NULL;
    }
    script[size] = '\0';
    // The rules travel as a C text: a NUL byte would silently cut them short.
    if (memchr(script, '\0', size)) {
        free(script);
        fprintf(stderr, "Cannot use \"%s\": it holds a NUL byte\n", name);
        return NULL;
    }
    return script;
}

// Reports a failed order: the pending exception as captured text, with no
// line end after the trace.
static void print_error_text()
{
    printf("Python error during validation.\n");
    QK_Fetch_Error_Text();
    printf("type  = '%s'\ninfo  = '%s'\ntrace = '%s'", QK_last_error_type, QK_last_error_info,
           QK_last_error_trace);
}

// Compiles the rules, then runs them once per order in the namespace module
// "orders" and prints each order's report. Returns 0, or 1 when the rules file
// cannot be read or does not compile.
static int run_user_validation()
{
    char *script = read_rules(rules_name);
    if (!script)
        return 1;

    PyObject *bytecode = QK_Compile_Codestr(QK_STATEMENT, script); // kept for the whole run
    free(script);
    if (!bytecode) {
        printf("Python error during compilation.\n");
        qk_flush_stdout(); // the report follows the line when both streams share a file
        PyErr_Print();
        return 1;
    }

    QK_Make_Dummy_Module("orders"); // a failure shows when the rules run
    for (int i = 0; i < numorders; i++) {
        printf("\n%d (%d, %d, '%s')\n", i, orders[i].product, orders[i].quantity, orders[i].buyer);
        QK_Set_Global("orders", "PRODUCT", "i", orders[i].product);
        QK_Set_Global("orders", "QUANTITY", "i", orders[i].quantity);
        QK_Set_Global("orders", "BUYER", "s", orders[i].buyer);
        int status = QK_Run_Bytecode(bytecode, "orders", "", NULL);

        // Results that are missing or not texts fail the order like a raising rule.
        char *errors = NULL, *warnings = NULL;
        if (status == 0)
            status = QK_Get_Global("orders", "ERRORS", "s", &errors);
        if (status == 0) {
            status = QK_Get_Global("orders", "WARNINGS", "s", &warnings);
            if (status != 0)
                free(errors);
        }
        if (status != 0) {
            print_error_text();
            continue;
        }

        printf("errors:   %s\n", errors[0] ? errors : "none");
        printf("warnings: %s\n", warnings[0] ? warnings : "none");
        free(errors);
        free(warnings);
        // A missing or failing report costs nothing but the report.
        if (QK_Run_Function("inventory", "print_files", "", NULL, "()") != 0)
            PyErr_Clear();
    }
    return 0;
}

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
    return run_user_validation();
}

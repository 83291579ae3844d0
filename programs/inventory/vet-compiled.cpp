// vet-compiled: validates the built-in orders with validate1.py compiled once and run per order.

#include "validation.h"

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
    char *script = read_rules();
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
        print_header(i);
        bind_order(i);
        int status = QK_Run_Bytecode(bytecode, "orders", "", NULL);

        char *errors = NULL, *warnings = NULL;
        if (status == 0)
            status = read_results(&errors, &warnings);
        if (status != 0) {
            print_error_text();
            continue;
        }

        print_results(errors, warnings);
        free(errors);
        free(warnings);
        report_inventory();
    }
    return 0;
}

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
    return run_user_validation();
}

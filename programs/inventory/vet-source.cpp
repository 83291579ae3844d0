// vet-source: validates the built-in orders with the rules of validate1.py, run as source per order.

#include "validation.h"

// Runs the rules once per order in the namespace module "orders" and prints
// each order's report. Returns 0, or 1 when the rules file cannot be read.
static int run_user_validation()
{
    char *script = read_rules();
    if (!script)
        return 1;

    QK_Make_Dummy_Module("orders"); // a failure shows when the rules run
    for (int i = 0; i < numorders; i++) {
        print_header(i);
        bind_order(i);
        int status = QK_Run_Codestr(QK_STATEMENT, script, "orders", "", NULL);

        char *errors = NULL, *warnings = NULL;
        if (status == 0)
            status = read_results(&errors, &warnings);
        if (status != 0) {
            printf("Python error during validation.\n");
            qk_flush_stdout(); // the report follows the line when both streams share a file
            PyErr_Print();
            continue;
        }

        print_results(errors, warnings);
        free(errors);
        free(warnings);
        report_inventory();
    }
    free(script);
    return 0;
}

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
    return run_user_validation();
}

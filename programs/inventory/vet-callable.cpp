// vet-callable: validates the built-in orders by calling validate2.validate for each of them.

#include "validation.h"

// Validates every order through validate2.validate and prints each order's
// report. Returns 0.
static int run_user_validation()
{
    for (int i = 0; i < numorders; i++) {
        print_header(i);

        PyObject *results = NULL; // new reference on success
        int status = QK_Run_Function("validate2", "validate", "O", &results, "(iis)", orders[i].product,
                                     orders[i].quantity, orders[i].buyer);
        // Item 0 is the warnings text, item 1 the errors text; both point into
        // results and live as long as it does.
        const char *warnings = NULL, *errors = NULL;
        if (status == 0 && (PyUnicode_Check(results) || PyBytes_Check(results))) {
            // On 3.x the parser would split a two-character text into two texts.
            PyErr_Format(PyExc_TypeError, "validate must return a pair of texts, not %.200s",
                         Py_TYPE(results)->tp_name);
            status = -1;
        }
        if (status == 0 && !PyArg_Parse(results, "(ss)", &warnings, &errors))
            status = -1; // not a pair of texts: nothing was received to print
        if (status != 0) {
            printf("Python error during validation.\n");
            qk_flush_stdout(); // the report follows the line when both streams share a file
            PyErr_Print();
            Py_XDECREF(results);
            continue;
        }

        print_results(errors, warnings);
        // After the lines, since the texts point into it; releasing it may run
        // Python code that prints, so the lines go out first.
        qk_flush_stdout();
        Py_DECREF(results);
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

/* validation.h: what the three validation programs share besides the order
 * table: reading the rules file and printing an order's report. Each program
 * includes it once. */
#ifndef VALIDATION_H
#define VALIDATION_H

#include "qkembed.h"
#include "qkstartup.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ordersfile.h"

// The rules buffer's allocator; the allocation-failure tests put failing ones
// in their place.
#ifndef QK_RULES_MALLOC
#define QK_RULES_MALLOC malloc
#define QK_RULES_REALLOC realloc
#endif

// Reads the whole rules file validate1.py from the working directory, whatever
// its size, into a NUL-terminated heap text that the caller frees. On failure
// writes one line on standard error naming the file and the reason, and
// returns NULL.
static inline char *read_rules()
{
    const char *name = "validate1.py";
    FILE *file = fopen(name, "r");
    if (!file) {
        fprintf(stderr, "Cannot read \"%s\": %s\n", name, strerror(errno));
        return NULL;
    }
    size_t size = 0, capacity = 4096;
    char *script = (char *)QK_RULES_MALLOC(capacity);
    int failure = script ? 0 : ENOMEM;
    while (!failure) {
        size += fread(script + size, 1, capacity - 1 - size, file);
        if (ferror(file)) {
            failure = errno;
        } else if (feof(file)) {
            break;
        } else if (size == capacity - 1) {
            char *larger = (char *)QK_RULES_REALLOC(script, capacity * 2);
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

// The header line of order I: an empty line, then the index and the fields.
static inline void print_header(int i)
{
    printf("\n%d (%d, %d, '%s')\n", i, orders[i].product, orders[i].quantity, orders[i].buyer);
}

// Binds order I's fields as PRODUCT, QUANTITY and BUYER in the namespace
// module "orders"; a failed store shows when the rules run.
static inline void bind_order(int i)
{
    QK_Set_Global("orders", "PRODUCT", "i", orders[i].product);
    QK_Set_Global("orders", "QUANTITY", "i", orders[i].quantity);
    QK_Set_Global("orders", "BUYER", "s", orders[i].buyer);
}

// After a run of the rules that ended normally: ERRORS and WARNINGS as heap
// texts that the caller frees. Results that are missing or not texts fail
// the order like a raising rule: -1, the error pending, nothing to free.
static inline int read_results(char **errors, char **warnings)
{
    *errors = *warnings = NULL;
    if (QK_Get_Global("orders", "ERRORS", "s", errors) != 0)
        return -1;
    if (QK_Get_Global("orders", "WARNINGS", "s", warnings) != 0) {
        free(*errors);
        return -1;
    }
    return 0;
}

// The two result lines; "none" stands for an empty text.
static inline void print_results(const char *errors, const char *warnings)
{
    printf("errors:   %s\n", errors[0] ? errors : "none");
    printf("warnings: %s\n", warnings[0] ? warnings : "none");
}

// The inventory report after a validated order. A missing or failing report
// costs nothing but the report.
static inline void report_inventory()
{
    if (QK_Run_Function("inventory", "print_files", "", NULL, "()") != 0)
        PyErr_Clear();
}

#endif /* VALIDATION_H */

/* plugin-host: loads the library the way editors and servers load scripting
 * plugins, dlopen(RTLD_LOCAL), without linking the interpreter itself, and
 * runs Python through it.
 *
 *     plugin-host LIBRARY [STATEMENT EXPRESSION]...
 *
 * For each pair it runs STATEMENT in a namespace of its own and prints the
 * text that EXPRESSION gives there, one line each. Exits 1 after the first
 * failure, with the Python error on the line instead. */
/* First, as the interpreter's header must be; only for the types: nothing of
   the library or the interpreter is linked. */
#include "qkembed.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#define LOOKUP(lib, name, var)                                         \
    do {                                                               \
        *(void **)&(var) = dlsym(lib, name);                           \
        if (!(var)) {                                                  \
            printf("%s: %s\n", name, dlerror());                       \
            return 1;                                                  \
        }                                                              \
    } while (0)

int main(int argc, char **argv)
{
    __typeof__(&QK_Make_Dummy_Module) make_dummy_module;
    __typeof__(&QK_Run_Codestr) run_codestr;
    __typeof__(&QK_Fetch_Error_Text) fetch_error_text;
    char *error_type, *error_info;
    void *lib;
    int i;

    if (argc < 2 || argc % 2 != 0) {
        fprintf(stderr, "usage: %s LIBRARY [STATEMENT EXPRESSION]...\n", argv[0]);
        return 2;
    }
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        printf("%s\n", dlerror());
        return 1;
    }
    LOOKUP(lib, "QK_Make_Dummy_Module", make_dummy_module);
    LOOKUP(lib, "QK_Run_Codestr", run_codestr);
    LOOKUP(lib, "QK_Fetch_Error_Text", fetch_error_text);
    LOOKUP(lib, "QK_last_error_type", error_type);
    LOOKUP(lib, "QK_last_error_info", error_info);

    if (make_dummy_module("plugin") != 0) {
        printf("cannot make the module plugin\n");
        return 1;
    }
    for (i = 2; i < argc; i += 2) {
        char *text = NULL;
        if (run_codestr(QK_STATEMENT, argv[i], "plugin", NULL, NULL) != 0 ||
            run_codestr(QK_EXPRESSION, argv[i + 1], "plugin", "s", &text) != 0) {
            fetch_error_text();
            printf("%s: %s: %s\n", argv[i], error_type, error_info);
            return 1;
        }
        printf("%s\n", text);
        free(text);
    }
    return 0;
}

// qksoak: a bounded run of mixed library calls (10^6 by default), or of
// interpreter restarts (--restarts), that reports resident memory before and
// after. Every call's result is checked; memory is reported, never judged:
// read the figures in bench/README.md.
#include "qkembed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Resident size of this process in KiB.
static long resident_kib()
{
    FILE *statm = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (!statm)
        return -1;
    // Both counts are in pages; the first, the total size, is read only to reach the second, the
    // resident size.
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = -1;
    fclose(statm);
    // Pages become KiB through the page size: with 4096-byte pages, 2500 pages give 2500 * 4 =
    // 10000. A failed read comes out as -1.
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Any's __getattr__ runs only for names that normal lookup misses, and returns the plain function
// add, not a bound method. So any_object.name0(2, 3) passes just two arguments and gives 5.
static const char soak_source[] = "def add(a, b):\n"
                                  "    return a + b\n"
                                  "def fails():\n"
                                  "    raise ValueError('on purpose')\n"
                                  "class Thing(object):\n"
                                  "    size = 3\n"
                                  "    def greet(self, title, name):\n"
                                  "        return title + ' ' + name\n"
                                  "def ident(x):\n"
                                  "    return x\n"
                                  "class Any(object):\n"
                                  "    def __getattr__(self, name):\n"
                                  "        return add\n";

static long failures = 0;
// --distinct-names: the function and attribute calls use a name of their own
// each time (a method that any name finds, an attribute that none finds), so
// that no two calls share a name.
static bool distinct_names = false;
static PyObject *any_object = nullptr;

// Counts every failure but prints only the first ten. A failure also drops the pending Python
// error so that it can't leak into the next call; a success returns early and leaves a pending
// error in place, which cases 7 and 8 rely on.
static void expect(bool ok, const char *what, long i)
{
    if (ok)
        return;
    if (failures++ < 10)
        fprintf(stderr, "qksoak: call %ld (%s) gave a wrong result\n", i, what);
    PyErr_Clear();
}

// One of ten kinds of call, chosen by I.
static void one_call(long i, PyObject *thing, PyObject *func, PyObject *code)
{
    // Starts at a value no case expects, so a call that reports success without storing a result
    // still fails its check.
    int n = -1;
    char *text = nullptr;
    PyObject *obj = nullptr;
    char name[32];
    snprintf(name, sizeof name, "name%ld", i);
    switch (i % 10) {
    case 0:
        if (distinct_names)
            expect(QK_Run_Method(any_object, name, "i", &n, "(ii)", 2, 3) == 0 && n == 5, "any name", i);
        else
            expect(QK_Run_Function("soak", "add", "i", &n, "(ii)", 2, 3) == 0 && n == 5, "function", i);
        break;
    case 1:
        expect(QK_Run_Method(thing, "greet", "s", &text, "(ss)", "sir", "robin") == 0 && strcmp(text, "sir robin") == 0,
               "method", i);
        free(text);
        break;
    case 2:
        expect(QK_Set_Global("soak_ns", "N", "i", 41) == 0, "set global", i);
        break;
    case 3:
        expect(QK_Get_Global("soak_ns", "N", "i", &n) == 0 && n == 41, "get global", i);
        break;
    case 4:
        // Each run builds a new list, and the reference received with "O" is released here;
        // otherwise every tenth call would leave a list behind and distort the memory figures.
        expect(QK_Run_Bytecode(code, "soak_ns", "O", &obj) == 0 && obj, "code object", i);
        Py_XDECREF(obj);
        break;
    case 5:
        expect(QK_Run_Known_Callable(func, "O", &obj, "(O)", thing) == 0 && obj == thing, "callable", i);
        Py_XDECREF(obj);
        break;
    case 6:
        // The class itself has size = 3, so reading 7 back shows that the set took effect.
        expect(QK_Set_Member(thing, "size", "i", 7) == 0 && QK_Get_Member(thing, "size", "i", &n) == 0 && n == 7,
               "members", i);
        break;
    case 7:
        expect(QK_Run_Function("soak", "fails", "", nullptr, "()") == -1, "failing call", i);
        // The expected ValueError is still pending here, and its text has to be fetched before it
        // can be compared.
        QK_Fetch_Error_Text();
        expect(strcmp(QK_last_error_info, "on purpose") == 0, "error text", i);
        break;
    case 8:
        obj = QK_Load_Attribute("soak", distinct_names ? name : "ident");
        expect(distinct_names ? obj == nullptr : obj != nullptr, "attribute", i);
        // With distinct names the lookup is meant to fail, and expect leaves the error pending
        // because that is the right result.
        PyErr_Clear();
        Py_XDECREF(obj);
        break;
    default:
        expect(QK_Run_Codestr(QK_EXPRESSION, "N + 1", "soak_ns", "i", &n) == 0 && n == 42, "code string", i);
        break;
    }
}

// ROUNDS rounds of QK_Finalize and a new interpreter that imports a few
// standard modules; resident memory after the first 10 rounds and at the end.
static int restarts(long rounds)
{
    long wrong = 0, warmed = 0;
    for (long r = 0; r < rounds; r++) {
        long n = 0;
        // The expression counts the JSON text of "collections": 11 letters plus two quotes make
        // 13. A failed QK_Finalize skips it, so a round adds at most one to wrong.
        if (QK_Finalize() != 0 ||
            QK_Run_Codestr(QK_EXPRESSION, "len(__import__('json').dumps(__import__('collections').__name__))",
                           nullptr, "l", &n) != 0 || n != 13)
            wrong++;
        // Needs more than 10 rounds, which main ensures; with exactly 10 the average below would
        // divide by zero.
        if (r == 9)
            warmed = resident_kib();
    }
    long after = resident_kib();
    printf("qksoak: %ld restarts, %ld wrong; resident memory %ld KiB after the first 10, %ld KiB at the end "
           "(%+ld KiB over the last %ld, %+.1f KiB a restart)\n",
           rounds, wrong, warmed, after, after - warmed, rounds - 10, (after - warmed) / double(rounds - 10));
    return wrong == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    long calls = 1000000;
    // A count of 10 or less falls through to the loop below, which doesn't know --restarts and so
    // ends in the usage text.
    if (argc > 2 && strcmp(argv[1], "--restarts") == 0 && atol(argv[2]) > 10)
        return restarts(atol(argv[2]));
    for (int k = 1; k < argc; k++) {
        if (strcmp(argv[k], "--calls") == 0 && k + 1 < argc)
            calls = atol(argv[++k]);
        else if (strcmp(argv[k], "--distinct-names") == 0)
            distinct_names = true;
        else
            calls = 0;
    }
    // Ten calls are the least that run each kind once and give a warm-up of at least one call.
    if (calls < 10) {
        fprintf(stderr, "usage: qksoak [--calls N] [--distinct-names] | [--restarts N], N at least 10 "
                        "(restarts: more than 10)\n");
        return 2;
    }

    PyObject *thing = nullptr;
    // The order matters: the modules must exist before the source runs in "soak", and the source
    // must run before its classes can be called.
    if (QK_Make_Dummy_Module("soak") != 0 || QK_Make_Dummy_Module("soak_ns") != 0 ||
        QK_Run_Codestr(QK_STATEMENT, soak_source, "soak", "", nullptr) != 0 ||
        QK_Run_Function("soak", "Thing", "O", &thing, "()") != 0 ||
        QK_Run_Function("soak", "Any", "O", &any_object, "()") != 0) {
        PyErr_Print();
        return 1;
    }
    PyObject *func = QK_Load_Attribute("soak", "ident");
    PyObject *code = QK_Compile_Codestr(QK_EXPRESSION, "[N, N + 1]");

    long before = resident_kib();
    long warm = calls / 10;
    for (long i = 0; i < warm; i++)
        one_call(i, thing, func, code);
    long warmed = resident_kib();
    // Carries on from the warm-up's last index, which keeps the cycle of ten unbroken and the
    // generated names unique. By default 100000 calls warm up and 900000 are measured.
    for (long i = warm; i < calls; i++)
        one_call(i, thing, func, code);
    long after = resident_kib();

    printf("qksoak: %ld mixed calls, %ld wrong; resident memory %ld KiB before, %ld KiB after the first %ld, "
           "%ld KiB at the end (%+ld KiB over the last %ld)\n",
           calls, failures, before, warmed, warm, after, after - warmed, calls - warm);
    Py_DECREF(code);
    Py_DECREF(func);
    Py_DECREF(thing);
    Py_DECREF(any_object);
    return failures == 0 ? 0 : 1;
}

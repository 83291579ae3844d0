// Argument and value formats: a fuzzed Py_BuildValue format with a fixed pool
// of values behind it. The first byte picks the kind of the pool; the format
// may hold only the units that take a value of that kind, and no more of them
// than the pool has, so the library is never asked to read a value that was
// not passed. The format goes to a call, a global and a member.
#include "fuzzing.h"

#include <cstring>

#define POOL(p) p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11]
static const int pool_size = 12;

static const int ints[pool_size] = {0, 1, -1, 127, 255, 65535, -32768, 0x7fffffff, -2147483647 - 1, 0x10ffff, 0x110000, 42};
static const long longs[pool_size] = {0, 1, -1, 1L << 40, -(1L << 62), 0x7fffffffffffffffL, 42, 7, 8, 9, 10, 11};
static const double doubles[pool_size] = {0.0, -0.0, 1.5, -2.25, 1e308, -1e-308, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
static const char *const texts[pool_size] = {"", "a", "text", "\xc3\xbc\xc3\xb1", "\xff\xfe", "x y", "%s%d", "\n", "12", "b", "c", "d"};
static PyObject *objects[pool_size];

// The units that consume one value of each kind.
static const char *const units[] = {"bBhHiIcC", "lkn", "fd", "szyU", "OS"};
static const char structure[] = "()[]{}:, \t";

// The format, or "" when it holds anything else or too many units.
static std::string format_of(const uint8_t *data, size_t size, const char *allowed)
{
    std::string format;
    int count = 0;
    for (size_t k = 0; k < size; k++) {
        char c = static_cast<char>(data[k]);
        if (strchr(allowed, c) && c)
            count++;
        else if (!c || !strchr(structure, c))
            return "";
        format += c;
    }
    return count <= pool_size ? format : "";
}

static PyObject *collect, *holder;

// The format with the pool behind it as a call's arguments, a global and a
// member.
template <typename T>
static void run_all(const char *f, const T (&pool)[pool_size])
{
    PyObject *result = nullptr;
    int rc = QK_Run_Known_Callable(collect, "O", &result, f, POOL(pool));
    Py_XDECREF(result);
    fuzz_check(rc, "QK_Run_Known_Callable");
    fuzz_check(QK_Set_Global("fz", "V", f, POOL(pool)), "QK_Set_Global");
    fuzz_check(QK_Set_Member(holder, "v", f, POOL(pool)), "QK_Set_Member");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!collect) {
        fuzz_start("def collect(*args):\n    return args\n"
                   "class Holder(object):\n    pass\n"
                   "holder = Holder()\n");
        collect = QK_Load_Attribute(nullptr, "collect");
        holder = QK_Load_Attribute(nullptr, "holder");
        const char *made[pool_size] = {"None", "0", "'t'", "b'b'", "()", "[]", "{}", "1.5", "object()",
                                       "holder", "collect", "2**80"};
        for (int k = 0; k < pool_size; k++)
            QK_Run_Codestr(QK_EXPRESSION, made[k], nullptr, "O", &objects[k]);
        if (!collect || !holder || PyErr_Occurred() || QK_Make_Dummy_Module("fz") != 0)
            abort();
    }
    if (size < 1 || size > 40)
        return 0;
    int kind = data[0] % 5;
    std::string format = format_of(data + 1, size - 1, units[kind]);
    if (format.empty())
        return 0;
    switch (kind) {
    case 0:
        run_all(format.c_str(), ints);
        break;
    case 1:
        run_all(format.c_str(), longs);
        break;
    case 2:
        run_all(format.c_str(), doubles);
        break;
    case 3:
        run_all(format.c_str(), texts);
        break;
    default:
        run_all(format.c_str(), objects);
        break;
    }
    return 0;
}

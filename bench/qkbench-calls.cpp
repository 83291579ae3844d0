// Calls, methods and globals: one library call against the raw interface
// doing the same per-call work, the bare call on a cached callable, and
// pybind11.
//
// "The same per-call work" is what the library does for its caller on every
// call: find the module in the module table, fetch the attribute, build the
// arguments from a format, call, parse the result into a host value, release
// what was made. The floor skips everything but the call itself.
#include <cstdlib>
#include <cstring>

#include "qkbench.h"

#if QKBENCH_PYBIND11
#include <pybind11/pybind11.h>
namespace py = pybind11;
#endif

namespace qkbench {
namespace {

constexpr const char joined[] = "sir robin";

// Set explicitly by the debug-off cases, as a host switching between calls
// would; volatile so that the store happens at every iteration.
void debug_off()
{
    *static_cast<volatile int *>(&QK_DEBUG) = 0;
}

// ---- a module function: two ints in, an int out ----------------------------

void function_qkembed(benchmark::State &state)
{
    RefcountGuard guard(state, add_func, "qkbench_calls.add");
    for (auto _ : state) {
        int sum = 0;
        if (QK_Run_Function(calls_module, "add", "i", &sum, "(ii)", 1, 2) != 0 || sum != 3) {
            fail_with_python_error(state, "QK_Run_Function add(1, 2)");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void function_qkembed_debug_off(benchmark::State &state)
{
    RefcountGuard guard(state, add_func, "qkbench_calls.add");
    for (auto _ : state) {
        debug_off();
        int sum = 0;
        if (QK_Run_Function(calls_module, "add", "i", &sum, "(ii)", 1, 2) != 0 || sum != 3) {
            fail_with_python_error(state, "QK_Run_Function add(1, 2)");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// The raw counterpart takes its arguments through a va_list as the library does.
__attribute__((noinline)) int raw_call_function(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                      const char *argfmt, ...)
{
    PyObject *module = PyDict_GetItemString(PyImport_GetModuleDict(), modname); // borrowed
    if (!module)
        return -1;
    PyObject *func = PyObject_GetAttrString(module, funcname);
    if (!func)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    PyObject *args = Py_VaBuildValue(argfmt, ap);
    va_end(ap);
    if (!args) {
        Py_DECREF(func);
        return -1;
    }
    PyObject *result = PyObject_Call(func, args, nullptr);
    Py_DECREF(func);
    Py_DECREF(args);
    if (!result)
        return -1;
    int ok = PyArg_Parse(result, resfmt, cresult);
    Py_DECREF(result);
    return ok ? 0 : -1;
}

void function_raw(benchmark::State &state)
{
    RefcountGuard guard(state, add_func, "qkbench_calls.add");
    for (auto _ : state) {
        int sum = 0;
        if (raw_call_function(calls_module, "add", "i", &sum, "(ii)", 1, 2) != 0 || sum != 3) {
            fail_with_python_error(state, "raw add(1, 2)");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// Host ints in, host int out, around one vector call of the cached function.
void function_floor(benchmark::State &state)
{
    RefcountGuard guard(state, add_func, "qkbench_calls.add");
    for (auto _ : state) {
        PyObject *argv[2] = {QKInt_FromLong(1), QKInt_FromLong(2)};
#if PY_VERSION_HEX >= 0x03090000
        PyObject *result = PyObject_Vectorcall(add_func, argv, 2, nullptr);
#elif PY_VERSION_HEX >= 0x03080000
        PyObject *result = _PyObject_Vectorcall(add_func, argv, 2, nullptr);
#else
        PyObject *result = PyObject_CallFunctionObjArgs(add_func, argv[0], argv[1], nullptr);
#endif
        Py_DECREF(argv[0]);
        Py_DECREF(argv[1]);
        long sum = result ? QKInt_AsLong(result) : -1;
        Py_XDECREF(result);
        if (sum != 3) {
            fail_with_python_error(state, "vector call add(1, 2)");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
}

#if QKBENCH_PYBIND11
void function_pybind11(benchmark::State &state)
{
    RefcountGuard guard(state, add_func, "qkbench_calls.add");
    try {
        for (auto _ : state) {
            int sum = py::module_::import(calls_module).attr("add")(1, 2).cast<int>();
            if (sum != 3) {
                fail(state, "pybind11 add(1, 2) gave " + std::to_string(sum));
                break;
            }
            benchmark::DoNotOptimize(sum);
        }
    } catch (const std::exception &e) {
        fail(state, std::string("pybind11 add(1, 2): ") + e.what());
    }
}
#endif

// ---- a method: two texts in, a text out ---------------------------------------
//
// The library hands the host a heap copy of the text, so the raw counterpart
// copies too; the floor reads the text in place and pybind11 copies it into a
// std::string (short enough to stay inside the string object).

bool is_joined(const char *text)
{
    return text && std::memcmp(text, joined, sizeof joined) == 0;
}

void method_qkembed(benchmark::State &state)
{
    RefcountGuard guard(state, greeter, "the Greeter");
    for (auto _ : state) {
        char *text = nullptr;
        if (QK_Run_Method(greeter, "join", "s", &text, "(ss)", "sir", "robin") != 0 || !is_joined(text)) {
            fail_with_python_error(state, "QK_Run_Method join('sir', 'robin')");
            std::free(text);
            break;
        }
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
}

void method_qkembed_debug_off(benchmark::State &state)
{
    RefcountGuard guard(state, greeter, "the Greeter");
    for (auto _ : state) {
        debug_off();
        char *text = nullptr;
        if (QK_Run_Method(greeter, "join", "s", &text, "(ss)", "sir", "robin") != 0 || !is_joined(text)) {
            fail_with_python_error(state, "QK_Run_Method join('sir', 'robin')");
            std::free(text);
            break;
        }
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
}

__attribute__((noinline)) int raw_call_method(PyObject *object, const char *method, char **text, const char *argfmt, ...)
{
    PyObject *bound = PyObject_GetAttrString(object, method);
    if (!bound)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    PyObject *args = Py_VaBuildValue(argfmt, ap);
    va_end(ap);
    if (!args) {
        Py_DECREF(bound);
        return -1;
    }
    PyObject *result = PyObject_Call(bound, args, nullptr);
    Py_DECREF(bound);
    Py_DECREF(args);
    if (!result)
        return -1;
    char *inside = nullptr;
    int ok = PyArg_Parse(result, "s", &inside);
    *text = ok ? strdup(inside) : nullptr;
    Py_DECREF(result);
    return ok && *text ? 0 : -1;
}

void method_raw(benchmark::State &state)
{
    RefcountGuard guard(state, greeter, "the Greeter");
    for (auto _ : state) {
        char *text = nullptr;
        if (raw_call_method(greeter, "join", &text, "(ss)", "sir", "robin") != 0 || !is_joined(text)) {
            fail_with_python_error(state, "raw join('sir', 'robin')");
            std::free(text);
            break;
        }
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
}

void method_floor(benchmark::State &state)
{
    RefcountGuard guard(state, greeter, "the Greeter");
    for (auto _ : state) {
        PyObject *first = QKText_FromString("sir");
        PyObject *second = QKText_FromString("robin");
#if PY_VERSION_HEX >= 0x03090000
        PyObject *argv[3] = {greeter, first, second};
        PyObject *result = PyObject_VectorcallMethod(join_name, argv, 3, nullptr);
#else
        PyObject *result = PyObject_CallMethodObjArgs(greeter, join_name, first, second, nullptr);
#endif
        Py_XDECREF(first);
        Py_XDECREF(second);
        const char *text = result ? QKText_AsString(result) : nullptr;
        bool ok = is_joined(text);
        benchmark::DoNotOptimize(text);
        Py_XDECREF(result);
        if (!ok) {
            fail_with_python_error(state, "vector call join('sir', 'robin')");
            break;
        }
    }
}

#if QKBENCH_PYBIND11
void method_pybind11(benchmark::State &state)
{
    RefcountGuard guard(state, greeter, "the Greeter");
    try {
        py::object object = py::reinterpret_borrow<py::object>(greeter);
        for (auto _ : state) {
            std::string text = object.attr("join")("sir", "robin").cast<std::string>();
            if (text != joined) {
                fail(state, "pybind11 join('sir', 'robin') gave " + text);
                break;
            }
            benchmark::DoNotOptimize(text.data());
        }
    } catch (const std::exception &e) {
        fail(state, std::string("pybind11 join('sir', 'robin'): ") + e.what());
    }
}
#endif

// ---- module globals --------------------------------------------------------------

constexpr int limit = 100;

PyObject *calls_module_object()
{
    return PyDict_GetItemString(PyImport_GetModuleDict(), calls_module); // borrowed
}

void get_global_qkembed(benchmark::State &state)
{
    RefcountGuard guard(state, calls_module_object(), "the module");
    for (auto _ : state) {
        int value = 0;
        if (QK_Get_Global(calls_module, "LIMIT", "i", &value) != 0 || value != limit) {
            fail_with_python_error(state, "QK_Get_Global LIMIT");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}

void get_global_raw(benchmark::State &state)
{
    RefcountGuard guard(state, calls_module_object(), "the module");
    for (auto _ : state) {
        int value = 0;
        PyObject *module = PyDict_GetItemString(PyImport_GetModuleDict(), calls_module);
        PyObject *object = module ? PyObject_GetAttrString(module, "LIMIT") : nullptr;
        int ok = object && PyArg_Parse(object, "i", &value);
        Py_XDECREF(object);
        if (!ok || value != limit) {
            fail_with_python_error(state, "raw get LIMIT");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}

void set_global_qkembed(benchmark::State &state)
{
    RefcountGuard guard(state, calls_module_object(), "the module");
    for (auto _ : state) {
        if (QK_Set_Global(calls_module, "LIMIT", "i", limit) != 0) {
            fail_with_python_error(state, "QK_Set_Global LIMIT");
            break;
        }
    }
}

void set_global_raw(benchmark::State &state)
{
    RefcountGuard guard(state, calls_module_object(), "the module");
    for (auto _ : state) {
        PyObject *module = PyDict_GetItemString(PyImport_GetModuleDict(), calls_module);
        PyObject *value = module ? Py_BuildValue("i", limit) : nullptr;
        int rc = value ? PyObject_SetAttrString(module, "LIMIT", value) : -1;
        Py_XDECREF(value);
        if (rc != 0) {
            fail_with_python_error(state, "raw set LIMIT");
            break;
        }
    }
}

#if QKBENCH_PYBIND11
void get_global_pybind11(benchmark::State &state)
{
    RefcountGuard guard(state, calls_module_object(), "the module");
    try {
        for (auto _ : state) {
            int value = py::module_::import(calls_module).attr("LIMIT").cast<int>();
            if (value != limit) {
                fail(state, "pybind11 LIMIT gave " + std::to_string(value));
                break;
            }
            benchmark::DoNotOptimize(value);
        }
    } catch (const std::exception &e) {
        fail(state, std::string("pybind11 get LIMIT: ") + e.what());
    }
}

void set_global_pybind11(benchmark::State &state)
{
    RefcountGuard guard(state, calls_module_object(), "the module");
    try {
        for (auto _ : state)
            py::module_::import(calls_module).attr("LIMIT") = limit;
    } catch (const std::exception &e) {
        fail(state, std::string("pybind11 set LIMIT: ") + e.what());
    }
}
#endif

} // namespace

void register_call_cases()
{
    // The pybind11 counterpart, where there is one.
    auto pb = [](const char *name) { return QKBENCH_PYBIND11 ? name : ""; };

    add_case("function/qkembed", function_qkembed, "function/raw", pb("function/pybind11"));
    add_case("function/raw", function_raw, "function/raw", pb("function/pybind11"));
    add_case("function/floor", function_floor, "function/raw", pb("function/pybind11"));
#if QKBENCH_PYBIND11
    add_case("function/pybind11", function_pybind11, "function/raw", pb("function/pybind11"));
#endif
    add_case("function/qkembed_debug_off", function_qkembed_debug_off, "function/raw", pb("function/pybind11"));

    add_case("method/qkembed", method_qkembed, "method/raw", pb("method/pybind11"));
    add_case("method/raw", method_raw, "method/raw", pb("method/pybind11"));
    add_case("method/floor", method_floor, "method/raw", pb("method/pybind11"));
#if QKBENCH_PYBIND11
    add_case("method/pybind11", method_pybind11, "method/raw", pb("method/pybind11"));
#endif
    add_case("method/qkembed_debug_off", method_qkembed_debug_off, "method/raw", pb("method/pybind11"));

    add_case("get_global/qkembed", get_global_qkembed, "get_global/raw", pb("get_global/pybind11"));
    add_case("get_global/raw", get_global_raw, "get_global/raw", pb("get_global/pybind11"));
#if QKBENCH_PYBIND11
    add_case("get_global/pybind11", get_global_pybind11, "get_global/raw", pb("get_global/pybind11"));
#endif
    add_case("set_global/qkembed", set_global_qkembed, "set_global/raw", pb("set_global/pybind11"));
    add_case("set_global/raw", set_global_raw, "set_global/raw", pb("set_global/pybind11"));
#if QKBENCH_PYBIND11
    add_case("set_global/pybind11", set_global_pybind11, "set_global/raw", pb("set_global/pybind11"));
#endif
}

} // namespace qkbench

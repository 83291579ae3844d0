// Validation with the example rules: parsed from their text at every order
// (QK_Run_Codestr) against compiled once and run as a code object
// (QK_Run_Bytecode), each next to the raw interface doing the same; then the
// whole per-order step of the validation programs, and how its cost and the
// resident memory grow with the number of orders.
#include "qkbench.h"

#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qkbench {

namespace {

PyObject *table_module(const char *modname)
{
    return PyDict_GetItemString(PyImport_GetModuleDict(), modname); // borrowed
}

// Reads a text global as the library hands it out: a heap copy.
int raw_get_text(PyObject *module, const char *name, char **text)
{
    PyObject *value = PyObject_GetAttrString(module, name);
    if (!value)
        return -1;
    char *inside = nullptr;
    int ok = PyArg_Parse(value, "s", &inside);
    *text = ok ? strdup(inside) : nullptr;
    Py_DECREF(value);
    return ok && *text ? 0 : -1;
}

int raw_set(const char *modname, const char *name, const char *fmt, ...)
{
    PyObject *module = table_module(modname);
    if (!module)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    PyObject *value = Py_VaBuildValue(fmt, ap);
    va_end(ap);
    if (!value)
        return -1;
    int rc = PyObject_SetAttrString(module, name, value);
    Py_DECREF(value);
    return rc;
}

// The rules alone, in a namespace module whose order is already bound.
int raw_run_rules(const char *modname, bool compiled)
{
    PyObject *module = table_module(modname);
    PyObject *dict = module ? PyModule_GetDict(module) : nullptr;
    if (!dict)
        return -1;
    PyObject *result = compiled ? QKEval_Code(rules_code, dict, dict)
                                : PyRun_String(rules_text.c_str(), Py_file_input, dict, dict);
    if (!result)
        return -1;
    Py_DECREF(result);
    return 0;
}

int library_run_rules(const char *modname, bool compiled)
{
    if (compiled)
        return QK_Run_Bytecode(rules_code, modname, "", nullptr);
    return QK_Run_Codestr(QK_STATEMENT, rules_text.c_str(), modname, "", nullptr);
}

void take_findings(char *errors, char *warnings, Findings *out)
{
    if (out) {
        out->errors = errors;
        out->warnings = warnings;
    }
    std::free(errors);
    std::free(warnings);
}

} // namespace

int validate_with_library(const Order &order, bool compiled, Findings *out)
{
    QK_Set_Global("orders", "PRODUCT", "i", order.product);
    QK_Set_Global("orders", "QUANTITY", "i", order.quantity);
    QK_Set_Global("orders", "BUYER", "s", order.buyer);
    if (library_run_rules("orders", compiled) != 0)
        return -1;
    char *errors = nullptr, *warnings = nullptr;
    if (QK_Get_Global("orders", "ERRORS", "s", &errors) != 0)
        return -1;
    if (QK_Get_Global("orders", "WARNINGS", "s", &warnings) != 0) {
        std::free(errors);
        return -1;
    }
    take_findings(errors, warnings, out);
    return 0;
}

int validate_raw(const Order &order, bool compiled, Findings *out)
{
    raw_set("orders", "PRODUCT", "i", order.product);
    raw_set("orders", "QUANTITY", "i", order.quantity);
    raw_set("orders", "BUYER", "s", order.buyer);
    if (raw_run_rules("orders", compiled) != 0)
        return -1;
    char *errors = nullptr, *warnings = nullptr;
    PyObject *module = table_module("orders");
    if (!module || raw_get_text(module, "ERRORS", &errors) != 0)
        return -1;
    module = table_module("orders");
    if (!module || raw_get_text(module, "WARNINGS", &warnings) != 0) {
        std::free(errors);
        return -1;
    }
    take_findings(errors, warnings, out);
    return 0;
}

namespace {

void debug_off()
{
    *static_cast<volatile int *>(&QK_DEBUG) = 0;
}

// ---- the rules alone, one order per operation -----------------------------------
//
// Each operation runs the rules in the next of the six namespace modules that
// hold one order each, so that no binding is timed.

int next_order()
{
    static int k = 0;
    k = k + 1 == numorders ? 0 : k + 1;
    return k;
}

bool rules_text_qkembed()
{
    return library_run_rules(bound_namespaces[next_order()], false) == 0;
}

bool rules_text_qkembed_debug_off()
{
    debug_off();
    return rules_text_qkembed();
}

bool rules_text_raw()
{
    return raw_run_rules(bound_namespaces[next_order()], false) == 0;
}

bool rules_code_qkembed()
{
    return library_run_rules(bound_namespaces[next_order()], true) == 0;
}

bool rules_code_qkembed_debug_off()
{
    debug_off();
    return rules_code_qkembed();
}

bool rules_code_raw()
{
    return raw_run_rules(bound_namespaces[next_order()], true) == 0;
}

// ---- the per-order step of the validation programs ---------------------------

bool order_text_qkembed()
{
    return validate_with_library(orders[next_order()], false, nullptr) == 0;
}

bool order_text_raw()
{
    return validate_raw(orders[next_order()], false, nullptr) == 0;
}

bool order_code_qkembed()
{
    return validate_with_library(orders[next_order()], true, nullptr) == 0;
}

bool order_code_raw()
{
    return validate_raw(orders[next_order()], true, nullptr) == 0;
}

// ---- growth: a whole generated table per iteration ----------------------------

// Hands memory that the C library holds free back to the system, so that the
// resident size measures what is in use, not what an earlier case left free.
void trim_heap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

template <bool compiled>
void table_case(benchmark::State &state, int n)
{
    trim_heap();
    long rss_empty = resident_kib();
    long rss_before, rss_after, failed_orders = 0;
    {
        OrderTable table = generate_orders(n);
        RefcountGuard guard(state, rules_code, compiled ? "table_code" : "table_text");
        rss_before = resident_kib();
        for (auto _ : state) {
            for (const Order &order : table.orders) {
                if (validate_with_library(order, compiled, nullptr) != 0) {
                    // The validation programs report such an order and go on.
                    PyErr_Clear();
                    failed_orders++;
                }
            }
        }
        rss_after = resident_kib();
    }
    trim_heap();
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["orders"] = n;
    state.counters["per_order"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Resident KiB without the table, with it before the first pass, after
    // the last pass; and how many orders the passes validated.
    state.counters["rss_empty_KiB"] = static_cast<double>(rss_empty);
    state.counters["rss_before_KiB"] = static_cast<double>(rss_before);
    state.counters["rss_after_KiB"] = static_cast<double>(rss_after);
    state.counters["validated"] = static_cast<double>(state.iterations()) * n;
    state.counters["failed_orders"] = static_cast<double>(failed_orders);
}

} // namespace

void register_rules_cases()
{
    using benchmark::kMicrosecond;
    using benchmark::kMillisecond;
    PyObject *code = rules_code;

    add_case("rules_text/qkembed", rules_text_qkembed, code, "rules_text/raw", "", kMicrosecond);
    add_case("rules_text/qkembed_debug_off", rules_text_qkembed_debug_off, code, "rules_text/raw", "", kMicrosecond);
    add_case("rules_text/raw", rules_text_raw, code, "rules_text/raw", "", kMicrosecond);
    add_case("rules_code/qkembed", rules_code_qkembed, code, "rules_code/raw", "", kMicrosecond);
    add_case("rules_code/qkembed_debug_off", rules_code_qkembed_debug_off, code, "rules_code/raw", "", kMicrosecond);
    add_case("rules_code/raw", rules_code_raw, code, "rules_code/raw", "", kMicrosecond);
    add_pair("rules_text/qkembed", rules_text_qkembed, 1, "rules_code/qkembed", rules_code_qkembed, 48, code);
    add_pair("rules_text/qkembed", rules_text_qkembed, 1, "rules_text/raw", rules_text_raw, 1, code);
    add_pair("rules_code/qkembed", rules_code_qkembed, 12, "rules_code/raw", rules_code_raw, 12, code);
    add_pair("rules_code/qkembed_debug_off", rules_code_qkembed_debug_off, 12, "rules_code/raw", rules_code_raw, 12,
             code);

    add_case("order_text/qkembed", order_text_qkembed, code, "order_text/raw", "", kMicrosecond);
    add_case("order_text/raw", order_text_raw, code, "order_text/raw", "", kMicrosecond);
    add_case("order_code/qkembed", order_code_qkembed, code, "order_code/raw", "", kMicrosecond);
    add_case("order_code/raw", order_code_raw, code, "order_code/raw", "", kMicrosecond);
    add_pair("order_text/qkembed", order_text_qkembed, 1, "order_code/qkembed", order_code_qkembed, 24, code);
    add_pair("order_text/qkembed", order_text_qkembed, 1, "order_text/raw", order_text_raw, 1, code);
    add_pair("order_code/qkembed", order_code_qkembed, 6, "order_code/raw", order_code_raw, 6, code);

    // Whole tables: the six orders, then generated ones. (The text variant at
    // 10^5 orders takes seconds a pass, longer than the minimum time, so it
    // runs one pass per repetition by itself.)
    for (int n : {6, 1000, 100000}) {
        for (bool compiled : {true, false}) {
            std::string name = (compiled ? "table_code/" : "table_text/") + std::to_string(n);
            void (*fn)(benchmark::State &, int) = compiled ? table_case<true> : table_case<false>;
            benchmark::RegisterBenchmark(name.c_str(), [fn, n, name](benchmark::State &state) {
                fn(state, n);
                note_iterations(name, state);
            })->Unit(kMillisecond);
        }
    }
}

} // namespace qkbench

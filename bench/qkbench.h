// What the benchmark sources share: the Python objects every contender uses,
// the order tables, the rules, and the way a case reports a fault.
#ifndef QKBENCH_H
#define QKBENCH_H

// The interpreter's headers come before any standard header.
#include "qkembed.h"

// The six orders the validation programs check: Order, orders, numorders.
#include "ordersfile.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#if PY_MAJOR_VERSION >= 3 && defined(QKBENCH_HAVE_PYBIND11)
#define QKBENCH_PYBIND11 1
#else
#define QKBENCH_PYBIND11 0
#endif

namespace qkbench {

// The module that holds the benchmarked callables (python/qkbench_calls.py).
constexpr const char *calls_module = "qkbench_calls";

// Made once by main before any case runs; each a reference the benchmark owns.
extern PyObject *add_func; // qkbench_calls.add
extern PyObject *greeter;  // a qkbench_calls.Greeter()
extern PyObject *join_name; // the interned text "join"
extern PyObject *adder;     // a qkbench_calls.Adder()
extern PyObject *add_name;  // the interned text "add"
extern PyObject *rules_code; // the rules, compiled once by QK_Compile_Codestr

extern std::string rules_path;
extern std::string rules_text;

// Dummy modules "orders0".."orders5", order k bound in the k-th; for the cases
// that time the rules alone.
extern const char *const bound_namespaces[numorders];

// A generated table of n orders (n >= 6 starts with the six above); the texts
// live as long as the table.
struct OrderTable {
    std::vector<std::string> buyers;
    std::vector<Order> orders;
};
OrderTable generate_orders(int n);

// What one order's validation gives back.
struct Findings {
    std::string errors;
    std::string warnings;
};

// One order through the library, as the source and compiled validation
// programs do it: bind the three inputs in "orders", run the rules from their
// text or from the code object, read the two results back. 0 or -1.
int validate_with_library(const Order &order, bool compiled, Findings *out);
// The same steps on the raw interface.
int validate_raw(const Order &order, bool compiled, Findings *out);

// Marks the case failed: a wrong result, an error or a leaked reference. The
// program's exit status reports it after all cases have run.
void fail(benchmark::State &state, const std::string &what);
// Passes on the pending Python error, if any, as the failure text.
void fail_with_python_error(benchmark::State &state, const char *step);
bool any_failure();

// Resident set size of this process, in KiB.
long resident_kib();

// Checks that an object's reference count is back where it was when the case
// started; a leak or an extra release in the measured code fails the case.
class RefcountGuard {
  public:
    RefcountGuard(benchmark::State &state, PyObject *object, const char *name)
        : state_(state), object_(object), name_(name), before_(Py_REFCNT(object))
    {
    }
    ~RefcountGuard();
    RefcountGuard(const RefcountGuard &) = delete;
    RefcountGuard &operator=(const RefcountGuard &) = delete;

  private:
    benchmark::State &state_;
    PyObject *object_;
    const char *name_;
    Py_ssize_t before_;
};

// One operation of a contender: one call, one run of the rules, one order.
// false for a wrong result or a failure (the Python error, if any, pending).
using Op = bool (*)();

// Registers a case that times `op` alone. Its ratios are taken against the
// cases named `raw` and `pybind11` (empty: none); the names go into the case's
// label, where bench/run reads them. `watched` must have the same reference
// count after the case as before it.
void add_case(const char *name, Op op, PyObject *watched, const char *raw, const char *pybind11,
              benchmark::TimeUnit unit = benchmark::kNanosecond);

// Registers a case that alternates batches of `a` (`a_count` operations) and
// of `b`, in the order a-b, then b-a, and reports the median over all batch
// pairs of a's time per operation divided by b's. Slow spells of a shared
// machine then weigh on both sides of each ratio alike.
void add_pair(const char *a_name, Op a, int a_count, const char *b_name, Op b, int b_count, PyObject *watched);

// Adds the iterations of one run to the case's total (see bench/profile).
void note_iterations(const std::string &name, benchmark::State &state);

void register_call_cases();
void register_rules_cases();

} // namespace qkbench

#endif

// qkbench: what a call through qkembed costs next to the same work done on the
// raw interface, the bare call on a cached callable, and pybind11.
//
// main starts the interpreter through the library, makes the Python objects
// every case uses, checks that all contenders compute the same results, and
// then hands over to Google Benchmark. The exit status is 1 when any case
// reported a wrong result, an error or a reference leak.
#include "qkbench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#if QKBENCH_PYBIND11
#include <pybind11/pybind11.h>
#endif

#ifndef QKBENCH_PYTHON_DIR
#error "QKBENCH_PYTHON_DIR must name the folder of the benchmark's Python modules"
#endif
#ifndef QKBENCH_EXAMPLES_DIR
#error "QKBENCH_EXAMPLES_DIR must name the folder of the example rules"
#endif

namespace qkbench {

// These globals stay null until set_up_python fills them. The register functions hand add_case and
// add_pair the pointer values, so they must run after that set-up; a case registered earlier would
// keep a null object for its reference count check.
PyObject *add_func = nullptr;
PyObject *greeter = nullptr;
PyObject *join_name = nullptr;
PyObject *adder = nullptr;
PyObject *add_name = nullptr;
PyObject *rules_code = nullptr;
// Both are filled by load_rules. The text is kept beside rules_code because the cases that parse
// the rules at every order read it from here.
std::string rules_path;
std::string rules_text;

// Entry k names the module that holds orders[k]; set_up_python binds them in that order. The list
// has to grow with numorders, since entries without an initializer would be null pointers.
const char *const bound_namespaces[numorders] = {"orders0", "orders1", "orders2", "orders3", "orders4", "orders5"};

// Set by fail and not reset, so one bad run of one case decides the exit status whatever the later
// runs do.
static bool failed = false;

// Records the failure for the exit status and ends the case in the report. A second failure in the
// same run, such as a changed reference count after a wrong result, still reaches stderr but
// leaves the first message in the report.
void fail(benchmark::State &state, const std::string &what)
{
    failed = true;
    if (!state.error_occurred())
        state.SkipWithError(what.c_str());
    std::fprintf(stderr, "qkbench: FAILED: %s\n", what.c_str());
}

// Serves both kinds of failure an operation can have: with a Python exception pending the message
// becomes "step: type: info", while a merely wrong result leaves just the step.
void fail_with_python_error(benchmark::State &state, const char *step)
{
    std::string what = step;
    if (PyErr_Occurred()) {
        QK_Fetch_Error_Text();
        what += ": ";
        what += QK_last_error_type;
        what += ": ";
        what += QK_last_error_info;
    }
    fail(state, what);
}

bool any_failure()
{
    return failed;
}

// Takes the second field of statm, which counts resident pages, and scales it by the page size in
// KiB: with 4096-byte pages, 2500 pages give 2500 * 4 = 10000. Returns -1 when the file cannot be
// opened or parsed.
long resident_kib()
{
    long pages = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    int got = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    if (got != 2)
        return -1;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Any difference counts, a reference lost as well as one leaked. The comparison happens when the
// guard's scope closes, so whatever an operation holds on the object must be released by then.
RefcountGuard::~RefcountGuard()
{
    Py_ssize_t after = Py_REFCNT(object_);
    if (after != before_) {
        std::ostringstream what;
        what << name_ << ": the reference count of the object it uses went from " << before_ << " to " << after;
        fail(state_, what.str());
    }
}

// Iterations run per case, over all its runs (estimates and repetitions
// included): bench/profile divides the instructions counted in a case by this.
static std::map<std::string, long long> iterations_run;

void note_iterations(const std::string &name, benchmark::State &state)
{
    // For a pair case one iteration is a whole batch of each side, not a single operation, so the
    // logged count has to be read together with the batch sizes given to add_pair.
    iterations_run[name] += static_cast<long long>(state.iterations());
}

// Does nothing unless the environment names a file. Each line is a case name, a space and its
// total.
static void write_iteration_log()
{
    const char *path = std::getenv("QKBENCH_ITERATION_LOG");
    if (!path || !*path)
        return;
    FILE *log = std::fopen(path, "w");
    if (!log) {
        std::fprintf(stderr, "qkbench: cannot write %s\n", path);
        return;
    }
    for (const auto &entry : iterations_run)
        std::fprintf(log, "%s %lld\n", entry.first.c_str(), entry.second);
    std::fclose(log);
}

void add_case(const char *name, Op op, PyObject *object, const char *raw, const char *pybind11,
              benchmark::TimeUnit unit)
{
    // "raw=CASE pybind11=CASE": bench/run takes the ratios against these.
    std::string label;
    if (raw && *raw)
        label += std::string("raw=") + raw;
    if (pybind11 && *pybind11) {
        if (!label.empty())
            label += ' ';
        label += std::string("pybind11=") + pybind11;
    }
    std::string case_name = name;
    // The lambda runs long after add_case has returned, and several times over, so it captures
    // everything by value.
    benchmark::RegisterBenchmark(name, [op, object, label, case_name](benchmark::State &state) {
        {
            // The inner scope ends before the label is set, so a reference count failure reported
            // by the guard also keeps the label off the result.
            RefcountGuard guard(state, object, case_name.c_str());
            try {
                for (auto _ : state) {
                    if (!op()) {
                        fail_with_python_error(state, case_name.c_str());
                        break;
                    }
                }
            } catch (const std::exception &e) {
                // Reached when an operation reports its error by throwing, as the pybind11 ones
                // do; uncaught, it would end the whole program.
                fail(state, case_name + ": " + e.what());
            }
        }
        note_iterations(case_name, state);
        if (!label.empty() && !state.error_occurred())
            state.SetLabel(label);
    })->Unit(unit);
}

// Seconds that `count` operations take, or -1 when one fails.
static double time_batch(Op op, int count)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++)
        if (!op())
            return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void add_pair(const char *a_name, Op a, int a_count, const char *b_name, Op b, int b_count, PyObject *object)
{
    // "pair/A~B"; the label "a=A b=B" names both sides for bench/run.
    std::string case_name = std::string("pair/") + a_name + "~" + b_name;
    std::string label = std::string("a=") + a_name + " b=" + b_name;
    benchmark::RegisterBenchmark(case_name.c_str(), [=](benchmark::State &state) {
        // One entry per iteration, each from two batches timed back to back, so that a slow spell
        // of the machine tends to hit both sides of a ratio.
        std::vector<double> ratios;
        {
            RefcountGuard guard(state, object, case_name.c_str());
            bool a_first = true;
            try {
                for (auto _ : state) {
                    double ta, tb;
                    if (a_first) {
                        ta = time_batch(a, a_count);
                        // When the first batch fails the second is not run, so the Python error of
                        // the failure is still the pending one when it is reported below.
                        tb = ta < 0 ? -1 : time_batch(b, b_count);
                    } else {
                        tb = time_batch(b, b_count);
                        ta = tb < 0 ? -1 : time_batch(a, a_count);
                    }
                    // Swapping the order each time keeps the effect of running first or second
                    // from settling on one side.
                    a_first = !a_first;
                    // A tb of zero, from a batch shorter than a clock tick, is stopped here as
                    // well because it is the divisor below.
                    if (ta < 0 || tb <= 0) {
                        fail_with_python_error(state, case_name.c_str());
                        break;
                    }
                    // Times per operation are compared, so the batch sizes may differ: 64
                    // operations of a in 64 us against 128 of b in 64 us is 1 / 0.5, a ratio of 2.
                    ratios.push_back((ta / a_count) / (tb / b_count));
                }
            } catch (const std::exception &e) {
                fail(state, case_name + ": " + e.what());
            }
        }
        note_iterations(case_name, state);
        if (state.error_occurred() || ratios.empty())
            return;
        std::sort(ratios.begin(), ratios.end());
        size_t n = ratios.size();
        // The median, so that a few disturbed batches do not move the figure; with an even count
        // it is the mean of the two middle ratios.
        state.counters["ratio"] = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        state.counters["batch_pairs"] = static_cast<double>(n);
        state.SetLabel(label);
    })->Unit(benchmark::kMicrosecond);
}

// Builds n orders, the fixed ones first and then a repeatable series, so every run sees the same
// table. For i = 13 the buyer is "6Spam13", the product 444 and the quantity 0.
OrderTable generate_orders(int n)
{
    static const char *const first[] = {"AMorell", "BKent", "CHollingsby", "DPenhallo", "EQuimbly",
                                        "FArden",  "gLowe", "HStrand",     "Io",        "JMarsh"};
    static const int products[] = {111, 222, 333, 444, 555, 111, 444};
    OrderTable table;
    table.buyers.reserve(n);
    table.orders.reserve(n);
    for (int i = 0; i < n; i++) {
        if (i < numorders) {
            table.buyers.emplace_back(orders[i].buyer);
        } else {
            // Every tenth buyer begins with a digit, like "4Spam".
            std::string buyer = i % 10 == 3 ? std::to_string(i % 7) + "Spam" : first[i % 10];
            buyer += std::to_string(i);
            table.buyers.push_back(buyer);
        }
    }
    for (int i = 0; i < n; i++) {
        Order order = i < numorders ? orders[i] : Order{products[i % 7], i % 13, nullptr};
        // The order points into the string owned by table.buyers, so the buyers must be complete
        // before this loop and stay unchanged while the orders are used.
        order.buyer = table.buyers[i].c_str();
        table.orders.push_back(order);
    }
    return table;
}

// ---- set-up --------------------------------------------------------------

[[noreturn]] static void die(const char *what)
{
    // Callers rely on this not returning: they use the pointer they have just tested without
    // another check.
    std::fprintf(stderr, "qkbench: %s\n", what);
    if (PyErr_Occurred())
        PyErr_Print();
    std::exit(1);
}

// An unreadable file and an empty one both give an empty string; load_rules refuses either.
static std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// 2.7 declares the names of sys attributes as char *.
static char sys_path_name[] = "path";
static char sys_no_bytecode_name[] = "dont_write_bytecode";

static void add_to_path(const char *folder)
{
    // Inserting at the front means the folder added last is searched first. The list takes its own
    // reference to the text, so ours is released afterwards.
    PyObject *sys_path = PySys_GetObject(sys_path_name); // borrowed
    PyObject *dir = QKText_FromString(folder);
    if (!sys_path || !dir || PyList_Insert(sys_path, 0, dir) < 0)
        die("cannot extend sys.path");
    Py_DECREF(dir);
}

// The example rules when the tree has them, else the equivalent copy here.
static void load_rules()
{
    const char *chosen = std::getenv("QKBENCH_RULES");
    if (chosen && *chosen) {
        rules_path = chosen;
    } else {
        rules_path = std::string(QKBENCH_EXAMPLES_DIR) + "/validate1.py";
        if (access(rules_path.c_str(), R_OK) != 0)
            rules_path = std::string(QKBENCH_PYTHON_DIR) + "/validate1.py";
    }
    rules_text = read_file(rules_path);
    if (rules_text.empty())
        die(("cannot read the rules " + rules_path).c_str());
    // The modules the rules import lie beside them (examples/inventory.py).
    std::string folder = rules_path.substr(0, rules_path.find_last_of('/') + 1);
    // The folder keeps its slash: "a/rules.py" gives "a/". A bare "rules.py" has no slash, npos +
    // 1 wraps to 0 and the folder is empty, hence ".".
    add_to_path(folder.empty() ? "." : folder.c_str());
    rules_code = QK_Compile_Codestr(QK_STATEMENT, rules_text.c_str());
    if (!rules_code)
        die("the rules do not compile");
}

static void set_up_python()
{
    QK_Init(nullptr);

    // The benchmark's modules come from the source tree; leave no bytecode there.
    add_to_path(QKBENCH_PYTHON_DIR);
    PySys_SetObject(sys_no_bytecode_name, Py_True);

    // The raw counterparts look this module up in the module table and do not import it
    // themselves, so it has to be loaded before any of them runs.
    if (!QK_Load_Module(calls_module))
        die("cannot import qkbench_calls");
    add_func = QK_Load_Attribute(calls_module, "add");
    if (!add_func)
        die("qkbench_calls has no add");
    if (QK_Run_Function(calls_module, "Greeter", "O", &greeter, "()") != 0)
        die("cannot make a Greeter");
    if (QK_Run_Function(calls_module, "Adder", "O", &adder, "()") != 0)
        die("cannot make an Adder");
#if QK_PY3
    // Made once here, so the floor operations do not pay for building the method name at each
    // call.
    join_name = PyUnicode_InternFromString("join");
    add_name = PyUnicode_InternFromString("add");
#else
    join_name = PyString_InternFromString("join");
    add_name = PyString_InternFromString("add");
#endif
    if (!join_name || !add_name)
        die("cannot intern a name");

    // Shared by both validate functions, which rebind its order at every call; the numbered
    // modules below keep theirs.
    if (QK_Make_Dummy_Module("orders") != 0)
        die("cannot make the namespace module orders");
    for (int k = 0; k < numorders; k++) {
        const char *ns = bound_namespaces[k];
        if (QK_Make_Dummy_Module(ns) != 0 || QK_Set_Global(ns, "PRODUCT", "i", orders[k].product) != 0 ||
            QK_Set_Global(ns, "QUANTITY", "i", orders[k].quantity) != 0 ||
            QK_Set_Global(ns, "BUYER", "s", orders[k].buyer) != 0)
            die("cannot bind an order in its namespace module");
    }
    load_rules();
}

// Every way of validating gives the same findings for every order of a
// generated table; a case that measured something else would compare nothing.
// Rules may keep state across orders (the example rules take the items of
// each good order off a shelf), so one pass first brings that state to where
// it stays.
static void check_contenders_agree()
{
    OrderTable table = generate_orders(200);
    // A failed order leaves an exception pending, which must be cleared before the interpreter is
    // called again.
    for (const Order &order : table.orders)
        if (validate_raw(order, false, nullptr) != 0)
            PyErr_Clear();
    for (const Order &order : table.orders) {
        Findings want;
        // Running the text through the raw interface is the reference for the three other ways.
        int want_rc = validate_raw(order, false, &want);
        if (want_rc != 0)
            PyErr_Clear(); // the other ways must fail on this order too
        const struct {
            const char *how;
            bool library, compiled;
        } ways[] = {{"raw from the code object", false, true},
                    {"library from the text", true, false},
                    {"library from the code object", true, true}};
        for (const auto &way : ways) {
            Findings got;
            int rc = way.library ? validate_with_library(order, way.compiled, &got)
                                 : validate_raw(order, way.compiled, &got);
            if (rc != 0)
                PyErr_Clear();
            // A failed validation leaves its Findings untouched, so when both ways fail their
            // empty texts compare equal and the return codes decide.
            if (rc != want_rc || got.errors != want.errors || got.warnings != want.warnings) {
                std::fprintf(stderr,
                             "qkbench: order (%d, %d, '%s'), %s: %d, errors '%s', warnings '%s'; "
                             "raw from the text: %d, errors '%s', warnings '%s'\n",
                             order.product, order.quantity, order.buyer, way.how, rc, got.errors.c_str(),
                             got.warnings.c_str(), want_rc, want.errors.c_str(), want.warnings.c_str());
                die("the contenders disagree");
            }
        }
    }
}

static void describe_run()
{
    benchmark::AddCustomContext("python", Py_GetVersion());
    benchmark::AddCustomContext("rules", rules_path);
#if QKBENCH_PYBIND11
    benchmark::AddCustomContext("pybind11", std::to_string(PYBIND11_VERSION_MAJOR) + "." +
                                                std::to_string(PYBIND11_VERSION_MINOR) + "." +
                                                std::to_string(PYBIND11_VERSION_PATCH));
#else
    benchmark::AddCustomContext("pybind11", "absent: its cases are not built");
    std::fprintf(stderr, "qkbench: built without pybind11 (Debian: pybind11-dev, Python 3 only); "
                         "its cases are skipped\n");
#endif
}

} // namespace qkbench

int main(int argc, char **argv)
{
    using namespace qkbench;
    // Initialize removes the flags it knows from argv; anything left over is refused before the
    // interpreter is started.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    set_up_python();
    // Needs the compiled rules and the orders module from the set-up, and runs ahead of the cases
    // so that no timing is printed for contenders that differ.
    check_contenders_agree();
    describe_run();
    register_call_cases();
    register_rules_cases();

    long rss_before = resident_kib();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    long rss_after = resident_kib();
    std::fprintf(stderr, "qkbench: resident memory %ld KiB before the cases, %ld KiB after\n", rss_before,
                 rss_after);
    // Written before the failure check, so the counts are there even when the run ends with status
    // 1.
    write_iteration_log();

    if (any_failure()) {
        std::fprintf(stderr, "qkbench: some cases FAILED (see above)\n");
        return 1;
    }
    return 0;
}

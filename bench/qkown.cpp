// qkown: what interpreters of a thread's own buy. The example rules
// (validate2's function, examples/validate2.py, with its inventory module)
// over a table of generated orders split across N = 1, 2, 4, 8 host threads,
// each thread with an interpreter of its own, against the same threads
// sharing one interpreter; and the cost of making and ending one interpreter.
// Every result is checked (exit status 1 on a wrong one); times are reported,
// never judged: read the figures in bench/README.md.
//
//   qkown [--orders N] [--repetitions R] [--max-threads T]
#include "qkembed.h"
#include "qktiming.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#ifndef QKOWN_EXAMPLES_DIR
#define QKOWN_EXAMPLES_DIR "examples"
#endif

namespace {

using qktiming::Clock;
using qktiming::median;
using qktiming::seconds_since;

std::atomic<long> wrong(0);

// Validates orders [begin, end) of the generated table as a host would: the
// (warnings, errors) pair received with "O", checked and released under the
// lock of the thread's interpreter.
void validate(long begin, long end)
{
    static const char *const buyers[] = {"Arthur", "Brian", "9 Lives Ltd", "Sir Robin"};
    static const int products[] = {111, 222, 333, 444};
    for (long k = begin; k < end; k++) {
        PyObject *pair = nullptr;
        if (QK_Run_Function("validate2", "validate", "O", &pair, "(iis)", products[k % 4],
                            static_cast<int>(k % 9) - 1, buyers[(k / 4) % 4]) != 0) {
            wrong++;
            QK_Print_Error();
            continue;
        }
        QK_Lock();
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
            wrong++;
        Py_DECREF(pair);
        QK_Unlock();
    }
}

// Orders per second for `threads` threads splitting `n` orders, median of
// `repetitions` runs; each thread with its own interpreter when `own` (made
// before the clock starts, ended after it stops).
double throughput(int threads, long n, int repetitions, bool own)
{
    std::vector<double> runs;
    for (int r = 0; r < repetitions; r++) {
        std::atomic<int> ready(0);
        std::atomic<bool> go(false);
        Clock::time_point start;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; t++) {
            workers.emplace_back([&, t] {
                if (own && QK_Own_Interpreter() != 0)
                    wrong++;
                validate(0, 20); // the imports, outside the timing
                ready++;
                while (!go.load())
                    std::this_thread::yield();
                validate(n * t / threads, n * (t + 1) / threads);
                ready--;
                while (go.load())
                    std::this_thread::yield();
                if (own)
                    QK_End_Own_Interpreter();
            });
        }
        while (ready.load() < threads)
            std::this_thread::yield();
        start = Clock::now();
        go = true;
        while (ready.load() > 0)
            std::this_thread::yield();
        runs.push_back(n / seconds_since(start));
        go = false;
        for (std::thread &worker : workers)
            worker.join();
    }
    return median(runs);
}

// Median microseconds to make, first use and end one own interpreter.
double interpreter_cost(int repetitions, double *first_call)
{
    std::vector<double> makes, firsts;
    std::thread([&] {
        for (int r = 0; r < repetitions; r++) {
            Clock::time_point start = Clock::now();
            if (QK_Own_Interpreter() != 0)
                wrong++;
            makes.push_back(seconds_since(start) * 1e6);
            start = Clock::now();
            validate(0, 1);
            firsts.push_back(seconds_since(start) * 1e6);
            QK_End_Own_Interpreter();
        }
    }).join();
    *first_call = median(firsts);
    return median(makes);
}

} // namespace

int main(int argc, char **argv)
{
    long n = 100000;
    int repetitions = 5;
    int max_threads = 8;
    for (int k = 1; k + 1 < argc; k += 2) {
        if (strcmp(argv[k], "--orders") == 0)
            n = atol(argv[k + 1]);
        else if (strcmp(argv[k], "--repetitions") == 0)
            repetitions = atoi(argv[k + 1]);
        else if (strcmp(argv[k], "--max-threads") == 0)
            max_threads = atoi(argv[k + 1]);
    }
    if (n < 1 || repetitions < 1 || QK_Add_Search_Path(QKOWN_EXAMPLES_DIR) != 0 || QK_Enable_Threads() != 0) {
        fprintf(stderr, "qkown: set-up failed\n");
        return 1;
    }
    printf("%s, %u cores; validate2.validate over %ld orders, median of %d runs\n", QK_Version(),
           std::thread::hardware_concurrency(), n, repetitions);
    double first = 0;
    double make = interpreter_cost(repetitions * 4, &first);
    printf("one own interpreter: made in %.0f us, first validation (imports) %.0f us\n", make, first);
    printf("threads   shared interpreter          own interpreters\n");
    double shared_one = 0, own_one = 0;
    for (int threads = 1; threads <= max_threads; threads *= 2) {
        double shared = throughput(threads, n, repetitions, false);
        double own = throughput(threads, n, repetitions, true);
        if (threads == 1) {
            shared_one = shared;
            own_one = own;
        }
        printf("  %d      %9.0f orders/s (x%.2f)   %9.0f orders/s (x%.2f)\n", threads, shared, shared / shared_one,
               own, own / own_one);
    }
    if (wrong) {
        fprintf(stderr, "qkown: %ld wrong results\n", wrong.load());
        return 1;
    }
    return 0;
}

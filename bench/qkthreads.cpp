// qkthreads: what threaded mode costs. The time of one QK_Run_Function in
// single-threaded mode, then (after QK_Enable_Threads, in the same process) in
// threaded mode uncontended on the main thread and on another host thread, and
// the throughput of 1, 2, 4 and 8 threads calling at once. Every result is
// checked (exit status 1 on a wrong one); times are reported, never judged:
// read the figures in bench/README.md.
//
//   qkthreads [--calls N] [--repetitions R]
#include "qkembed.h"
#include "qktiming.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using qktiming::Clock;
using qktiming::median;
using qktiming::seconds_since;

std::atomic<long> wrong(0);

// N calls of add(i, 1); seconds taken.
double calls(long n)
{
    Clock::time_point start = Clock::now();
    for (long i = 0; i < n; i++) {
        int sum = -1;
        if (QK_Run_Function("qkthreads", "add", "i", &sum, "(ii)", static_cast<int>(i % 1000), 1) != 0 ||
            sum != static_cast<int>(i % 1000) + 1)
            wrong++;
    }
    return seconds_since(start);
}

// Median nanoseconds per call over R runs of N calls on the calling thread.
double per_call(long n, int repetitions)
{
    std::vector<double> runs;
    for (int r = 0; r < repetitions; r++)
        runs.push_back(calls(n) * 1e9 / n);
    return median(runs);
}

// Median calls per second of T threads making N calls each at once.
double throughput(int threads, long n, int repetitions)
{
    std::vector<double> runs;
    for (int r = 0; r < repetitions; r++) {
        Clock::time_point start = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; t++)
            workers.emplace_back(calls, n);
        for (std::thread &worker : workers)
            worker.join();
        double seconds = seconds_since(start);
        runs.push_back(threads * n / seconds);
    }
    return median(runs);
}

} // namespace

int main(int argc, char **argv)
{
    long n = 200000;
    int repetitions = 5;
    for (int k = 1; k + 1 < argc; k += 2) {
        if (strcmp(argv[k], "--calls") == 0)
            n = atol(argv[k + 1]);
        else if (strcmp(argv[k], "--repetitions") == 0)
            repetitions = atoi(argv[k + 1]);
    }
    if (n < 1 || repetitions < 1 || QK_Make_Dummy_Module("qkthreads") != 0 ||
        QK_Run_Codestr(QK_STATEMENT, "def add(a, b):\n    return a + b\n", "qkthreads", "", nullptr) != 0) {
        fprintf(stderr, "qkthreads: set-up failed\n");
        return 1;
    }
    calls(n / 10); // warm up
    double single = per_call(n, repetitions);
    if (QK_Enable_Threads() != 0) {
        fprintf(stderr, "qkthreads: QK_Enable_Threads failed\n");
        return 1;
    }
    calls(n / 10);
    double threaded_main = per_call(n, repetitions);
    double threaded_other = 0;
    std::thread([&] { threaded_other = per_call(n, repetitions); }).join();

    printf("one QK_Run_Function, add(i, 1), median of %d runs of %ld calls:\n", repetitions, n);
    printf("  single-threaded mode            %7.1f ns\n", single);
    printf("  threaded mode, main thread      %7.1f ns  (x%.2f)\n", threaded_main, threaded_main / single);
    printf("  threaded mode, another thread   %7.1f ns  (x%.2f)\n", threaded_other, threaded_other / single);
    printf("throughput, threads calling at once (%ld calls each):\n", n);
    double one = 0;
    for (int threads : {1, 2, 4, 8}) {
        double rate = throughput(threads, n, repetitions);
        if (threads == 1)
            one = rate;
        printf("  %d thread%s %12.0f calls/s  (x%.2f)\n", threads, threads == 1 ? " " : "s", rate, rate / one);
    }
    if (wrong) {
        fprintf(stderr, "qkthreads: %ld wrong results\n", wrong.load());
        return 1;
    }
    return 0;
}

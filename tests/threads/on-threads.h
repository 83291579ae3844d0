// Shared by the threads and the own-interpreter suites.
#ifndef QK_TEST_ON_THREADS_H
#define QK_TEST_ON_THREADS_H

#include <functional>
#include <thread>
#include <vector>

// Runs body(0) .. body(n - 1) on n threads at once and waits for them all.
inline void on_threads(int n, const std::function<void(int)> &body)
{
    std::vector<std::thread> threads;
    for (int k = 0; k < n; k++)
        threads.emplace_back(body, k);
    for (std::thread &thread : threads)
        thread.join();
}

#endif

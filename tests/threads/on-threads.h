// Shared by the threads and the own-interpreter suites.
#ifndef QK_TEST_ON_THREADS_H
#define QK_TEST_ON_THREADS_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qkembed.h"

// Runs body(0) .. body(n - 1) on n threads at once and waits for them all.
inline void on_threads(int n, const std::function<void(int)> &body)
{
    std::vector<std::thread> threads;
    for (int k = 0; k < n; k++)
        threads.emplace_back(body, k);
    for (std::thread &thread : threads)
        thread.join();
}

// Stages that threads hand each other: wait_for(n) returns once the stage
// has reached n (stages only go up).
class Stages {
  public:
    void wait_for(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stage_ >= n; });
    }
    void go_to(int n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stage_ = n;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int stage_ = 0;
};

// Releases a reference from a thread that holds no lock between calls.
inline void release(PyObject *object)
{
    QK_Lock();
    Py_XDECREF(object);
    QK_Unlock();
}

#endif

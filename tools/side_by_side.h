// Work done side by side on the cores this process may use: tasks 0 to
// count - 1, each on a thread of its own, this thread taking the first; where
// no more threads can be started (a process limit), this thread does the
// rest of the tasks itself, one after another.
#ifndef KALVORAN_SIDE_BY_SIDE_H
#define KALVORAN_SIDE_BY_SIDE_H

#include <functional>
#include <system_error>
#include <thread>
#include <vector>

inline void runSideBySide(int count, const std::function<void(int task)> &task)
{
    std::vector<std::thread> helpers;
    int started = 1;
    for (; started < count; started++) {
        try {
            helpers.emplace_back(task, started);
        } catch (const std::system_error &) {
            break;
        }
    }
    task(0);
    for (int k = started; k < count; k++)
        task(k);
    for (std::thread &helper : helpers)
        helper.join();
}

#endif

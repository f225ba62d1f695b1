#include "stt/DecodeThreads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace varnel {

namespace {

bool processors(cpu_set_t& set) {
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0;
}

bool isNumber(const char* name) { return *name && std::strspn(name, "0123456789") == std::strlen(name); }

// From one /proc/<pid>/task/<tid>/stat: is the task runnable, and on which
// processor it was last (field 39; fields from the third on follow the
// name's closing parenthesis).
bool runnableOn(int dir, const char* name, int& processor) {
    char path[300];
    std::snprintf(path, sizeof path, "%s/stat", name);
    const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (!p || p[1] != ' ' || p[2] != 'R') return false;
    p += 2;
    for (int field = 3; field < 39; ++field) {
        p = std::strchr(p, ' ');
        if (!p) return false;
        ++p;
    }
    processor = std::atoi(p);
    return true;
}

}  // namespace

int DecodeThreads::choose(int wanted, int allowed, int runnable) {
    const int cap = std::max(1, wanted);
    return std::clamp(allowed - std::max(0, runnable), 1, cap);
}

int DecodeThreads::now(int wanted) { return choose(wanted, allowedProcessors(), runnableTasks()); }

int DecodeThreads::allowedProcessors() {
    cpu_set_t set;
    if (!processors(set)) return 1;
    return std::max(1, CPU_COUNT(&set));
}

int DecodeThreads::runnableTasks() {
    cpu_set_t set;
    if (!processors(set)) return 0;
    const pid_t self = ::gettid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    int runnable = 0;
    while (const dirent* p = ::readdir(proc)) {
        if (!isNumber(p->d_name)) continue;
        char tasksPath[300];
        std::snprintf(tasksPath, sizeof tasksPath, "/proc/%s/task", p->d_name);
        DIR* tasks = ::opendir(tasksPath);
        if (!tasks) continue;  // gone meanwhile
        while (const dirent* t = ::readdir(tasks)) {
            if (!isNumber(t->d_name) || std::atoi(t->d_name) == self) continue;
            int processor = -1;
            if (runnableOn(::dirfd(tasks), t->d_name, processor) && processor >= 0 && processor < CPU_SETSIZE &&
                CPU_ISSET(processor, &set)) {
                ++runnable;
            }
        }
        ::closedir(tasks);
    }
    ::closedir(proc);
    return runnable;
}

}  // namespace varnel

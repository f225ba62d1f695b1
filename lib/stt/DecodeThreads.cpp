#include "stt/DecodeThreads.h"

#include <algorithm>
#include <cmath>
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

// Where field `field` (numbered from 1 as in proc(5), the third or a later
// one) of a /proc/<pid>/stat text begins: the fields from the third on
// follow the name's closing parenthesis (the name may hold any character),
// one space apart. Nothing when the text ends before it.
const char* statField(const char* text, int field) {
    const char* p = std::strrchr(text, ')');
    if (!p || p[1] != ' ') return nullptr;
    p += 2;
    for (int at = 3; at < field; ++at) {
        p = std::strchr(p, ' ');
        if (!p) return nullptr;
        ++p;
    }
    return p;
}

// From one /proc/<pid>/task/<tid>/stat: is the task runnable (field 3), and
// on which processor it was last (field 39).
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
    const char* state = statField(buf, 3);
    if (!state || *state != 'R') return false;
    const char* last = statField(buf, 39);
    if (!last) return false;
    processor = std::atoi(last);
    return true;
}

// The whole of a small /proc file (its size unknown to stat), or nothing.
bool readSmall(const char* path, char* buf, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t used = 0;
    while (used < size - 1) {
        const ssize_t n = ::read(fd, buf + used, size - 1 - used);
        if (n <= 0) break;
        used += std::size_t(n);
    }
    ::close(fd);
    buf[used] = '\0';
    return used > 0;
}

}  // namespace

std::optional<DecodeThreads::Usage> DecodeThreads::processorTimes(const char* procStat, const cpu_set_t& set) {
    Usage u;
    for (const char* line = procStat; line && *line; line = std::strchr(line, '\n'), line = line ? line + 1 : nullptr) {
        if (std::strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9') continue;
        char* p = nullptr;
        const long cpu = std::strtol(line + 3, &p, 10);
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(int(cpu), &set)) continue;
        // user nice system idle iowait irq softirq steal: the time the host
        // took (steal) from a thread that wanted the processor holds the
        // decode's barrier up as another program would, so it is taken.
        int64_t f[8] = {};
        for (int64_t& v : f) v = std::strtoll(p, &p, 10);
        ++u.processors;
        for (const int64_t v : f) u.totalTicks += v;
        u.idleTicks += f[3] + f[4];
    }
    if (u.processors == 0) return std::nullopt;
    return u;
}

std::optional<DecodeThreads::Usage> DecodeThreads::usage() {
    cpu_set_t set;
    if (!processors(set)) return std::nullopt;
    // A line of about 80 characters a processor.
    static thread_local char stat[1 << 16];
    if (!readSmall("/proc/stat", stat, sizeof stat)) return std::nullopt;
    std::optional<Usage> times = processorTimes(stat, set);
    if (!times) return std::nullopt;
    Usage u = *times;
    char self[1024];
    if (!readSmall("/proc/self/stat", self, sizeof self)) return std::nullopt;
    // utime and stime are fields 14 and 15.
    const char* own = statField(self, 14);
    if (!own) return std::nullopt;
    char* end = nullptr;
    const int64_t utime = std::strtoll(own, &end, 10);
    const int64_t stime = std::strtoll(end, &end, 10);
    u.ownTicks = utime + stime;
    return u;
}

std::optional<int> DecodeThreads::chooseFrom(int wanted, const Usage& from, const Usage& to) {
    const int n = to.processors;
    if (n <= 0 || from.processors != n) return std::nullopt;
    const double elapsed = double(to.totalTicks - from.totalTicks) / n;  // ticks of one processor
    if (elapsed < double(kMinTicks)) return std::nullopt;
    const double busy = double(to.totalTicks - from.totalTicks) - double(to.idleTicks - from.idleTicks);
    const double others = std::max(0.0, busy - double(to.ownTicks - from.ownTicks)) / elapsed;
    const int taken = int(std::max(0.0, std::ceil(others - 0.25)));
    return std::clamp(n - taken, 1, std::max(1, wanted));
}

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

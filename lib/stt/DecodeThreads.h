#pragma once

#include <cstdint>
#include <optional>
#include <sched.h>

namespace varnel {

// How many threads one whisper decode runs on, chosen from the processors
// this process may run on and what other programs take of them. The
// decode's threads meet at a barrier after every step and spin there a
// little before they sleep: on free processors that spin is what keeps a
// step at 3 ms, on taken ones it is time stolen from the thread that
// everyone waits for. So a decode takes no more threads than there are free
// processors, and on a full machine one thread, which never waits on a
// barrier.
class DecodeThreads {
public:
    // The time counters of the process's processors (/proc/stat, in clock
    // ticks) and of this process, at one moment; two of them measure what
    // other programs took of the processors between them.
    struct Usage {
        int processors = 0;
        int64_t totalTicks = 0;  // every state of those processors, summed
        int64_t idleTicks = 0;   // idle and waiting for input or output
        int64_t ownTicks = 0;    // this process's user and system time
    };
    // The shortest stretch (ticks of one processor) that tells the load: a
    // shorter one falls back to the snapshot of the tasks.
    static constexpr int64_t kMinTicks = 20;

    // The threads for a decode that wants `wanted` when `allowed`
    // processors are the process's and `runnable` other tasks are running or
    // waiting on them: the free processors, at least 1 and at most `wanted`.
    static int choose(int wanted, int allowed, int runnable);
    // The threads for a decode that wants `wanted`, from what other
    // processes took of the processors between two readings (this
    // process's own time, its previews, capture and window, left out): a
    // processor counts as free unless others took more than a quarter of
    // it. Nothing when the stretch is too short to tell.
    static std::optional<int> chooseFrom(int wanted, const Usage& from, const Usage& to);
    // choose() on this moment's processors and tasks.
    static int now(int wanted);
    // The counters now (nothing when /proc cannot be read); a reading is a
    // few microseconds.
    static std::optional<Usage> usage();
    // The processor counters of the set's processors in a /proc/stat text
    // (own time 0); nothing when it has none of them.
    static std::optional<Usage> processorTimes(const char* procStat, const cpu_set_t& set);
    // The processors the process may run on (its affinity, not the machine's
    // count).
    static int allowedProcessors();
    // The tasks running or waiting on those processors, the calling thread
    // not counted (a scan of every task's state: about 4 ms for 400 tasks on a
    // busy machine, 1 % of a short final).
    static int runnableTasks();
};

}  // namespace varnel

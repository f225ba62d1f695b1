#pragma once

namespace varnel {

// How many threads one whisper decode runs on, chosen from the processors
// this process may run on and the tasks already waiting for them (the
// realtime engine counts once a dictation, at its start). The decode's
// threads meet at a barrier after every step and spin there a little before
// they sleep: on free processors that spin is what keeps a step at 3 ms, on
// taken ones it is time stolen from the thread that everyone waits for. So a
// decode takes no more threads than there are free processors, and on a full
// machine one thread, which never waits on a barrier.
class DecodeThreads {
public:
    // The threads for a decode that wants `wanted` when `allowed`
    // processors are the process's and `runnable` other tasks are running or
    // waiting on them: the free processors, at least 1 and at most `wanted`.
    static int choose(int wanted, int allowed, int runnable);
    // choose() on this moment's processors and tasks.
    static int now(int wanted);
    // The processors the process may run on (its affinity, not the machine's
    // count).
    static int allowedProcessors();
    // The tasks running or waiting on those processors, the calling thread
    // not counted (a scan of every task's state: about 4 ms for 400 tasks on a
    // busy machine, 1 % of a short final).
    static int runnableTasks();
};

}  // namespace varnel

#include "core/startup/SpeechProcessSettings.h"

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

namespace varnel {

namespace {

// The prebuilt speech runtime (libkestrel's ONNX Runtime, and the one in the
// faster-whisper server's Python) starts a telemetry uploader with its first
// environment unless ORT_DISABLE_TELEMETRY is set: an event store and a device
// id under ~/.cache, uploads to a collector on the network. Nothing of the
// user's leaves the machine, so it is switched off here, before any thread
// exists (setenv is not safe beside a running getenv), for this process and
// every child it starts. libkestrel sets it too, for other hosts.
void keepTheSpeechRuntimeOffline() { qputenv("ORT_DISABLE_TELEMETRY", "1"); }

// The speech engine's math library runs on an OpenMP thread team. With the
// runtime's default wait policy the team's idle threads keep spinning after
// every decode and take the cores the next decode (and everything else) needs:
// on a busy machine a 1 s decode then takes 20 s. The runtime reads the policy
// once, when it is loaded, and Qt brings one in before main: so the program
// starts itself again with the passive policy, unless the user chose one.
// Passive alone puts the team to sleep between the decoder's steps too, and
// every step then waits for its threads to be woken and scheduled again (a
// step of 3 ms takes 30 ms): a short bounded spin keeps them awake across a
// decode's steps. The spin only pays while every thread has a processor of
// its own; where another task holds one, the spinners take its time from
// the thread they wait for. So the short decodes take no more threads than
// there are free processors (DecodeThreads), and the spin is kept short for
// the moments that choice is wrong (the load rises during a decode).
// short_decode_bench final-10s+1s (12 clips, 4 cores by taskset, the
// machine's load 3-23 from other work), decode p50/p95 ms:
//   busy loops beside it       0          2          4          6
//   passive, spin 0, 4 thr.    730/1312   807/1206   1710/2896  2154/2632, 1788/3440
//   spin 300000, 4 threads     378        -          -          over 23 min
//   spin 3000, 4 threads       353/544    -          -          3764
//   spin 3000, chosen threads  372/555    673/899    2638/3042  2150/2913, 3272/4818
//   (chosen: 4, 2, 1 and 1 threads; 1 thread alone with 4 loops 2691/3390;
//   2 threads with 4 loops 2768/4720, with 6 loops 1871/2083)
// With every processor taken one thread gets a smaller share of the machine
// than four passive ones (up to 1.8 times slower with 4 or 6 loops), but
// never waits minutes on a barrier as the long spin did.
void useIdleOpenMpThreadsPassively(char** argv) {
    if (qEnvironmentVariableIsSet("OMP_WAIT_POLICY")) return;
    qputenv("OMP_WAIT_POLICY", "PASSIVE");
    if (!qEnvironmentVariableIsSet("GOMP_SPINCOUNT")) qputenv("GOMP_SPINCOUNT", "3000");
    ::execv("/proc/self/exe", argv);  // returns only when it failed: run on as we are
}

}  // namespace

void SpeechProcessSettings::apply(char** argv) {
    keepTheSpeechRuntimeOffline();
    useIdleOpenMpThreadsPassively(argv);
}

}  // namespace varnel

// libfalcon figures per back end (evdev on stand-in keyboards, X11 on a
// private Xvfb with keys sent through XTest):
//   key → post latency p50/p99 (from the key being written or sent to the
//   post function being called), over several handles at once so that the
//   300 ms debounce of each one still leaves many samples;
//   heap allocations on the listener thread over 1,000 key events, the post
//   function excluded: those made by libfalcon's own code, and all of them
//   (Xlib's included);
//   wake-ups (context switches) of an idle listener over 2 s.
#include "BenchStats.h"
#include "DesktopSession.h"
#include "FalconTestSupport.h"
#include "InputDevices.h"
#include "falcon.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <linux/input-event-codes.h>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

using varnel::bench::percentile;

namespace {

// ---- allocation counting on listener threads ----
thread_local bool tListener = false;
thread_local bool tInPost = false;
std::atomic<bool> gCounting{false};
std::atomic<long> gOwnAllocations{0};
std::atomic<long> gAllAllocations{0};
uintptr_t gFalconStart = 0, gFalconEnd = 0;

void countAllocation(void* caller) {
    if (!tListener || tInPost || !gCounting.load(std::memory_order_relaxed)) return;
    gAllAllocations.fetch_add(1, std::memory_order_relaxed);
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at >= gFalconStart && at < gFalconEnd) gOwnAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" void* malloc(size_t n) {
    countAllocation(__builtin_return_address(0));
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    countAllocation(__builtin_return_address(0));
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    countAllocation(__builtin_return_address(0));
    return __libc_realloc(p, n);
}

namespace {

uint64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

std::mutex gMutex;
std::vector<uint64_t> gPostTimes;
std::atomic<long> gPosts{0};

bool post(int64_t, HotkeyEventMessage*) {
    tListener = true;
    tInPost = true;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gPostTimes.push_back(nowNs());
    }
    gPosts.fetch_add(1);
    tInPost = false;
    return true;
}

int findFalcon(dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libfalcon.so")) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            gFalconStart = info->dlpi_addr + ph.p_vaddr;
            gFalconEnd = gFalconStart + ph.p_memsz;
        }
    }
    return 1;
}

void waitPosts(long count) {
    for (int i = 0; i < 5000 && gPosts.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct Figures {
    std::vector<double> latenciesUs;
    long ownAllocations = 0;
    long allAllocations = 0;
    long idleWakeups = 0;
};

// Runs one back end: send(down) presses or releases the registered key on
// every handle at once; sendNoise() one other key event.
template <typename Send, typename Noise>
Figures measure(int handles, int rounds, Send send, Noise noise, int noiseEvents) {
    Figures f;
    std::vector<void*> hs;
    for (int i = 0; i < handles; ++i) {
        hs.push_back(wrapper_hotkey_init(i + 1, &post));
        if (wrapper_hotkey_register(hs.back(), "f5") != 0) {
            std::fprintf(stderr, "register failed: %s\n", wrapper_hotkey_last_error(hs.back()));
            std::exit(1);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Latency: a press and a release per round, each past the debounce.
    for (int r = 0; r < rounds * 2; ++r) {
        const bool down = r % 2 == 0;
        gPostTimes.clear();
        const long before = gPosts.load();
        const uint64_t sent = nowNs();
        send(down);
        waitPosts(before + handles);
        std::lock_guard<std::mutex> lock(gMutex);
        for (uint64_t t : gPostTimes) f.latenciesUs.push_back(double(t - sent) / 1000.0);
        if (down) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else std::this_thread::sleep_for(std::chrono::milliseconds(310));
    }
    // Allocations over 1,000 events on the first handle's listener (the
    // others see them too): key events that do not match, then the key.
    for (size_t i = 1; i < hs.size(); ++i) wrapper_hotkey_free(hs[i]);
    hs.resize(1);
    gAllAllocations = 0;
    gOwnAllocations = 0;
    gCounting = true;
    noise(noiseEvents);
    const long before = gPosts.load();
    send(true);
    waitPosts(before + 1);
    send(false);
    waitPosts(before + 2);
    gCounting = false;
    f.ownAllocations = gOwnAllocations.load();
    f.allAllocations = gAllAllocations.load();
    // Idle wake-ups.
    const long s0 = varnel::test::listenerSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    f.idleWakeups = varnel::test::listenerSwitches() - s0;
    wrapper_hotkey_free(hs[0]);
    return f;
}

void report(const char* name, const Figures& f) {
    std::printf("%-6s key->post latency: p50 %.1f us, p99 %.1f us (%zu samples)\n", name, percentile(f.latenciesUs, 0.5),
                percentile(f.latenciesUs, 0.99), f.latenciesUs.size());
    std::printf("%-6s listener heap allocations over 1000 events (post excluded): libfalcon %ld, all %ld\n", name,
                f.ownAllocations, f.allAllocations);
    std::printf("%-6s idle listener wake-ups over 2 s: %ld\n", name, f.idleWakeups);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 25;
    const int handles = 8;
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    void* self = dlopen("libfalcon.so", RTLD_NOW | RTLD_NOLOAD);
    (void)self;
    dl_iterate_phdr(findFalcon, nullptr);
    if (!gFalconStart) {
        std::fprintf(stderr, "libfalcon.so is not mapped\n");
        return 1;
    }
    std::freopen("/dev/null", "w", stderr);  // the library's lines

    {
        varnel::test::InputDevices devices;
        devices.addKeyboard(0);
        setenv("VARNEL_HOTKEY_BACKEND", "evdev", 1);
        setenv("VARNEL_INPUT_DIR", devices.inputDir().c_str(), 1);
        setenv("VARNEL_SYSFS_INPUT_DIR", devices.sysfsDir().c_str(), 1);
        bool connected = false;
        auto send = [&](bool down) {
            if (!connected) connected = devices.connect(0);
            devices.key(0, KEY_F5, down ? 1 : 0);
        };
        auto noise = [&](int n) {
            if (!connected) connected = devices.connect(0);
            for (int i = 0; i < n; ++i) devices.key(0, KEY_A, i % 2 ? 0 : 1);
        };
        // A named pipe hands each record to one reader only (a real event
        // node copies it to every one), so one handle here.
        report("evdev", measure(1, rounds * 4, send, noise, 998));
    }
    {
        varnel::test::DesktopSession desktop(varnel::test::DesktopSession::Options{false, {}});
        setenv("DISPLAY", desktop.display().c_str(), 1);
        setenv("VARNEL_HOTKEY_BACKEND", "x11", 1);
        // Keys through XTest on a connection of the benchmark's own.
        Display* d = XOpenDisplay(desktop.display().c_str());
        auto send = [&](bool down) {
            XTestFakeKeyEvent(d, KEY_F5 + 8, down ? True : False, 0);
            XFlush(d);
        };
        auto noise = [&](int n) {
            for (int i = 0; i < n; ++i) XTestFakeKeyEvent(d, KEY_A + 8, i % 2 ? False : True, 0);
            XFlush(d);
        };
        report("x11", measure(handles, rounds, send, noise, 998));
        XCloseDisplay(d);
    }
    return 0;
}

/* The launcher of every ctest case: runs one test program as the reaper of
 * everything it starts.
 *
 *     varnel-test-launcher [--own-network] COMMAND [ARG...]
 *
 * The launcher becomes a child subreaper, so a process the program leaves
 * behind (a session bus it autolaunched, a server in a session of its own)
 * is re-parented here and ends with the program, not with the whole run.
 * Orphans that end while the program runs are reaped at once, as init would:
 * a zombie would still answer kill(pid, 0) to a test that waits for it to be
 * gone. Once the program has ended, every process still here gets SIGTERM,
 * and SIGKILL 3 s later. SIGINT, SIGTERM and SIGHUP are passed on to the
 * program. The exit status is the program's (128 + signal when a signal
 * ended it).
 *
 * --own-network first gives the program a network namespace of its own with
 * only its loopback interface, up, so its loopback ports meet nobody else's;
 * a namespace that cannot be made fails the test.
 *
 * It is C, not a script: it starts for each of the suite's thousands of
 * cases in both stages. */
#define _GNU_SOURCE
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t g_child = 0;

static void forward(int signum) {
    if (g_child > 0) kill((pid_t)g_child, signum);
}

static const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void own_network(const char* command) {
    if (unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr,
                "[test] cannot give %s a network namespace of its own (unshare -n): %s; run the tests as root\n",
                command, strerror(errno));
        exit(1);
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0 ||
        (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)) {
        fprintf(stderr, "[test] cannot bring up the loopback of %s's network namespace: %s\n", command,
                strerror(errno));
        exit(1);
    }
    close(fd);
}

static void reap_zombies(void) {
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
}

/* The pids of this process's children, at most max of them. */
static int children(pid_t* out, int max) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/children", (int)getpid());
    FILE* f = fopen(path, "re");
    if (!f) return 0;
    int n = 0, pid = 0;
    while (n < max && fscanf(f, "%d", &pid) == 1) out[n++] = (pid_t)pid;
    fclose(f);
    return n;
}

static void command_name(pid_t pid, char* out, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", (int)pid);
    snprintf(out, size, "?");
    FILE* f = fopen(path, "re");
    if (!f) return;
    if (fgets(out, (int)size, f)) out[strcspn(out, "\n")] = '\0';
    fclose(f);
}

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

enum { kMaxLeft = 256 };

static int contains(const pid_t* pids, int n, pid_t pid) {
    for (int i = 0; i < n; ++i) {
        if (pids[i] == pid) return 1;
    }
    return 0;
}

/* Ends what the program left: SIGTERM, then SIGKILL after 3 s. */
static void end_leftovers(void) {
    pid_t ended[kMaxLeft];
    int ended_count = 0;
    char names[4096] = "";
    double deadline = 0;
    const struct timespec nap = {0, 50 * 1000 * 1000};
    for (;;) {
        reap_zombies();
        pid_t left[kMaxLeft];
        const int n = children(left, kMaxLeft);
        if (n == 0) {
            /* Only zombies can be left (their own children came here before
             * they died): wait for each, so none outlives the launcher. */
            while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
            }
            break;
        }
        const double now = now_seconds();
        if (deadline == 0) deadline = now + 3.0;
        const int sig = now < deadline ? SIGTERM : SIGKILL;
        for (int i = 0; i < n; ++i) {
            const int known = contains(ended, ended_count, left[i]);
            if (known && sig != SIGKILL) continue;
            if (!known && ended_count < kMaxLeft) {
                char name[64];
                command_name(left[i], name, sizeof name);
                const size_t used = strlen(names);
                snprintf(names + used, sizeof names - used, "%s%s (%d)", ended_count ? ", " : "", name, (int)left[i]);
                ended[ended_count++] = left[i];
            }
            kill(left[i], sig);
        }
        nanosleep(&nap, NULL);
    }
    if (ended_count > 0) {
        fprintf(stderr, "[test] ended %d process(es) the run had left behind: %s\n", ended_count, names);
    }
}

int main(int argc, char** argv) {
    int first = 1;
    int network = 0;
    if (first < argc && strcmp(argv[first], "--own-network") == 0) {
        network = 1;
        ++first;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: varnel-test-launcher [--own-network] COMMAND [ARG...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        fprintf(stderr, "[test] cannot become the reaper of the test: %s\n", strerror(errno));
        return 1;
    }
    if (network) own_network(base_name(argv[argc - 1]));

    /* Held until the child is known, so a signal that comes first is not lost
     * on the way to nobody; the child starts with the mask it was given. */
    sigset_t forwarded, previous;
    sigemptyset(&forwarded);
    sigaddset(&forwarded, SIGINT);
    sigaddset(&forwarded, SIGTERM);
    sigaddset(&forwarded, SIGHUP);
    sigprocmask(SIG_BLOCK, &forwarded, &previous);
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "[test] cannot start %s: %s\n", argv[first], strerror(errno));
        return 1;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &previous, NULL);
        execvp(argv[first], argv + first);
        fprintf(stderr, "[test] cannot run %s: %s\n", argv[first], strerror(errno));
        _exit(127);
    }
    g_child = child;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    sigprocmask(SIG_SETMASK, &previous, NULL);

    int status = 0;
    for (;;) {
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid == child) break;
        if (pid < 0 && errno != EINTR) {
            fprintf(stderr, "[test] lost the command's process\n");
            return 1;
        }
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    end_leftovers();
    return code;
}

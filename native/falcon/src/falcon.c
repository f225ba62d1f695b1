/* The exported functions, the listener thread of a registration and the
 * matching of key events against the registered combination. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "falcon_internal.h"

/* Watches the keyboard for one registered combination per handle and reports its presses and
   releases through the host's post function. Registering parses the combination, opens a back end
   and starts a listener thread, which polls the back end's descriptors together with an eventfd
   used to stop it. The back end feeds keys to falcon_key_event on that thread; it tracks modifiers
   per device, and pass_on debounces and posts. Registering again, unregistering and freeing all
   join the thread before the back end is closed, because the two share the handle's fields without
   a lock. */
#define LOG(...) falcon_log(__VA_ARGS__)
#define WARN(...) falcon_warn(__VA_ARGS__)

/* The monotonic clock keeps a change of the wall clock from stretching or cutting short the
   debounce interval. */
uint64_t falcon_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* ---- development hooks ---- */

/* True when this library sits in a development build tree: a folder up to
 * five levels above it holds the "varnel-build-tree" marker. Installed
 * copies never honour the test hooks. */
static int g_dev_build = -1;
static pthread_once_t g_dev_once = PTHREAD_ONCE_INIT;

static void detect_dev_build(void) {
    /* Set first, so that each early return below leaves the answer at "not a development build". */
    g_dev_build = 0;
    Dl_info info;
    if (!dladdr((void*)&detect_dev_build, &info) || !info.dli_fname) return;
    char path[PATH_MAX];
    if (!realpath(info.dli_fname, path)) return;
    /* The first round strips the file name, so six rounds test the library's own folder and five
       above it. For /a/b/lib.so the folders tested are /a/b, /a and the root, where the empty path
       ends the search. */
    for (int depth = 0; depth < 6; ++depth) {
        char* slash = strrchr(path, '/');
        if (!slash) return;
        *slash = '\0';
        char marker[PATH_MAX + 32];
        snprintf(marker, sizeof marker, "%s/varnel-build-tree", path[0] ? path : "");
        struct stat st;
        if (stat(marker, &st) == 0 && S_ISREG(st.st_mode)) {
            g_dev_build = 1;
            return;
        }
        if (!path[0]) return;
    }
}

const char* falcon_dev_env(const char* name) {
    /* The search touches the file system, so it runs once per process; pthread_once also makes
       other threads wait until g_dev_build is final. */
    pthread_once(&g_dev_once, detect_dev_build);
    if (!g_dev_build) return NULL;
    const char* v = getenv(name);
    /* A variable set to the empty string counts as not set. */
    return v && v[0] ? v : NULL;
}

const char* falcon_input_dir(void) {
    const char* v = falcon_dev_env("VARNEL_INPUT_DIR");
    return v ? v : "/dev/input";
}

const char* falcon_sysfs_input_dir(void) {
    const char* v = falcon_dev_env("VARNEL_SYSFS_INPUT_DIR");
    return v ? v : "/sys/class/input";
}

/* ---- back-end choice ---- */

static int is_wayland_session(void) {
    const char* type = getenv("XDG_SESSION_TYPE");
    if (type && !strcmp(type, "wayland")) return 1;
    const char* wl = getenv("WAYLAND_DISPLAY");
    /* Either sign is enough: a session type of "x11" with WAYLAND_DISPLAY set still counts as
       Wayland. */
    return wl && wl[0];
}

typedef enum { CHOICE_AUTO, CHOICE_X11, CHOICE_EVDEV } backend_choice;

static backend_choice forced_backend(void) {
    const char* v = falcon_dev_env("VARNEL_HOTKEY_BACKEND");
    if (!v) return CHOICE_AUTO;
    if (!strcmp(v, "x11")) return CHOICE_X11;
    if (!strcmp(v, "evdev")) return CHOICE_EVDEV;
    /* An unknown name falls back to the automatic choice instead of failing. */
    return CHOICE_AUTO;
}

/* An X11 session (not Wayland) first, then evdev. */
static falcon_backend* open_backend(void) {
    const backend_choice forced = forced_backend();
    /* A forced back end has no fallback: when it does not open, the caller gets NULL. */
    if (forced == CHOICE_X11) return falcon_x11_open();
    if (forced == CHOICE_EVDEV) return falcon_evdev_open();
    /* In a Wayland session an X server sees only part of the typing, so X11 is not tried there
       even if it would open. */
    if (!is_wayland_session()) {
        falcon_backend* x11 = falcon_x11_open();
        if (x11) return x11;
    }
    return falcon_evdev_open();
}

/* Follows the same order of choices as open_backend; a change to one needs the same change in the
   other, or the reported permission no longer matches what registering does. */
static int access_granted(void) {
    const backend_choice forced = forced_backend();
    if (forced == CHOICE_X11) return falcon_x11_available();
    if (forced == CHOICE_EVDEV) return falcon_evdev_available();
    if (!is_wayland_session() && falcon_x11_available()) return 1;
    return falcon_evdev_available();
}

/* ---- matching ---- */

void falcon_set_device_modifiers(HotkeyHandle* h, int device, uint8_t bits) {
    /* Replaces all eight bits of the slot at once; a slot number out of range is ignored. */
    if (device >= 0 && device < FALCON_MAX_DEVICES) h->deviceModifiers[device] = bits;
}

static uint64_t current_flags(const HotkeyHandle* h) {
    uint32_t bits = 0;
    /* Keyboards are merged, so Shift on one combines with a key on another, and a modifier stays
       shown until the last device holding it lets go. */
    for (int i = 0; i < FALCON_MAX_DEVICES; ++i) bits |= h->deviceModifiers[i];
    return falcon_flags_of_modifiers(bits);
}

/* Debounces each direction against its own last passed-on time, so a release 50 ms after its press
   still goes out. A skipped event moves neither the time nor keyHeld: of presses at 1000, 1200 and
   1350 ms the second is dropped (200 < 300) and the third passes, being measured from 1000. A
   skipped release leaves keyHeld set, and check_held_key can then end the hold. */
static void pass_on(HotkeyHandle* h, int down) {
    const uint64_t now = falcon_now_ns();
    uint64_t* stored = down ? &h->lastKeyDownTime : &h->lastKeyUpTime;
    if (*stored != 0) {
        const uint64_t elapsed_ms = (now - *stored) / 1000000ull;
        if (elapsed_ms < FALCON_DEBOUNCE_MS) {
            LOG(FALCON_LOG_PREFIX "Debounce (%s): %llums < 300ms, skip\n", down ? "down" : "up",
                (unsigned long long)elapsed_ms);
            return;
        }
    }
    *stored = now;
    /* Recorded even when there is no port to post to, since matching and the poll timeout depend
       on it. */
    h->keyHeld = down;
    LOG(FALCON_LOG_PREFIX "%s: keycode=%d\n", down ? "KeyDown" : "KeyUp", h->keyCode);
    if (h->postFunction && h->port != 0) {
        /* The message lives on this stack frame, so the post function must take what it needs
           before it returns. */
        HotkeyEventMessage message = {3, 0, down ? 1 : 0};
        const bool ok = h->postFunction(h->port, &message);
        LOG(FALCON_LOG_PREFIX "Post: port=%lld, value=%d, result=%d\n", (long long)h->port, down ? 1 : 0, ok ? 1 : 0);
    }
}

/* Modifier events first update the device's bits, then either act as the registered key or end a
   hold whose modifiers are no longer complete. Other keys count only when they are the registered
   one: a press needs the exact modifiers, while the release of a held key needs none. */
void falcon_key_event(HotkeyHandle* h, int device, uint16_t code, int value) {
    const int modifier = falcon_modifier_index(code);
    if (modifier >= 0) {
        /* A modifier key: its own auto-repeat changes nothing. */
        if (value == 2) return;
        if (device < 0 || device >= FALCON_MAX_DEVICES) return;
        /* Left and right keys have separate bits, so letting go of one side does not clear a
           modifier the other still holds. Index 2, for instance, is bit 0x04. */
        if (value) h->deviceModifiers[device] |= (uint8_t)(1u << modifier);
        else h->deviceModifiers[device] &= (uint8_t)~(1u << modifier);
        /* A flags change: only a registered modifier key watches it, and its
         * direction is whether the flags still show its modifier. */
        const uint64_t flag = falcon_modifier_key_flag(h->keyCode);
        /* The bits are already updated here, so current_flags includes this very event. The
           registered modifierFlags are not compared on this path. */
        if (flag && code == h->evdevCode) {
            pass_on(h, (current_flags(h) & flag) != 0);
            return;
        }
        /* Letting go of a modifier of the held combination ends the hold:
         * the key's own release would no longer match. */
        if (!value && h->keyHeld && (h->modifierFlags & FALCON_FLAG_MASK & ~current_flags(h)) != 0) pass_on(h, 0);
        return;
    }
    if (code != h->evdevCode) return;
    /* Holding the key a little long repeats it: never a new press. */
    if (value == 2) return;
    /* The release of a held key ends the hold whatever the flags show. */
    if (!value && h->keyHeld) {
        pass_on(h, 0);
        return;
    }
    /* The XOR demands equality, so an extra modifier rejects the key just as a missing one does.
       With 0x60000 registered, 0x40000 held leaves 0x20000 and 0xE0000 held leaves 0x80000; both
       are ignored. */
    if (((h->modifierFlags ^ current_flags(h)) & FALCON_FLAG_MASK) != 0) return;
    pass_on(h, value != 0);
}

/* ---- the listener thread ---- */

/* A key passed on as down that the keyboard shows up: its release was
 * missed, and is passed on now. */
static void check_held_key(HotkeyHandle* h) {
    if (!h->keyHeld || !h->backend->ops->key_down) return;
    /* Only a definite "up" (0) ends the hold; "not known" (-1) leaves it for a later check. */
    if (h->backend->ops->key_down(h->backend, h) != 0) return;
    LOG(FALCON_LOG_PREFIX "Клавиша отпущена без события — отпускание\n");
    pass_on(h, 0);
}

static void* event_loop(void* arg) {
    HotkeyHandle* h = arg;
    LOG(FALCON_LOG_PREFIX "Event loop запущен (keycode=%d, flags=0x%llx)\n", h->keyCode,
        (unsigned long long)h->modifierFlags);
    /* Cleared before start, which fills in the modifiers already pressed; clearing later would
       lose them. */
    memset(h->deviceModifiers, 0, sizeof h->deviceModifiers);
    h->keyHeld = 0;
    int serving = 1;
    /* A stop may have been asked for before this thread got to run; the back end is then not
       started at all. */
    if (atomic_load_explicit(&h->running, memory_order_acquire)) serving = h->backend->ops->start(h->backend, h) == 0;
    struct pollfd fds[FALCON_MAX_DEVICES + 4];
    while (serving && atomic_load_explicit(&h->running, memory_order_acquire)) {
        fds[0].fd = h->stop_fd;
        fds[0].events = POLLIN;
        fds[0].revents = 0;
        /* Entry 0 is the stop descriptor, so the back end gets the other 35 of the 36. The list is
           built anew on each turn, so the back end may change its descriptors between polls. */
        const int n = h->backend->ops->poll_fds(h->backend, fds + 1, (int)(sizeof fds / sizeof fds[0]) - 1);
        /* Only while a key is held does the listener wake without an event. */
        const int r = poll(fds, (nfds_t)(n + 1), h->keyHeld ? FALCON_HELD_CHECK_MS : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            WARN(FALCON_LOG_PREFIX "ОШИБКА: poll: %d\n", errno);
            break;
        }
        /* Tested before dispatch, so keys that arrive together with the stop request are not
           handled. */
        if (fds[0].revents) break;
        /* Reached only with a key held, as the wait is otherwise endless. Any event restarts the
           wait, so the check needs a full 1000 ms of quiet. */
        if (r == 0) {
            check_held_key(h);
            continue;
        }
        if (h->backend->ops->dispatch(h->backend, h, fds + 1, n) < 0) {
            /* The listener ends: a key it holds as down would never come up. */
            if (h->keyHeld) {
                WARN(FALCON_LOG_PREFIX "Слушатель остановлен при нажатой клавише — отпускание\n");
                pass_on(h, 0);
            }
            break;
        }
    }
    LOG(FALCON_LOG_PREFIX "Event loop остановлен\n");
    return NULL;
}

static void stop_thread(HotkeyHandle* h) {
    /* The listener does not clear running when it ends by itself, so its thread is still joined
       here, and only once. */
    if (!atomic_load_explicit(&h->running, memory_order_acquire)) return;
    atomic_store_explicit(&h->running, 0, memory_order_release);
    if (h->stop_fd >= 0) {
        const uint64_t one = 1;
        /* Nothing reads the eventfd, so it stays readable: a write made before the listener
           reaches poll still wakes it. */
        ssize_t ignored = write(h->stop_fd, &one, sizeof one);
        (void)ignored;
    }
    pthread_join(h->thread, NULL);
    LOG(FALCON_LOG_PREFIX "Event loop thread завершён\n");
}

/* The thread is joined first because it uses both the descriptor and the back end. Calling this on
   a handle with no registration, or twice, does nothing more. It must not run on the listener
   thread, which would be joining itself. */
static void release_registration(HotkeyHandle* h) {
    stop_thread(h);
    if (h->stop_fd >= 0) {
        close(h->stop_fd);
        h->stop_fd = -1;
    }
    if (h->backend) {
        h->backend->ops->close(h->backend);
        h->backend = NULL;
    }
    h->registered = 0;
}

static void set_error(HotkeyHandle* h, const char* format, const char* arg) {
    /* The format takes exactly one string; fixed texts are passed as the argument of "%s". Long
       texts are cut to the buffer at a whole UTF-8 character. */
    falcon_utf8_format(h->lastError, sizeof h->lastError, format, arg);
    WARN(FALCON_LOG_PREFIX "ОШИБКА: %s\n", h->lastError);
}

/* ---- exports ---- */

__attribute__((visibility("default"))) void* wrapper_hotkey_init(int64_t port, HotkeyPostFunction post) {
    LOG(FALCON_LOG_PREFIX "Инициализация (port=%lld)\n", (long long)port);
    /* Denied access is only logged: the handle is still made, and registering tries to open a back
       end afresh. */
    if (access_granted()) {
        LOG(FALCON_LOG_PREFIX "Accessibility permission OK\n");
    } else {
        WARN(FALCON_LOG_PREFIX "Accessibility permission DENIED\n");
        WARN(FALCON_LOG_PREFIX "XInput 2 / evdev не будет получать события.\n");
        WARN(FALCON_LOG_PREFIX "UI покажет карточку с deep-link на Accessibility.\n");
    }
    HotkeyHandle* h = calloc(1, sizeof *h);
    if (!h) return NULL;
    /* Zero is a valid descriptor number, so the zeroed field must become -1 or
       release_registration would close a descriptor it does not own. */
    h->stop_fd = -1;
    h->port = port;
    h->postFunction = post;
    atomic_init(&h->running, 0);
    LOG(FALCON_LOG_PREFIX "Инициализирован\n");
    return h;
}

__attribute__((visibility("default"))) int32_t wrapper_hotkey_register(void* handle, const char* combination) {
    HotkeyHandle* h = handle;
    if (!h || !combination) return WRAPPER_HOTKEY_BAD_ARGUMENT;
    LOG(FALCON_LOG_PREFIX "Регистрация: \"%s\"\n", combination);
    /* Comes before parsing, so a bad combination also ends the previous registration. The old
       listener must be gone before the key fields it reads are rewritten below. */
    release_registration(h);

    falcon_combo combo;
    falcon_parse_combination(combination, &combo);
    if (!combo.has_key_word) {
        set_error(h, FALCON_TEXT_NO_KEY, combination);
        return WRAPPER_HOTKEY_BAD_ARGUMENT;
    }
    falcon_key key;
    if (!falcon_lookup_key(combo.key_word, &key)) {
        WARN(FALCON_LOG_PREFIX "Неизвестная клавиша: \"%s\"\n", combo.key_word);
        set_error(h, FALCON_TEXT_BAD_KEY, combo.key_word);
        return WRAPPER_HOTKEY_BAD_ARGUMENT;
    }
    LOG(FALCON_LOG_PREFIX "Parsed: key=\"%s\", keycode=%d, flags=0x%llx\n", combo.key_word, key.mac_code,
        (unsigned long long)combo.flags);
    h->keyCode = key.mac_code;
    h->evdevCode = key.evdev_code;
    h->modifierFlags = combo.flags;

    h->backend = open_backend();
    if (!h->backend) {
        set_error(h, "%s", FALCON_TEXT_NO_ACCESS);
        return WRAPPER_HOTKEY_NO_ACCESS;
    }
    h->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (h->stop_fd < 0) {
        h->backend->ops->close(h->backend);
        h->backend = NULL;
        set_error(h, "%s", FALCON_TEXT_NO_EVENTFD);
        return WRAPPER_HOTKEY_NO_THREAD;
    }
    h->registered = 1;
    h->lastError[0] = '\0';
    LOG(FALCON_LOG_PREFIX "Хоткей зарегистрирован: \"%s\" (keycode=%d, flags=0x%llx)\n", combination, h->keyCode,
        (unsigned long long)h->modifierFlags);

    /* Must precede pthread_create: a listener that finds running at 0 ends at once. */
    atomic_store_explicit(&h->running, 1, memory_order_release);
    const int err = pthread_create(&h->thread, NULL, event_loop, h);
    if (err != 0) {
        WARN(FALCON_LOG_PREFIX "ОШИБКА: pthread_create: %d\n", err);
        atomic_store_explicit(&h->running, 0, memory_order_release);
        return WRAPPER_HOTKEY_NO_THREAD;
    }
    /* Linux allows 15 characters plus the terminator, which this name uses up; a longer one would
       be refused. */
    pthread_setname_np(h->thread, "hotkey-listener");
    return WRAPPER_HOTKEY_OK;
}

/* The handle stays usable and can be registered again. */
__attribute__((visibility("default"))) void wrapper_hotkey_unregister(void* handle) {
    HotkeyHandle* h = handle;
    if (!h) return;
    release_registration(h);
    LOG(FALCON_LOG_PREFIX "Хоткей отменён\n");
}

__attribute__((visibility("default"))) const char* wrapper_hotkey_last_error(void* handle) {
    HotkeyHandle* h = handle;
    if (!h) return "NULL handle";
    /* The text belongs to the handle: a later failed registration overwrites it, a successful one
       empties it, and freeing the handle ends it. NULL means no error is recorded. */
    return h->lastError[0] ? h->lastError : NULL;
}

__attribute__((visibility("default"))) void wrapper_hotkey_free(void* handle) {
    HotkeyHandle* h = handle;
    if (!h) return;
    LOG(FALCON_LOG_PREFIX "Освобождение ресурсов\n");
    release_registration(h);
    free(h);
    LOG(FALCON_LOG_PREFIX "Ресурсы освобождены\n");
}

__attribute__((visibility("default"))) void wrapper_hotkey_set_console_quiet(int32_t quiet) {
    falcon_set_console_quiet(quiet);
}

/* Needs no handle and tests access anew on each call, so a change made while the host runs can
   show. */
__attribute__((visibility("default"))) int32_t wrapper_hotkey_check_permission(void) { return access_granted() ? 1 : 0; }

/* The result says nothing about actual access; wrapper_hotkey_check_permission tells that. */
__attribute__((visibility("default"))) int32_t wrapper_hotkey_request_permission(void) {
    /* No system prompt grants keyboard access on Linux. */
    return 1;
}

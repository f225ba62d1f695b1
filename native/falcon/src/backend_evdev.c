/* evdev back end: the event nodes of the input folder, opened read-only and
 * non-blocking and never grabbed, so every application still gets the keys.
 * A node is a keyboard when its sysfs key bits hold the keys Escape to D
 * (the bits 1 to 31), which is read from the sysfs folder rather than asked
 * of the node, so stand-in nodes behave like real ones. The folder is
 * watched: a new node is opened (again when its permissions change, as udev
 * sets the group after creating it); end of file, ENODEV or removal drops
 * one. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "falcon_internal.h"

typedef struct evdev_device {
    int fd;     /* -1: free slot */
    int number; /* N of eventN */
    int held;   /* the registered key is down on it, by its events */
} evdev_device;

typedef struct evdev_backend {
    falcon_backend base;
    int inotify_fd;
    char input_dir[PATH_MAX];
    char sysfs_dir[PATH_MAX];
    evdev_device devices[FALCON_MAX_DEVICES];
    /* Slot of each device entry that the last poll_fds call gave. */
    int polled_slots[FALCON_MAX_DEVICES];
    int polled_devices;
} evdev_backend;

/* N when the name is "event<N>", else -1. */
static int event_number(const char* name) {
    if (strncmp(name, "event", 5) != 0 || !name[5]) return -1;
    int n = 0;
    for (const char* p = name + 5; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100000) return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

/* Whether the sysfs key bits of eventN mark a keyboard. */
static int is_keyboard(const char* sysfs_dir, int number) {
    char path[PATH_MAX + 64];
    snprintf(path, sizeof path, "%s/event%d/device/capabilities/key", sysfs_dir, number);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    /* Words are written most significant first; the last holds bits 0..63. */
    char* end = text + n;
    while (end > text && (end[-1] == '\n' || end[-1] == ' ')) --end;
    *end = '\0';
    char* last = strrchr(text, ' ');
    last = last ? last + 1 : text;
    if (!*last) return 0;
    char* parse_end = NULL;
    const unsigned long long word = strtoull(last, &parse_end, 16);
    if (parse_end == last) return 0;
    return (word & 0xFFFFFFFEull) == 0xFFFFFFFEull;
}

static uint8_t read_modifiers(int fd) {
    unsigned long keys[KEY_MAX / (8 * sizeof(unsigned long)) + 1];
    memset(keys, 0, sizeof keys);
    if (ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) return 0; /* a node that does not answer: all up */
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned code = falcon_modifier_code(i);
        const unsigned long word = keys[code / (8 * sizeof(unsigned long))];
        if (word & (1ul << (code % (8 * sizeof(unsigned long))))) bits |= (uint8_t)(1u << i);
    }
    return bits;
}

static int find_slot(const evdev_backend* b, int number) {
    for (int i = 0; i < FALCON_MAX_DEVICES; ++i) {
        if (b->devices[i].fd >= 0 && b->devices[i].number == number) return i;
    }
    return -1;
}

/* Opens eventN when it is a keyboard; the slot, or -1. */
static int open_node(evdev_backend* b, int number, int quiet) {
    if (find_slot(b, number) >= 0) return -1;
    int slot = -1;
    for (int i = 0; i < FALCON_MAX_DEVICES; ++i) {
        if (b->devices[i].fd < 0) {
            slot = i;
            break;
        }
    }
    if (slot < 0 || !is_keyboard(b->sysfs_dir, number)) return -1;
    char path[PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/event%d", b->input_dir, number);
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    b->devices[slot].fd = fd;
    b->devices[slot].number = number;
    b->devices[slot].held = 0;
    if (!quiet) falcon_log(FALCON_LOG_PREFIX "Клавиатура подключена: %s\n", path);
    return slot;
}

static void drop_slot(evdev_backend* b, HotkeyHandle* h, int slot) {
    if (b->devices[slot].fd < 0) return;
    close(b->devices[slot].fd);
    b->devices[slot].fd = -1;
    if (h) falcon_set_device_modifiers(h, slot, 0);
    falcon_log(FALCON_LOG_PREFIX "Клавиатура отключена: %s/event%d\n", b->input_dir, b->devices[slot].number);
}

static int count_open(const evdev_backend* b) {
    int n = 0;
    for (int i = 0; i < FALCON_MAX_DEVICES; ++i) n += b->devices[i].fd >= 0;
    return n;
}

static int evdev_start(falcon_backend* base, HotkeyHandle* h) {
    evdev_backend* b = (evdev_backend*)base;
    for (int i = 0; i < FALCON_MAX_DEVICES; ++i) {
        if (b->devices[i].fd >= 0) falcon_set_device_modifiers(h, i, read_modifiers(b->devices[i].fd));
    }
    return 0;
}

static int evdev_poll_fds(falcon_backend* base, struct pollfd* fds, int max) {
    evdev_backend* b = (evdev_backend*)base;
    int n = 0;
    b->polled_devices = 0;
    for (int i = 0; i < FALCON_MAX_DEVICES && n < max; ++i) {
        if (b->devices[i].fd < 0) continue;
        fds[n].fd = b->devices[i].fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        b->polled_slots[b->polled_devices++] = i;
        ++n;
    }
    if (b->inotify_fd >= 0 && n < max) {
        fds[n].fd = b->inotify_fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        ++n;
    }
    return n;
}

static void read_device(evdev_backend* b, HotkeyHandle* h, int slot) {
    struct input_event events[64];
    for (;;) {
        const ssize_t n = read(b->devices[slot].fd, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) drop_slot(b, h, slot); /* ENODEV: unplugged */
            return;
        }
        if (n == 0) { /* end of file: the writer is gone */
            drop_slot(b, h, slot);
            return;
        }
        const size_t count = (size_t)n / sizeof events[0];
        for (size_t i = 0; i < count; ++i) {
            const struct input_event* e = &events[i];
            if (e->type == EV_KEY) {
                if (e->code == h->evdevCode && e->value != 2) b->devices[slot].held = e->value != 0;
                falcon_key_event(h, slot, e->code, e->value);
            } else if (e->type == EV_SYN && e->code == SYN_DROPPED) {
                /* The kernel dropped events: read the modifiers afresh. */
                falcon_set_device_modifiers(h, slot, read_modifiers(b->devices[slot].fd));
            }
        }
        if ((size_t)n < sizeof events) return;
    }
}

static void read_inotify(evdev_backend* b, HotkeyHandle* h) {
    char buffer[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        const ssize_t n = read(b->inotify_fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (char* p = buffer; p < buffer + n;) {
            const struct inotify_event* e = (const struct inotify_event*)p;
            p += sizeof *e + e->len;
            if (!e->len) continue;
            const int number = event_number(e->name);
            if (number < 0) continue;
            if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                const int slot = find_slot(b, number);
                if (slot >= 0) drop_slot(b, h, slot);
            } else if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) {
                const int slot = open_node(b, number, 0);
                if (slot >= 0) falcon_set_device_modifiers(h, slot, read_modifiers(b->devices[slot].fd));
            }
        }
    }
}

static int evdev_dispatch(falcon_backend* base, HotkeyHandle* h, const struct pollfd* fds, int n) {
    evdev_backend* b = (evdev_backend*)base;
    for (int i = 0; i < b->polled_devices && i < n; ++i) {
        if (fds[i].revents) read_device(b, h, b->polled_slots[i]);
    }
    if (b->inotify_fd >= 0 && n > b->polled_devices && fds[b->polled_devices].revents) read_inotify(b, h);
    return 0;
}

/* The key's state by the kernel where the node answers, else by the events
 * read from it; a device gone holds nothing. */
static int evdev_key_down(falcon_backend* base, HotkeyHandle* h) {
    evdev_backend* b = (evdev_backend*)base;
    const unsigned code = h->evdevCode;
    for (int i = 0; i < FALCON_MAX_DEVICES; ++i) {
        if (b->devices[i].fd < 0) continue;
        unsigned long keys[KEY_MAX / (8 * sizeof(unsigned long)) + 1];
        memset(keys, 0, sizeof keys);
        int down = b->devices[i].held;
        if (ioctl(b->devices[i].fd, EVIOCGKEY(sizeof keys), keys) >= 0) {
            down = (keys[code / (8 * sizeof(unsigned long))] >> (code % (8 * sizeof(unsigned long)))) & 1ul;
        }
        if (down) return 1;
    }
    return 0;
}

static void evdev_close(falcon_backend* base) {
    evdev_backend* b = (evdev_backend*)base;
    for (int i = 0; i < FALCON_MAX_DEVICES; ++i) {
        if (b->devices[i].fd >= 0) close(b->devices[i].fd);
    }
    if (b->inotify_fd >= 0) close(b->inotify_fd);
    free(b);
}

static const falcon_backend_ops kEvdevOps = {"evdev", evdev_start, evdev_poll_fds, evdev_dispatch, evdev_key_down, evdev_close};

static evdev_backend* new_backend(void) {
    evdev_backend* b = calloc(1, sizeof *b);
    if (!b) return NULL;
    b->base.ops = &kEvdevOps;
    b->inotify_fd = -1;
    for (int i = 0; i < FALCON_MAX_DEVICES; ++i) b->devices[i].fd = -1;
    snprintf(b->input_dir, sizeof b->input_dir, "%s", falcon_input_dir());
    snprintf(b->sysfs_dir, sizeof b->sysfs_dir, "%s", falcon_sysfs_input_dir());
    return b;
}

static void open_existing(evdev_backend* b, int quiet) {
    DIR* dir = opendir(b->input_dir);
    if (!dir) return;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        const int number = event_number(entry->d_name);
        if (number >= 0) open_node(b, number, quiet);
    }
    closedir(dir);
}

falcon_backend* falcon_evdev_open(void) {
    evdev_backend* b = new_backend();
    if (!b) return NULL;
    /* Watch first, so a node that appears during the scan is not missed. */
    b->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (b->inotify_fd >= 0 &&
        inotify_add_watch(b->inotify_fd, b->input_dir, IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) <
            0) {
        close(b->inotify_fd);
        b->inotify_fd = -1;
    }
    open_existing(b, 0);
    if (count_open(b) == 0) {
        evdev_close(&b->base);
        return NULL;
    }
    falcon_log(FALCON_LOG_PREFIX "Слушатель: evdev (%s, клавиатур: %d)\n", b->input_dir, count_open(b));
    return &b->base;
}

int falcon_evdev_available(void) {
    evdev_backend* b = new_backend();
    if (!b) return 0;
    open_existing(b, 1);
    const int ok = count_open(b) > 0;
    evdev_close(&b->base);
    return ok;
}

/* Internals of libfalcon shared by the handle code, the key-combination
 * parser and the two keyboard back ends (X11 and evdev). */
#ifndef FALCON_INTERNAL_H
#define FALCON_INTERNAL_H

#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>

#include "falcon.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FALCON_LOG_PREFIX "[hotkey-linux] "

/* Event-flag bits of the modifiers (the macOS event-flag values). */
#define FALCON_FLAG_SHIFT 0x20000ull
#define FALCON_FLAG_CONTROL 0x40000ull
#define FALCON_FLAG_OPTION 0x80000ull
#define FALCON_FLAG_COMMAND 0x100000ull
#define FALCON_FLAG_MASK 0x1E0000ull

#define FALCON_ERROR_SIZE 256
#define FALCON_WORK_SIZE 256
#define FALCON_KEYWORD_SIZE 64
#define FALCON_DEBOUNCE_MS 300ull

/* Devices whose modifier keys are tracked at once (X11 uses slot 0). */
#define FALCON_MAX_DEVICES 32

/* The texts of lastError. */
#define FALCON_TEXT_NO_KEY "Не найдено имя клавиши в комбинации \"%s\""
#define FALCON_TEXT_BAD_KEY "Неизвестная клавиша \"%s\""
#define FALCON_TEXT_NO_ACCESS                                                                       \
    "Нет доступа к клавиатуре (Accessibility): нужна X11-сессия с XInput 2 или чтение /dev/input/event* " \
    "(группа input и повторный вход в систему)."
#define FALCON_TEXT_NO_EVENTFD "eventfd не удался"

/* ---- logging ---- */
/* A line of what the library does: on standard error unless the host made
 * the console quiet (wrapper_hotkey_set_console_quiet). */
void falcon_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* A warning or an error: always on standard error. */
void falcon_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void falcon_set_console_quiet(int quiet);

/* Copies at most max-1 bytes of src into dst (NUL-terminated), backing off
 * so that no UTF-8 sequence is cut in half. Returns the bytes copied. */
size_t falcon_utf8_copy(char* dst, size_t max, const char* src);
/* vsnprintf into a buffer of size bytes with the same UTF-8 back-off. */
void falcon_utf8_format(char* dst, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

/* ---- key combinations ---- */
typedef struct falcon_combo {
    char key_word[FALCON_KEYWORD_SIZE]; /* empty: no key word */
    int has_key_word;
    uint64_t flags;
} falcon_combo;

/* Splits a combination into its key word and modifier flags. */
void falcon_parse_combination(const char* combination, falcon_combo* out);

typedef struct falcon_key {
    uint16_t mac_code;   /* the macOS virtual key code */
    uint16_t evdev_code; /* linux/input-event-codes.h */
} falcon_key;

/* Looks a lower-cased key word up; 0 when it names no key. */
int falcon_lookup_key(const char* key_word, falcon_key* out);

/* The flag bit shown while a registrable modifier key (by macOS code) is
 * down; 0 for any other key. */
uint64_t falcon_modifier_key_flag(uint16_t mac_code);

/* The index 0..7 of an evdev modifier key code (left/right Control, Shift,
 * Alt, Meta), or -1. */
int falcon_modifier_index(uint16_t evdev_code);
/* The event flags of a set of the eight modifier bits. */
uint64_t falcon_flags_of_modifiers(uint32_t bits);
/* The evdev code of modifier index i. */
uint16_t falcon_modifier_code(int index);

/* ---- back ends ---- */
struct HotkeyHandle;

typedef struct falcon_backend falcon_backend;
typedef struct falcon_backend_ops {
    const char* name;
    /* Called once on the listener thread before the first poll: reads the
     * pressed modifiers into the handle. Returns 0 to go on, -1 when the back
     * end can serve no more (the connection broke meanwhile: the thread ends
     * before it polls). */
    int (*start)(falcon_backend* backend, struct HotkeyHandle* handle);
    /* Fills poll entries; returns how many (at most max). */
    int (*poll_fds)(falcon_backend* backend, struct pollfd* fds, int max);
    /* Handles readiness of the entries poll_fds gave; returns 0 to go on, -1
     * when the back end can serve no more (the thread ends). */
    int (*dispatch)(falcon_backend* backend, struct HotkeyHandle* handle, const struct pollfd* fds, int n);
    /* Whether the registered key is down right now, asked of the keyboard
     * itself rather than taken from the events seen: 1 down, 0 up, -1 not
     * known. Called on the listener thread. */
    int (*key_down)(falcon_backend* backend, struct HotkeyHandle* handle);
    void (*close)(falcon_backend* backend);
} falcon_backend_ops;

struct falcon_backend {
    const falcon_backend_ops* ops;
};

/* X11 (XInput 2 raw keys on the root of a private connection). NULL when
 * no X11 session serves. */
falcon_backend* falcon_x11_open(void);
int falcon_x11_available(void);

/* evdev (read-only event nodes of the input folder). NULL when no keyboard
 * node opens. */
falcon_backend* falcon_evdev_open(void);
int falcon_evdev_available(void);

/* The folders of the evdev back end (test hooks in development builds). */
const char* falcon_input_dir(void);
const char* falcon_sysfs_input_dir(void);
/* A test hook by name, or NULL: honoured only in a development build tree. */
const char* falcon_dev_env(const char* name);

/* ---- the handle ---- */
typedef struct HotkeyHandle {
    falcon_backend* backend;  /* the listener of the current registration */
    int stop_fd;              /* eventfd that wakes the listener to stop; -1 */
    uint64_t modifierFlags;
    uint16_t keyCode;         /* macOS code (log lines, modifier rule) */
    uint16_t evdevCode;       /* the same key for the back ends */
    int32_t registered;
    int64_t port;
    HotkeyPostFunction postFunction;
    pthread_t thread;
    atomic_int running;
    uint64_t lastKeyDownTime; /* CLOCK_MONOTONIC ns of the last passed-on down; 0 none */
    uint64_t lastKeyUpTime;
    int keyHeld;              /* a down was passed on and no up since (listener thread only) */
    /* The eight modifier bits held, per device slot (listener thread only). */
    uint8_t deviceModifiers[FALCON_MAX_DEVICES];
    char lastError[FALCON_ERROR_SIZE];
} HotkeyHandle;

/* Called by the back ends on the listener thread. value: 0 up, 1 down,
 * 2 auto-repeat. */
void falcon_key_event(HotkeyHandle* handle, int device, uint16_t evdev_code, int value);
void falcon_set_device_modifiers(HotkeyHandle* handle, int device, uint8_t bits);

/* How often the listener asks the keyboard whether a key it passed on as
 * down is still held: a release it never saw (a lost connection, a device
 * gone, events withheld) then still ends a push-to-talk recording. */
#define FALCON_HELD_CHECK_MS 1000

/* Current CLOCK_MONOTONIC time in nanoseconds. */
uint64_t falcon_now_ns(void);

#ifdef __cplusplus
}
#endif

#endif

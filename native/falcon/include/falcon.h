/* Public C interface of libfalcon (libs-hotkey/libfalcon.so): one global key
 * combination per handle, watched without taking the keys away from the
 * focused application. Presses and releases reach the host as
 * HotkeyEventMessage records through the post function given to
 * wrapper_hotkey_init, called on the handle's listener thread. Lines go to
 * standard error with the prefix "[hotkey-linux] "; a quiet console
 * (wrapper_hotkey_set_console_quiet) gets only the warnings and errors. */
#ifndef FALCON_H
#define FALCON_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's native-port message for one 64-bit integer. */
typedef struct HotkeyEventMessage {
    int32_t kind;    /* 3: a 64-bit integer */
    int32_t padding;
    int64_t value;   /* 1 key down, 0 key up */
} HotkeyEventMessage;

/* Queues the message for the port; true when queued. Called from the
 * listener thread; must not block. */
typedef bool (*HotkeyPostFunction)(int64_t port, HotkeyEventMessage* message);

/* Registration results. */
#define WRAPPER_HOTKEY_OK 0
#define WRAPPER_HOTKEY_BAD_ARGUMENT (-1)
#define WRAPPER_HOTKEY_NO_ACCESS (-2)
#define WRAPPER_HOTKEY_NO_THREAD (-3)

void* wrapper_hotkey_init(int64_t port, HotkeyPostFunction post);
int32_t wrapper_hotkey_register(void* handle, const char* combination);
void wrapper_hotkey_unregister(void* handle);
const char* wrapper_hotkey_last_error(void* handle);
void wrapper_hotkey_free(void* handle);
int32_t wrapper_hotkey_check_permission(void);
int32_t wrapper_hotkey_request_permission(void);
/* Non-zero: only warnings and errors reach standard error, for every
 * handle. Zero (the default): every line. */
void wrapper_hotkey_set_console_quiet(int32_t quiet);

#ifdef __cplusplus
}
#endif

#endif

/* Key combinations: the grammar ("ctrl+alt+space", "alt_r"), the key table
 * with the macOS code of each key and its evdev code, and the modifier
 * bookkeeping shared by the back ends. */
#define _GNU_SOURCE
#include <ctype.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "falcon_internal.h"

/* Zero at start, so every line is printed until the host asks for quiet. One flag serves the whole
   process, and it is atomic because a listener thread may log while another thread changes it. */
static atomic_int console_quiet;

/* Any non-zero value is stored as 1. Relaxed order is enough, since the flag guards no other data. */
void falcon_set_console_quiet(int quiet) { atomic_store_explicit(&console_quiet, quiet != 0, memory_order_relaxed); }

void falcon_log(const char* format, ...) {
    if (atomic_load_explicit(&console_quiet, memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

/* Skips the quiet check that falcon_log makes, so warnings and errors still reach standard error
   on a quiet console. */
void falcon_warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

/* Bytes of s[0..n) that end on a UTF-8 character boundary. */
static size_t utf8_boundary(const char* s, size_t n) {
    if (n == 0) return 0;
    /* Walk back over continuation bytes to the lead byte of the last
     * character, then keep it only when it is complete. */
    size_t i = n;
    size_t back = 0;
    /* A UTF-8 character has at most three continuation bytes, so the walk is bounded even on
       malformed text. */
    while (i > 0 && back < 4 && ((unsigned char)s[i - 1] & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return n; /* only continuation bytes: not UTF-8, keep as is */
    const unsigned char lead = (unsigned char)s[i - 1];
    size_t need = 1;
    if (lead >= 0xF0) need = 4;
    else if (lead >= 0xE0) need = 3;
    else if (lead >= 0xC0) need = 2;
    else return n; /* ASCII lead: complete */
    /* The lead byte and the bytes walked over must make up the whole character. With "é" (C3 A9)
       cut after C3, back is 0 and need is 2, so the cut moves in front of C3; with both bytes
       present, n stays. */
    return back + 1 >= need ? n : i - 1;
}

/* Copies at most max - 1 bytes and a terminator, and returns the bytes copied. A character that
   would be split is left out whole: "abé" is four bytes, so with max 4 the three that fit end
   inside "é" and the result is "ab". With max 0 nothing is written. */
size_t falcon_utf8_copy(char* dst, size_t max, const char* src) {
    if (max == 0) return 0;
    size_t n = strnlen(src, max);
    if (n >= max) n = utf8_boundary(src, max - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

void falcon_utf8_format(char* dst, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(dst, size, format, args);
    va_end(args);
    /* vsnprintf returns the length the full text needs, so a value of size or more means it was
       cut, perhaps inside a character. */
    if (written >= 0 && (size_t)written >= size) dst[utf8_boundary(dst, size - 1)] = '\0';
}

/* ---- grammar ---- */

static uint64_t modifier_word_flag(const char* piece) {
    /* Whole lowercase words only. Sided names such as "alt_r" do not match, so the parser keeps
       them as key words. */
    if (!strcmp(piece, "ctrl") || !strcmp(piece, "control")) return FALCON_FLAG_CONTROL;
    if (!strcmp(piece, "shift")) return FALCON_FLAG_SHIFT;
    if (!strcmp(piece, "alt") || !strcmp(piece, "option")) return FALCON_FLAG_OPTION;
    if (!strcmp(piece, "cmd") || !strcmp(piece, "command") || !strcmp(piece, "super") || !strcmp(piece, "meta"))
        return FALCON_FLAG_COMMAND;
    return 0;
}

/* Splits at "+" and sorts each piece into modifier flags or the key word. "Ctrl+Alt+Space" gives
   the control and option flags and the key word "space"; "ctrl+shift" gives flags alone. The key
   word is not checked here; falcon_lookup_key decides whether it names a key. */
void falcon_parse_combination(const char* combination, falcon_combo* out) {
    memset(out, 0, sizeof *out);
    char work[FALCON_WORK_SIZE];
    falcon_utf8_copy(work, sizeof work, combination);
    /* The cast matters: bytes of non-ASCII characters can be negative as char, which tolower does
       not accept. */
    for (char* p = work; *p; ++p) *p = (char)tolower((unsigned char)*p);

    char* cursor = work;
    while (cursor) {
        char* plus = strchr(cursor, '+');
        if (plus) *plus = '\0';
        char* piece = cursor;
        cursor = plus ? plus + 1 : NULL;
        if (!*piece) continue; /* empty piece between "+" signs */
        while (*piece == ' ') ++piece;
        size_t len = strlen(piece);
        if (len >= 2) {
            while (len > 1 && piece[len - 1] == ' ') piece[--len] = '\0';
        }
        const uint64_t flag = modifier_word_flag(piece);
        if (flag) {
            out->flags |= flag;
            continue;
        }
        /* Any other piece is the key word; the last one wins. */
        falcon_utf8_copy(out->key_word, sizeof out->key_word, piece);
        out->has_key_word = 1;
    }
    /* A piece of spaces alone is trimmed to an empty word, which counts as no key word. */
    if (out->has_key_word && !out->key_word[0]) out->has_key_word = 0;
}

/* ---- key table ---- */

typedef struct named_key {
    const char* name;
    uint16_t mac_code;
    uint16_t evdev_code;
} named_key;

/* Aliases share one pair of codes. Note that "delete" means Backspace here, while "del" and
   "forwarddelete" mean the forward delete key. */
static const named_key kNamedKeys[] = {
    {"space", 49, KEY_SPACE},
    {"enter", 36, KEY_ENTER},
    {"return", 36, KEY_ENTER},
    {"escape", 53, KEY_ESC},
    {"esc", 53, KEY_ESC},
    {"tab", 48, KEY_TAB},
    {"backspace", 51, KEY_BACKSPACE},
    {"delete", 51, KEY_BACKSPACE},
    {"forwarddelete", 117, KEY_DELETE},
    {"del", 117, KEY_DELETE},
    {"home", 115, KEY_HOME},
    {"end", 119, KEY_END},
    {"pageup", 116, KEY_PAGEUP},
    {"pagedown", 121, KEY_PAGEDOWN},
    {"up", 126, KEY_UP},
    {"down", 125, KEY_DOWN},
    {"left", 123, KEY_LEFT},
    {"right", 124, KEY_RIGHT},
    {"ctrl_l", 59, KEY_LEFTCTRL},
    {"control_l", 59, KEY_LEFTCTRL},
    {"ctrl_r", 62, KEY_RIGHTCTRL},
    {"control_r", 62, KEY_RIGHTCTRL},
    {"alt_l", 58, KEY_LEFTALT},
    {"option_l", 58, KEY_LEFTALT},
    {"alt_r", 61, KEY_RIGHTALT},
    {"option_r", 61, KEY_RIGHTALT},
    {"shift_l", 56, KEY_LEFTSHIFT},
    {"shift_r", 60, KEY_RIGHTSHIFT},
    {"super_l", 55, KEY_LEFTMETA},
    {"cmd_l", 55, KEY_LEFTMETA},
    {"super_r", 54, KEY_RIGHTMETA},
    {"cmd_r", 54, KEY_RIGHTMETA},
};

/* Indexed by the function key's number minus one, in step with kFunctionEvdev. Neither set of
   codes runs in sequence, so both need a table. */
static const uint16_t kFunctionMac[12] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
static const uint16_t kFunctionEvdev[12] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5,  KEY_F6,
                                            KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12};

typedef struct char_key {
    char c;
    uint16_t mac_code;
    uint16_t evdev_code;
} char_key;

/* The mac code 0 is a real key, "a", so a zero code must not be taken to mean that no key is set. */
static const char_key kCharKeys[] = {
    {'a', 0, KEY_A},  {'s', 1, KEY_S},  {'d', 2, KEY_D},  {'f', 3, KEY_F},  {'h', 4, KEY_H},  {'g', 5, KEY_G},
    {'z', 6, KEY_Z},  {'x', 7, KEY_X},  {'c', 8, KEY_C},  {'v', 9, KEY_V},  {'b', 11, KEY_B}, {'q', 12, KEY_Q},
    {'w', 13, KEY_W}, {'e', 14, KEY_E}, {'r', 15, KEY_R}, {'y', 16, KEY_Y}, {'t', 17, KEY_T}, {'1', 18, KEY_1},
    {'2', 19, KEY_2}, {'3', 20, KEY_3}, {'4', 21, KEY_4}, {'6', 22, KEY_6}, {'5', 23, KEY_5}, {'9', 25, KEY_9},
    {'7', 26, KEY_7}, {'8', 28, KEY_8}, {'0', 29, KEY_0}, {'o', 31, KEY_O}, {'u', 32, KEY_U}, {'i', 34, KEY_I},
    {'p', 35, KEY_P}, {'l', 37, KEY_L}, {'j', 38, KEY_J}, {'k', 40, KEY_K}, {'n', 45, KEY_N}, {'m', 46, KEY_M},
};

/* Expects a lowercase word, as falcon_parse_combination leaves it. Returns 1 with both codes
   filled in, or 0 with out untouched. */
int falcon_lookup_key(const char* key_word, falcon_key* out) {
    for (size_t i = 0; i < sizeof kNamedKeys / sizeof kNamedKeys[0]; ++i) {
        if (!strcmp(key_word, kNamedKeys[i].name)) {
            out->mac_code = kNamedKeys[i].mac_code;
            out->evdev_code = kNamedKeys[i].evdev_code;
            return 1;
        }
    }
    const size_t len = strlen(key_word);
    /* "f5" gives n = 5 and entry 4: mac code 96 and KEY_F5. "f13" is out of range and ends as
       unknown; a lone "f" is too short and goes on to the character table. */
    if ((len == 2 || len == 3) && key_word[0] == 'f') {
        const int n = atoi(key_word + 1);
        if (n >= 1 && n <= 12) {
            out->mac_code = kFunctionMac[n - 1];
            out->evdev_code = kFunctionEvdev[n - 1];
            return 1;
        }
    }
    if (len == 1) {
        for (size_t i = 0; i < sizeof kCharKeys / sizeof kCharKeys[0]; ++i) {
            if (key_word[0] == kCharKeys[i].c) {
                out->mac_code = kCharKeys[i].mac_code;
                out->evdev_code = kCharKeys[i].evdev_code;
                return 1;
            }
        }
    }
    return 0;
}

uint64_t falcon_modifier_key_flag(uint16_t mac_code) {
    switch (mac_code) {
    case 54:
    case 55: return FALCON_FLAG_COMMAND;
    case 56:
    case 60: return FALCON_FLAG_SHIFT;
    case 58:
    case 61: return FALCON_FLAG_OPTION;
    case 59:
    case 62: return FALCON_FLAG_CONTROL;
    default: return 0; /* Caps Lock (57) and every other key */
    }
}

/* The position in this table is the modifier's bit number in the back ends' masks, left key before
   right. The masks in falcon_flags_of_modifiers depend on this order, so change them together. */
static const uint16_t kModifierCodes[8] = {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT,
                                           KEY_LEFTALT,  KEY_RIGHTALT,  KEY_LEFTMETA,  KEY_RIGHTMETA};

int falcon_modifier_index(uint16_t evdev_code) {
    for (int i = 0; i < 8; ++i) {
        if (kModifierCodes[i] == evdev_code) return i;
    }
    return -1;
}

/* The index must be 0 to 7; it is not checked. */
uint16_t falcon_modifier_code(int index) { return kModifierCodes[index]; }

/* Each mask covers the left and right bit of one modifier, so either side sets the flag. Bits
   0x21, left Ctrl and right Alt, give control and option. */
uint64_t falcon_flags_of_modifiers(uint32_t bits) {
    uint64_t flags = 0;
    if (bits & 0x03u) flags |= FALCON_FLAG_CONTROL;
    if (bits & 0x0Cu) flags |= FALCON_FLAG_SHIFT;
    if (bits & 0x30u) flags |= FALCON_FLAG_OPTION;
    if (bits & 0xC0u) flags |= FALCON_FLAG_COMMAND;
    return flags;
}

#pragma once

// Dictation flow and pasting.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(TranscriptionMode, realtime, batch);
VARNEL_ENUM(StartFailureReason, alreadyRunning, sttEngineNotReady, audioDeviceError);
VARNEL_ENUM(RecordingStopReason, maxDuration);
VARNEL_ENUM(HotkeyPermissionStatus, granted, denied, waylandManualBindOnly, unknown);
VARNEL_ENUM(PastePermissionStatus, granted, denied, unknown);
VARNEL_ENUM(PermissionStatus, notDetermined, granted, denied, unknown);
// What keeps a permission from being granted on this machine.
VARNEL_ENUM(PermissionGap, none, noSoundServer, noCaptureDevice, soundServerSilent, noSession, noXInput2, noXTest,
            notInInputGroup, reloginPending, noKeyboardNode);

// Pasting options: the id is the stored form; labels and descriptions are the
// Russian texts (the settings screens show localised texts of their own).
// "cmd_enter" is pressed as Super+Return.

// Setting "hotkey.activation_mode".
VARNEL_ENUM(HotkeyActivationMode, toggle, pushToTalk);
VARNEL_ENUM_IDS(HotkeyActivationMode, "toggle", "push_to_talk");
VARNEL_ENUM_LABELS(HotkeyActivationMode, "Переключение", "Удержание (push-to-talk)");
VARNEL_ENUM_DESCRIPTIONS(
    HotkeyActivationMode,
    "Нажмите комбинацию, чтобы начать запись, и ещё раз — чтобы остановить.",
    "Удерживайте комбинацию, чтобы записывать. Отпустите — запись остановится.");

// Setting "paste.method".
VARNEL_ENUM(PasteMethod, clipboardCtrlV, direct, shiftInsert, ctrlShiftV, externalScript, none);
VARNEL_ENUM_IDS(PasteMethod, "clipboard_ctrl_v", "direct", "shift_insert", "ctrl_shift_v",
                "external_script", "none");
VARNEL_ENUM_LABELS(PasteMethod, "Буфер обмена (Ctrl+V)", "Прямой набор", "Shift+Insert",
                   "Ctrl+Shift+V", "Внешний скрипт", "Не вставлять");
VARNEL_ENUM_DESCRIPTIONS(
    PasteMethod,
    "Быстро: текст копируется в буфер и вставляется одним Ctrl+V. Рекомендуется для большинства "
    "приложений.",
    "Текст печатается посимвольно, как с клавиатуры. Медленнее, но не трогает буфер обмена и "
    "работает там, где Ctrl+V ненадёжен.",
    "Вставка комбинацией Shift+Insert. Альтернатива для приложений, где Ctrl+V не срабатывает.",
    "Вставка комбинацией Ctrl+Shift+V — для терминалов и приложений с отдельным сочетанием "
    "вставки.",
    "Текст передаётся первым аргументом указанному скрипту. Для своих сценариев вставки.",
    "Автовставка отключена: текст попадает только в историю (и в буфер обмена, если выбрано "
    "сохранение).");

// Setting "paste.typing_tool".
VARNEL_ENUM(TypingTool, auto_, xdotool, wtype, ydotool, dotool, kwtype);  // "auto" is a keyword
VARNEL_ENUM_IDS(TypingTool, "auto", "xdotool", "wtype", "ydotool", "dotool", "kwtype");
VARNEL_ENUM_LABELS(TypingTool, "Авто", "xdotool", "wtype", "ydotool", "dotool", "kwtype");
VARNEL_ENUM_DESCRIPTIONS(TypingTool, "Выбрать инструмент автоматически по типу сессии.",
                         "X11: набор через xdotool.", "Wayland: набор через wtype.",
                         "uinput: набор через ydotool (нужен daemon).",
                         "uinput: набор через dotool.", "KDE Wayland: набор через kwtype.");

// Setting "paste.auto_submit_key".
VARNEL_ENUM(AutoSubmitKey, none, enter, ctrlEnter, cmdEnter);
VARNEL_ENUM_IDS(AutoSubmitKey, "none", "enter", "ctrl_enter", "cmd_enter");
VARNEL_ENUM_LABELS(AutoSubmitKey, "Не отправлять", "Enter", "Ctrl+Enter", "Super+Enter");
VARNEL_ENUM_DESCRIPTIONS(AutoSubmitKey, "После вставки ничего не нажимать.",
                         "После вставки нажать Enter (отправить сообщение).",
                         "После вставки нажать Ctrl+Enter.",
                         "После вставки нажать Super+Enter.");

// Setting "paste.clipboard_handling".
VARNEL_ENUM(ClipboardHandling, dontModify, keepInClipboard);
VARNEL_ENUM_IDS(ClipboardHandling, "dont_modify", "keep_in_clipboard");
VARNEL_ENUM_LABELS(ClipboardHandling, "Не изменять буфер", "Оставить в буфере");
VARNEL_ENUM_DESCRIPTIONS(ClipboardHandling, "Исходный буфер обмена восстанавливается после вставки.",
                         "Вставленный текст остаётся в буфере обмена.");

// What became of a paste, as the shell answers finishRecordingAndPaste:
// pasted into the target (it read the clipboard, or the text was typed),
// left on the clipboard for the user (who was told so), not pasted at all,
// or skipped (method "none").
VARNEL_ENUM(PasteOutcome, pasted, onClipboard, notPasted, skipped);
VARNEL_ENUM_IDS(PasteOutcome, "pasted", "on_clipboard", "not_pasted", "skipped");

}  // namespace varnel

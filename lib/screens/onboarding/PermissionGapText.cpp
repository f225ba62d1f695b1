/*
 * Maps each permission gap to the sentence the user reads, in Russian or English, and to a shell
 * command where there is one. The functions are static and keep no state, so callers ask again
 * whenever the gap or the language changes. text and command are read as a pair for the same gap:
 * PermissionGapView puts the sentence above the command and hides the command row when command
 * returns nothing.
 */
#include "screens/onboarding/PermissionGapText.h"

namespace varnel {

QString PermissionGapText::text(PermissionGap gap, bool ru) {
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a newly added gap.
    switch (gap) {
    case PermissionGap::noSoundServer:
        return ru ? QStringLiteral("Звуковой сервер не запущен. Запустите PipeWire или PulseAudio, затем проверьте снова.")
                  : QStringLiteral("No sound server is running. Start PipeWire or PulseAudio, then check again.");
    case PermissionGap::noCaptureDevice:
        return ru ? QStringLiteral("Микрофон не найден. Подключите микрофон или выберите вход в настройках звука.")
                  : QStringLiteral("No microphone was found. Connect a microphone or choose an input in the sound settings.");
    case PermissionGap::soundServerSilent:
        return ru ? QStringLiteral("Звуковой сервер не ответил вовремя. Проверьте снова через пару секунд.")
                  : QStringLiteral("The sound server did not answer in time. Check again in a few seconds.");
    case PermissionGap::noSession:
        return ru ? QStringLiteral("Не найден сеанс X11 или Wayland, поэтому горячая клавиша не видит клавиатуру. "
                                   "Запустите Varnel из своего графического сеанса.")
                  : QStringLiteral("No X11 or Wayland session was found, so the hotkey cannot see the keyboard. "
                                   "Start Varnel from your desktop session.");
    // The two X extensions serve opposite directions: XInput 2 lets the hotkey see key presses,
    // and XTEST lets the program produce them. Each therefore has its own sentence.
    case PermissionGap::noXInput2:
        return ru ? QStringLiteral("В X-сервере нет расширения XInput 2 — без него глобальная горячая клавиша не видит нажатий.")
                  : QStringLiteral("The X server lacks the XInput 2 extension, which the global hotkey needs to see key presses.");
    case PermissionGap::noXTest:
        return ru ? QStringLiteral("В X-сервере нет расширения XTEST — без него Varnel не может нажать Ctrl+V, чтобы вставить текст.")
                  : QStringLiteral("The X server lacks the XTEST extension, which Varnel needs to press Ctrl+V and paste the text.");
    // The sentence ends with a colon because the command for this gap is shown right after it. If
    // command() stops returning one, this wording has to change too.
    case PermissionGap::notInInputGroup:
        return ru ? QStringLiteral("В Wayland горячая клавиша читает клавиатуру из /dev/input. Добавьте себя в группу input, "
                                   "затем выйдите из системы и войдите снова:")
                  : QStringLiteral("On Wayland the hotkey reads the keyboard from /dev/input. Add yourself to the input group, "
                                   "then log out and back in:");
    // Group membership is picked up at login, and running processes keep the groups they started
    // with. Repeating the command would not help here, so this gap has a sentence but no command.
    case PermissionGap::reloginPending:
        return ru ? QStringLiteral("Вы уже в группе input, но текущий сеанс об этом не знает. Выйдите из системы и войдите снова.")
                  : QStringLiteral("You are in the input group, but this session does not know it yet. Log out and back in.");
    case PermissionGap::noKeyboardNode:
        return ru ? QStringLiteral("В /dev/input нет клавиатуры, которую можно прочитать. Проверьте, что клавиатура подключена "
                                   "и узлы /dev/input/event* принадлежат группе input.")
                  : QStringLiteral("No readable keyboard was found in /dev/input. Check that a keyboard is connected and that "
                                   "the /dev/input/event* nodes belong to the input group.");
    // Leaves the switch for the general sentence below, which also covers a value outside the
    // listed ones.
    case PermissionGap::none: break;
    }
    return ru ? QStringLiteral("Проверьте снова через пару секунд.") : QStringLiteral("Check again in a few seconds.");
}

std::optional<QString> PermissionGapText::command(PermissionGap gap) {
    // $USER stays as literal text in the command; the shell in which the user runs it fills in the
    // name.
    if (gap == PermissionGap::notInInputGroup) return QString::fromLatin1(kInputGroupCommand);
    return std::nullopt;
}

// Takes no gap, since the advice is about going on without keyboard access. The --toggle-recording
// option is spelled out in both languages and must match in both.
QString PermissionGapText::toggleCommandFallback(bool ru) {
    return ru ? QStringLiteral("Можно продолжить и без этого: назначьте в настройках рабочего стола сочетание клавиш на команду "
                               "varnel --toggle-recording — оно начинает и заканчивает диктовку. Диктовка с удержанием клавиши "
                               "работает только с доступом к клавиатуре.")
              : QStringLiteral("You can go on without it: in your desktop's keyboard settings, bind a shortcut to the command "
                               "varnel --toggle-recording, which starts and stops dictation. Hold-to-talk needs the keyboard "
                               "access.");
}

// This label and the next are two states of one button, which PermissionGapView switches between
// after a copy.
QString PermissionGapText::copyLabel(bool ru) { return ru ? QStringLiteral("Копировать") : QStringLiteral("Copy"); }

QString PermissionGapText::copiedLabel(bool ru) { return ru ? QStringLiteral("Скопировано") : QStringLiteral("Copied"); }

}  // namespace varnel

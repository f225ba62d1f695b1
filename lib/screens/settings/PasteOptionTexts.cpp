/*
 * Turns the paste settings' choices into the English or Russian text that the settings rows show.
 * It keeps no state: the caller passes the language with each request, and strings that differ by
 * language are mostly picked by one small helper. Labels name a choice in a list, while
 * descriptions explain the choice in force. A stored typing pause goes through typingSpeedShown
 * first, and its result is what the speed list selects and what typingSpeedDescription expects.
 */
#include "screens/settings/PasteOptionTexts.h"

#include <QList>

namespace varnel {

namespace {
// Both literals are decoded as UTF-8, which the Cyrillic text needs, and only the chosen one is
// converted.
QString pasteText(bool russian, const char* english, const char* russianText) {
    return russian ? QString::fromUtf8(russianText) : QString::fromUtf8(english);
}
}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a method is added. Shortcut names such as Shift+Insert read the same in both languages and
// skip the language choice.
QString PasteOptionTexts::label(PasteMethod method, bool russian) {
    switch (method) {
    case PasteMethod::clipboardCtrlV: return pasteText(russian, "Clipboard (Ctrl+V)", "Буфер обмена (Ctrl+V)");
    case PasteMethod::direct: return pasteText(russian, "Direct typing", "Прямой набор");
    case PasteMethod::shiftInsert: return QStringLiteral("Shift+Insert");
    case PasteMethod::ctrlShiftV: return QStringLiteral("Ctrl+Shift+V");
    case PasteMethod::externalScript: return pasteText(russian, "External script", "Внешний скрипт");
    case PasteMethod::none: return pasteText(russian, "Don't paste", "Не вставлять");
    }
    // Reached only for a value outside the listed enumerators; the caller then gets an empty
    // string instead of undefined behaviour.
    return QString();
}

// Needs a case for each method just as label() does: a method added to only one of the two would
// show an empty text in the other place.
QString PasteOptionTexts::description(PasteMethod method, bool russian) {
    switch (method) {
    case PasteMethod::clipboardCtrlV:
        return pasteText(russian, "Fast: text is copied to the clipboard and pasted with one Ctrl+V. Recommended for most apps.",
                    "Быстро: текст копируется в буфер и вставляется одним Ctrl+V. Рекомендуется для большинства приложений.");
    case PasteMethod::direct:
        return pasteText(russian,
                    "Text is typed character by character, like on a keyboard. Slower, but doesn't touch the clipboard and "
                    "works where Ctrl+V is unreliable.",
                    "Текст печатается посимвольно, как с клавиатуры. Медленнее, но не трогает буфер обмена и работает там, "
                    "где Ctrl+V ненадёжен.");
    case PasteMethod::shiftInsert:
        return pasteText(russian, "Paste using Shift+Insert. An alternative for apps where Ctrl+V doesn't work.",
                    "Вставка комбинацией Shift+Insert. Альтернатива для приложений, где Ctrl+V не срабатывает.");
    case PasteMethod::ctrlShiftV:
        return pasteText(russian, "Paste using Ctrl+Shift+V — for terminals and apps with a separate paste shortcut.",
                    "Вставка комбинацией Ctrl+Shift+V — для терминалов и приложений с отдельным сочетанием вставки.");
    case PasteMethod::externalScript:
        return pasteText(russian, "Text is passed as the first argument to the specified script. For custom paste scenarios.",
                    "Текст передаётся первым аргументом указанному скрипту. Для своих сценариев вставки.");
    case PasteMethod::none:
        return pasteText(russian, "Auto-paste is disabled: text only goes to history (and clipboard, if saving is enabled).",
                    "Автовставка отключена: текст попадает только в историю (и в буфер обмена, если выбрано сохранение).");
    }
    return QString();
}

// Only the automatic choice is translated. The other tools are shown by their enum id, so a new
// tool gets a label without a change here, but its description still needs a case below.
QString PasteOptionTexts::label(TypingTool tool, bool russian) {
    if (tool == TypingTool::auto_) return pasteText(russian, "Auto", "Авто");
    return enumId(tool);
}

QString PasteOptionTexts::description(TypingTool tool, bool russian) {
    switch (tool) {
    case TypingTool::auto_:
        return pasteText(russian, "Automatically pick a tool based on the session type.", "Выбрать инструмент автоматически по типу сессии.");
    case TypingTool::xdotool: return pasteText(russian, "X11: typing via xdotool.", "X11: набор через xdotool.");
    case TypingTool::wtype: return pasteText(russian, "Wayland: typing via wtype.", "Wayland: набор через wtype.");
    case TypingTool::ydotool:
        return pasteText(russian, "uinput: typing via ydotool (requires a daemon).", "uinput: набор через ydotool (нужен daemon).");
    case TypingTool::dotool: return pasteText(russian, "uinput: typing via dotool.", "uinput: набор через dotool.");
    case TypingTool::kwtype: return pasteText(russian, "KDE Wayland: typing via kwtype.", "KDE Wayland: набор через kwtype.");
    }
    return QString();
}

QString PasteOptionTexts::label(AutoSubmitKey key, bool russian) {
    switch (key) {
    case AutoSubmitKey::none: return pasteText(russian, "Don't submit", "Не отправлять");
    case AutoSubmitKey::enter: return QStringLiteral("Enter");
    case AutoSubmitKey::ctrlEnter: return QStringLiteral("Ctrl+Enter");
    case AutoSubmitKey::cmdEnter: return QStringLiteral("Super+Enter");
    }
    return QString();
}

QString PasteOptionTexts::description(AutoSubmitKey key, bool russian) {
    switch (key) {
    case AutoSubmitKey::none: return pasteText(russian, "Don't press anything after pasting.", "После вставки ничего не нажимать.");
    case AutoSubmitKey::enter:
        return pasteText(russian, "Press Enter after pasting (send the message).", "После вставки нажать Enter (отправить сообщение).");
    case AutoSubmitKey::ctrlEnter: return pasteText(russian, "Press Ctrl+Enter after pasting.", "После вставки нажать Ctrl+Enter.");
    case AutoSubmitKey::cmdEnter: return pasteText(russian, "Press Super+Enter after pasting.", "После вставки нажать Super+Enter.");
    }
    return QString();
}

// Whatever is not dontModify reads as "Keep in clipboard". A third enumerator would silently take
// that text, with no compiler hint as in the switches above.
QString PasteOptionTexts::label(ClipboardHandling handling, bool russian) {
    return handling == ClipboardHandling::dontModify ? pasteText(russian, "Keep original clipboard", "Не изменять буфер")
                                                     : pasteText(russian, "Keep in clipboard", "Оставить в буфере");
}

QString PasteOptionTexts::description(ClipboardHandling handling, bool russian) {
    return handling == ClipboardHandling::dontModify
               ? pasteText(russian, "The original clipboard contents are restored after pasting.",
                      "Исходный буфер обмена восстанавливается после вставки.")
               : pasteText(russian, "The pasted text remains in the clipboard.", "Вставленный текст остаётся в буфере обмена.");
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Each value has a name in typingSpeedLabel; a value added here alone would appear as
// a bare number.
const QList<int>& PasteOptionTexts::typingSpeeds() {
    static const QList<int> speeds{0, 15, 40, 80};
    return speeds;
}

// A pause without a name falls through to its digits, so 25 gives "25".
QString PasteOptionTexts::typingSpeedLabel(int ms, bool russian) {
    switch (ms) {
    case 0: return pasteText(russian, "Instant", "Мгновенно");
    case 15: return pasteText(russian, "Fast", "Быстро");
    case 40: return pasteText(russian, "Typewriter", "Печатная машинка");
    case 80: return pasteText(russian, "Slow", "Медленно");
    }
    return QString::number(ms);
}

// The match is exact, not nearest: 40 stays 40, while 25 or a negative pause gives 0 and is shown
// as "Instant". Only the displayed value is mapped; the stored one is not touched.
int PasteOptionTexts::typingSpeedShown(int storedMs) { return typingSpeeds().contains(storedMs) ? storedMs : 0; }

// Zero has its own sentence because there is no pause to name. Any other value is put into the
// text, so 40 gives "Typing effect: 40 ms between characters."
QString PasteOptionTexts::typingSpeedDescription(int shownMs, bool russian) {
    if (shownMs == 0) return pasteText(russian, "Instant — the whole text at once.", "Мгновенно — весь текст сразу.");
    return russian ? QStringLiteral("Эффект печати: %1 мс между символами.").arg(shownMs)
                   : QStringLiteral("Typing effect: %1 ms between characters.").arg(shownMs);
}

}  // namespace varnel

/*
 * Turns the paste settings into three other forms: a one-line text, the argument map for the paste
 * call, and a table of methods by window class parsed from the user's rows. Enum values leave here
 * as their ids, not as numbers. The parsed table ends up in methodsByClass, which the argument map
 * carries along when it has entries.
 */
#include "core/settings/PasteOptions.h"

#include "core/text/TextForm.h"

#include <QRegularExpression>

namespace varnel {

QString PasteOptions::toString() const {
    // The script path and the table of window classes do not appear in this text, so two options
    // that print alike can still differ under operator==.
    return TextForm(QStringLiteral("PasteOptions"))
        .field(QStringLiteral("method"), enumId(method))
        .field(QStringLiteral("typingTool"), enumId(typingTool))
        .field(QStringLiteral("autoSubmit"), enumId(autoSubmitKey))
        .field(QStringLiteral("appendSpace"), appendTrailingSpace)
        .field(QStringLiteral("delay"), QString::number(pasteDelayMs) + QStringLiteral("ms"))
        .field(QStringLiteral("clipboard"), enumId(clipboardHandling))
        .field(QStringLiteral("typeDelay"), QString::number(directTypeDelayMs) + QStringLiteral("ms"))
        .toString();
}

PasteOptions PasteOptions::withMethod(PasteMethod newMethod) const {
    PasteOptions copy = *this;
    copy.method = newMethod;
    return copy;
}

QMap<QString, QString> PasteOptions::parseMethodsByClass(const QString& rows) {
    // Methods are compared with these exact lower-case ids after trimming, so "Shift_Insert" is
    // accepted and "shift-insert" is dropped.
    static const QStringList methods{QStringLiteral("ctrl_shift_v"), QStringLiteral("shift_insert"),
                                     QStringLiteral("direct"), QStringLiteral("clipboard_ctrl_v")};
    QMap<QString, QString> out;
    static const QRegularExpression separators(QStringLiteral("[,;\\n]"));
    for (const QString& row : rows.split(separators, Qt::SkipEmptyParts)) {
        const qsizetype eq = row.indexOf(u'=');
        // Drops rows without "=" and rows that begin with it, which have no class name.
        if (eq <= 0) continue;
        // Only the first "=" splits the row. From "XTerm = Shift_Insert; =direct; foo=paste" just
        // one entry remains, "xterm" with "shift_insert".
        const QString windowClass = row.left(eq).trimmed().toLower();
        const QString method = row.mid(eq + 1).trimmed().toLower();
        // A class given twice keeps the method of its last valid row, because insert replaces the
        // earlier entry.
        if (!windowClass.isEmpty() && methods.contains(method)) out.insert(windowClass, method);
    }
    return out;
}

QVariantMap PasteOptions::finishRecordingAndPasteArguments(const QString& text) const {
    QVariantMap args{
        {QStringLiteral("text"), text},
        {QStringLiteral("method"), enumId(method)},
        {QStringLiteral("clipboardHandling"), enumId(clipboardHandling)},
        {QStringLiteral("autoSubmit"), enumId(autoSubmitKey)},
        {QStringLiteral("appendSpace"), appendTrailingSpace},
        {QStringLiteral("pasteDelayMs"), pasteDelayMs},
        {QStringLiteral("typeDelayMs"), directTypeDelayMs},
    };
    // Without rows the key is left out altogether instead of being sent as an empty map.
    if (!methodsByClass.isEmpty()) {
        QVariantMap rows;
        // Copied one by one because the argument needs a map of QVariant values, while the field
        // holds QString values.
        for (auto it = methodsByClass.begin(); it != methodsByClass.end(); ++it) rows.insert(it.key(), *it);
        args.insert(QStringLiteral("methodsByClass"), rows);
    }
    return args;
}

}  // namespace varnel

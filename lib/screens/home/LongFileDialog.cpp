/*
 * Asks whether to go on with a file of the given length and delivers the answer as a future bool.
 * ask() builds the content inside showDsDialog; each button closes the dialog with true or false,
 * and a continuation maps what comes back, including no value at all, to a plain yes or no. The
 * wording comes from message() and hoursText(), which need no widget.
 */
#include "screens/home/LongFileDialog.h"

#include "screens/home/HomeDialogParts.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SecondaryPillButton.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varnel {

// Rounded to one decimal, with a decimal point in either language: 5,000 s is about 1.39 h and
// gives "1.4".
QString LongFileDialog::hoursText(double seconds) { return QString::number(seconds / 3600.0, 'f', 1); }

QString LongFileDialog::message(double seconds, bool russian) {
    const QString hours = hoursText(seconds);
    return russian ? QStringLiteral("Этот файл длится около ") + hours +
                         QStringLiteral(" ч — транскрибация может занять много времени и памяти. Продолжить?")
                   : QStringLiteral("This file is about ") + hours +
                         QStringLiteral(" hours long — transcription may take a while and use significant memory. Continue?");
}

QFuture<bool> LongFileDialog::ask(QWidget* context, double seconds) {
    const bool ru = KitPainter::isRussian(context);
    QFuture<QVariant> answer = showDsDialog(
        context,
        [ru, seconds](const DsDialogClose& close) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("long-file-dialog"));
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 24, 24, 20);
            column->setSpacing(12);
            column->addWidget(homeDialogTitle(ru ? QStringLiteral("Длинный файл") : QStringLiteral("Long file"), content));
            column->addWidget(homeDialogText(message(seconds, ru), content));
            column->addSpacing(8);
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            // The handler copies close, since a click comes after the builder has returned.
            auto* cancel = new SecondaryPillButton(ru ? QStringLiteral("Отмена") : QStringLiteral("Cancel"),
                                                   [close] { close(false); }, std::nullopt, content);
            cancel->setObjectName(QStringLiteral("long-file-cancel"));
            auto* go = new PrimaryPillButton(ru ? QStringLiteral("Продолжить") : QStringLiteral("Continue"),
                                             [close] { close(true); }, std::nullopt, content);
            go->setObjectName(QStringLiteral("long-file-continue"));
            // A filter sees only the keys sent to its own control, so both buttons need one.
            installArrowFocus(cancel);
            installArrowFocus(go);
            buttons->addWidget(cancel);
            buttons->addSpacing(8);
            buttons->addWidget(go);
            column->addLayout(buttons);
            return content;
        },
        kMaxWidth);
    // Only a valid true counts as consent. With the Sync launch the mapping runs on the thread
    // that finishes the answer, or at once if it is already finished.
    return answer.then(QtFuture::Launch::Sync, [](const QVariant& value) { return value.isValid() && value.toBool(); });
}

}  // namespace varnel

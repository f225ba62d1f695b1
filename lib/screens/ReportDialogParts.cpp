/*
 * Supplies the labels, fields, buttons and rows that the report dialogs share, so that they look
 * alike, and runs the step that opens the log review. The builders give their widgets an object
 * name and the parent passed in; the layouts come back without a parent, and the caller has to add
 * them to one. Status labels and sending rings start hidden: setStatus shows the former, and the
 * caller shows the latter.
 */
#include "screens/ReportDialogParts.h"

#include "screens/LogsReviewDialog.h"
#include "updates/FeedbackReport.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/theme/TextStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace varnel {

QLabel* ReportDialogParts::title(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(TextStyle::of(18, 600, Qt::white).font());
    // Only the font is taken from TextStyle, so the label's colour has to be set here as well.
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

QLabel* ReportDialogParts::line(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(TextStyle::of(13, 400, kit::secondaryText()).font());
    // The colour is written out here, so a change to kit::secondaryText() alone does not recolour
    // the line.
    label->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    return label;
}

QLabel* ReportDialogParts::status(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Lets the user select a message, such as an error, and copy it.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(TextStyle::of(13, 500, Qt::white).font());
    label->hide();
    return label;
}

void ReportDialogParts::setStatus(QLabel* label, const QString& text, const QColor& color) {
    label->setText(text);
    // The background is the text colour at 12% opacity. It is written with HexArgb because the
    // plain name() leaves out the alpha and would give a solid block.
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 8px;")
                             .arg(color.name(), kit::withAlpha(color, 0.12).name(QColor::HexArgb)));
    // An empty text hides the label, which is also the way to clear an earlier message.
    label->setVisible(!text.isEmpty());
}

QFont ReportDialogParts::monospace(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    // The hint makes Qt fall back to another fixed-width font when the named one is not installed.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}

QString ReportDialogParts::fieldStyle() {
    return QStringLiteral(
        "QPlainTextEdit, QLineEdit { color: white; background: #2C2C2E; border: 1px solid rgba(255,255,255,0.15); border-radius: 10px;"
        " padding: 6px; selection-background-color: #5B8DEF; }"
        "QScrollBar { background: transparent; width: 8px; height: 8px; }"
        "QScrollBar::handle { background: rgba(255,255,255,0.18); border-radius: 3px; min-height: 24px; min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

QPlainTextEdit* ReportDialogParts::textField(const QString& hint, int lines, const QString& name, QWidget* parent) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setFont(TextStyle::of(14, 400, Qt::white).font());
    field->setStyleSheet(fieldStyle());
    field->setTabChangesFocus(true);
    // Measured after setFont, so that it is the field's own font that counts. With a line spacing
    // of 17 and 4 lines the height is 17 * 4 + 22 = 90, and longer text scrolls.
    const int lineHeight = QFontMetrics(field->font()).lineSpacing();
    field->setFixedHeight(lineHeight * lines + 22);
    return field;
}

SecondaryPillButton* ReportDialogParts::reviewButton(bool russian, std::function<void()> onPressed, const QString& name,
                                                    QWidget* parent) {
    auto* button = new SecondaryPillButton(russian ? QStringLiteral("Просмотреть логи") : QStringLiteral("Review logs"),
                                           std::move(onPressed), std::nullopt, parent);
    button->setObjectName(name);
    return button;
}

ProgressRing* ReportDialogParts::sendingRing(UiClock& clock, const QString& name, QWidget* parent) {
    auto* ring = new ProgressRing(18, parent);
    ring->setClock(clock);
    ring->setObjectName(name);
    ring->hide();
    return ring;
}

QVBoxLayout* ReportDialogParts::besidePrimary(QWidget* button) {
    auto* column = new QVBoxLayout;
    // The primary button keeps room for its glow above its face. The same margin here lowers the
    // neighbour to match: with a top glow of 12 it starts 12 pixels down. The stretch below holds
    // it there.
    column->setContentsMargins(0, PrimaryPillButton::glowMargins().top(), 0, 0);
    column->addWidget(button);
    column->addStretch(1);
    return column;
}

QHBoxLayout* ReportDialogParts::actionRow(QWidget* dismiss, QWidget* ring, QWidget* send) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addLayout(besidePrimary(dismiss));
    // A hidden ring takes no room in the row, so the buttons move apart only while it is shown.
    row->addWidget(ring);
    row->addWidget(send);
    return row;
}

QString ReportDialogParts::errorText(const QString& what, bool russian) {
    return (russian ? QStringLiteral("Ошибка: ") : QStringLiteral("Error: ")) + what;
}

CoResult<std::optional<QString>> ReportDialogParts::reviewLogs(QWidget* owner, QFuture<FeedbackReport> building,
                                                               std::optional<QString> edited) {
    // The owner may be destroyed while the report is being built; the guarded pointer turns null
    // then, and no dialog is opened. A report with nothing to review ends the same way.
    QPointer<QWidget> self(owner);
    const FeedbackReport report = co_await building;
    if (!self || !report.hasReviewableContent()) co_return std::nullopt;
    // An earlier edit wins over the report's own text, even when it is an empty string, so
    // reopening the review goes on from where the user left it.
    const QString text = edited ? *edited : report.reviewText();
    QFuture<std::optional<QString>> reviewing = showLogsReviewDialog(self, text);
    const std::optional<QString> reviewed = co_await reviewing;
    // No value here can mean a cancel, a missing owner or nothing to review; the caller cannot
    // tell these apart from the result.
    co_return reviewed;
}

}  // namespace varnel

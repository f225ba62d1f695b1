/*
 * Lays out a plain black page that centres an icon, a title and an error text between two equal
 * stretches. The language is chosen once, at construction, and only affects the title; the error
 * text is shown as passed in. The page depends on nothing but Qt widgets and its arguments, with
 * the icon painted by a small local widget instead of loaded from a file.
 */
#include "screens/StartupErrorScreen.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {
// The 56 px error icon: an exclamation mark in a circle outline.
class ErrorIcon : public QWidget {
public:
    explicit ErrorIcon(QWidget* parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    // The circle is centred at (28, 28) with radius 23; half of the 4.5 px pen adds 2.25, so the
    // outline reaches 25.25 and stays inside the 56 px square.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor red(0xFF, 0x45, 0x3A);
        p.setPen(QPen(red, 4.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 5, 46, 46));
        // The round cap gives the stroke its rounded ends and turns the single point below it into
        // a dot 5 px wide.
        p.setPen(QPen(red, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(28, 16), QPointF(28, 31));
        p.drawPoint(QPointF(28, 39.5));
    }
};
}  // namespace

// Static, so the title for a language can be had without building the screen.
QString StartupErrorScreen::titleFor(bool russian) {
    return russian ? QStringLiteral("Не удалось запустить приложение") : QStringLiteral("Failed to start the app");
}

StartupErrorScreen::StartupErrorScreen(const QString& error, bool russian, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("startup-error"));
    // Without this the widget would not fill its background with the black Window colour set
    // below.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->addStretch();
    auto* icon = new ErrorIcon(this);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    title_ = new QLabel(titleFor(russian), this);
    QFont tf = title_->font();
    tf.setPixelSize(22);
    tf.setWeight(QFont::DemiBold);
    title_->setFont(tf);
    title_->setAlignment(Qt::AlignHCenter);
    title_->setStyleSheet(QStringLiteral("color: white;"));
    title_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addSpacing(12);

    error_ = new QLabel(this);
    error_->setTextFormat(Qt::PlainText);  // an error text is shown as it is, never as markup
    error_->setText(error);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    error_->setFont(mono);
    error_->setAlignment(Qt::AlignHCenter);
    error_->setWordWrap(true);
    // Selection by mouse and keyboard lets the user copy the error text, as the page offers no
    // button for it.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    error_->setStyleSheet(QStringLiteral("color: #9CA3AF; line-height: 150%;"));
    layout->addWidget(error_);
    layout->addStretch();
}

QString StartupErrorScreen::title() const { return title_->text(); }
QString StartupErrorScreen::errorText() const { return error_->text(); }

}  // namespace varnel

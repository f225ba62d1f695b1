/*
 * Backs the overlay tests with an animation clock moved by hand, a tap on Qt's message stream, and
 * small image and path helpers. The clock installs itself when built and alternates frames with
 * queued events while it advances. The log capture swaps in a static handler, which finds the live
 * object through one file-level pointer and hands lines on to the handler it replaced.
 */
#include "OverlayTestSupport.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

namespace varnel::test {

namespace {
LogCapture* gCapture = nullptr;
}

TestAnimationDriver::TestAnimationDriver() {
    install();
    keepAlive_.start();
    QCoreApplication::processEvents();
}

TestAnimationDriver::~TestAnimationDriver() {
    keepAlive_.stop();
    uninstall();
}

void TestAnimationDriver::advanceBy(qint64 ms) {
    // Animations started since the last frame register on a queued call.
    QCoreApplication::processEvents();
    // A call with 40 runs frames of 16, 16 and 8, so the clock lands exactly on the requested
    // time.
    while (ms > 0) {
        const qint64 step = std::min<qint64>(16, ms);
        elapsed_ += step;
        ms -= step;
        advance();
        QCoreApplication::processEvents();
    }
}

LogCapture::LogCapture() {
    gCapture = this;
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    // Putting previous_ back first means no message arrives here once gCapture is null.
    qInstallMessageHandler(previous_);
    gCapture = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gCapture) {
        gCapture->lines_.append(message);
        if (gCapture->previous_) gCapture->previous_(type, context, message);
    }
}

int LogCapture::count(const QString& text) const {
    int n = 0;
    for (const QString& line : lines_) {
        if (line.contains(text)) ++n;
    }
    return n;
}

QImage solidIcon(int size, const QColor& color) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(size * 0.3, size * 0.3, size * 0.4, size * 0.4));
    return image;
}

QString artifactPath(const QString& fileName) {
    const QString dir = buildDir() + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + fileName;
}

}  // namespace varnel::test

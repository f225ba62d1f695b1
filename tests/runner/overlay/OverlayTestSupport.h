#pragma once

#include <QAnimationDriver>
#include <QColor>
#include <QImage>
#include <QStringList>
#include <QtGlobal>

namespace varnel::test {

// Qt's animation clock under the test's control: installed for the
// object's lifetime, it moves only when advanceBy is called, in frames of
// at most 16 ms with queued events run between them. It keeps one endless
// animation of its own running: Qt resets its time base whenever nothing
// animates, and the next frame would hand a new animation the clock's whole
// reading at once.
class TestAnimationDriver : public QAnimationDriver {
public:
    TestAnimationDriver();
    ~TestAnimationDriver() override;
    qint64 elapsed() const override { return elapsed_; }
    void advanceBy(qint64 ms);

private:
    class KeepAlive : public QAbstractAnimation {
    public:
        int duration() const override { return -1; }

    protected:
        void updateCurrentTime(int) override {}
    };

    qint64 elapsed_ = 0;
    KeepAlive keepAlive_;
};

// Collects the Qt message lines (the panel's log) while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const { return lines_; }
    int count(const QString& text) const;
    bool contains(const QString& text) const { return count(text) > 0; }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

// A square icon of one colour with a white dot, for the target and mode icons.
QImage solidIcon(int size, const QColor& color);
// Where screenshots go (build/artifacts/), created on first use.
QString artifactPath(const QString& fileName);

}  // namespace varnel::test

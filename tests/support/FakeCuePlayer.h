#pragma once

#include "audio/CuePlayer.h"
#include "audio/SystemSoundPlayer.h"
#include "core/Errors.h"
#include "stt/EngineClock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace varnel::test {

// A cue player that plays nothing and keeps a journal of its calls with the
// clock's time ("play <bytes> @<ms>" and "stop @<ms>"); `failWith` makes
// the next plays throw.
class FakeCuePlayer : public CuePlayer {
public:
    struct Journal {
        QStringList calls;
        std::vector<QByteArray> played;
        QString failWith;
    };
    FakeCuePlayer(std::shared_ptr<Journal> journal, std::shared_ptr<EngineClock> clock)
        : journal_(std::move(journal)), clock_(std::move(clock)) {}
    void play(const QByteArray& wav, double volume) override {
        if (!journal_->failWith.isEmpty()) throw VarnelError(journal_->failWith);
        journal_->played.push_back(wav);
        journal_->calls << QStringLiteral("play %1 v=%2 @%3").arg(wav.size()).arg(volume).arg(ms());
    }
    void stop() override { journal_->calls << QStringLiteral("stop @%1").arg(ms()); }

private:
    qint64 ms() const { return clock_ ? qint64(clock_->now().count() / 1000) : 0; }
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<EngineClock> clock_;
};

// System sounds that play nothing: the event ids asked for.
class FakeSystemSounds : public SystemSoundPlayer {
public:
    void play(const QString& eventId) override {
        if (!failWith.isEmpty()) throw VarnelError(failWith);
        played << eventId;
    }
    QStringList played;
    QString failWith;
};

}  // namespace varnel::test

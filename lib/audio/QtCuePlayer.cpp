#include "audio/QtCuePlayer.h"

#include "audio/WavReader.h"
#include "core/Errors.h"
#include "core/startup/AppLifecycle.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

namespace varnel {

namespace {
QString audioSinkError(QAudio::Error e) {
    switch (e) {
    case QAudio::NoError: return QStringLiteral("no error");
    case QAudio::OpenError: return QStringLiteral("the audio output could not be opened");
    case QAudio::IOError: return QStringLiteral("the audio output failed while writing");
    case QAudio::UnderrunError: return QStringLiteral("audio output underrun");
    case QAudio::FatalError: return QStringLiteral("the audio output is not usable");
    }
    return QStringLiteral("audio output error");
}
}  // namespace

QtCuePlayer::QtCuePlayer() = default;

QtCuePlayer::~QtCuePlayer() { stop(); }

void QtCuePlayer::play(const QByteArray& wav, double volume) {
    std::optional<WavPcm16> pcm = WavReader::readPcm16(wav);
    if (!pcm) throw VarnelError(QStringLiteral("not a 16-bit PCM WAV"));
    stop();
    AppLifecycle::noteToolkitAudioStarted();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) throw VarnelError(QStringLiteral("no audio output device"));
    QAudioFormat format;
    format.setSampleRate(pcm->sampleRate);
    format.setChannelCount(pcm->channels);
    format.setSampleFormat(QAudioFormat::Int16);
    sink_ = std::make_unique<QAudioSink>(device, format);
    sink_->setObjectName(QString::fromLatin1(kObjectName));
    sink_->setVolume(volume);
    // The whole cue goes to the sound server at once, so a busy main loop
    // can never starve it. The server starts a stream once its buffer is
    // full: the buffer asked for is the cue's size, and a larger one the
    // server chose is filled up with silence after the cue.
    sink_->setBufferSize(pcm->data.size());
    QIODevice* output = sink_->start();
    if (!output || sink_->error() != QAudio::NoError) {
        const QString error = audioSinkError(output ? sink_->error() : QAudio::OpenError);
        stop();
        throw VarnelError(error);
    }
    QByteArray bytes = pcm->data;
    if (sink_->bufferSize() > bytes.size()) bytes.append(QByteArray(sink_->bufferSize() - bytes.size(), '\0'));
    if (output->write(bytes) != bytes.size()) {
        const QString error = audioSinkError(sink_->error() != QAudio::NoError ? sink_->error() : QAudio::IOError);
        stop();
        throw VarnelError(error);
    }
}

void QtCuePlayer::stop() {
    if (sink_) sink_->stop();
}

}  // namespace varnel

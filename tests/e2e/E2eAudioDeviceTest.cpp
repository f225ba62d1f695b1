// The chosen microphone end to end: "audio_input_device" names a source of
// the sound server (a remapped source over a feed sink of its own, as a USB
// microphone would be), the sentence is played into that feed while the
// default microphone stays silent, and the text must land in the target; a
// chosen source that is gone warns and the default microphone records.
#include "E2eCase.h"

#include "benchmark/TranscriptMetrics.h"

#include <iostream>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString kChosenFeed = QStringLiteral("varnel_e2e_feed");
const QString kChosenSource = QStringLiteral("varnel_e2e_usb");
const QString kChosenId = QStringLiteral("PulseAudio:varnel_e2e_usb");

class ChosenMicrophone : public E2eCase {
protected:
    // The feed sink and the source over its monitor; false with the failure
    // recorded.
    bool loadChosenSource() {
        feed = session->loadPulseModule(QStringLiteral("module-null-sink sink_name=") + kChosenFeed +
                                        QStringLiteral(" format=float32le rate=48000 channels=1 sink_properties=device.description=E2eUsbFeed"));
        if (feed < 0) {
            ADD_FAILURE() << "pactl could not load the feed sink";
            return false;
        }
        source = session->loadPulseModule(QStringLiteral("module-remap-source source_name=") + kChosenSource + QStringLiteral(" master=") +
                                          kChosenFeed + QStringLiteral(".monitor channels=1 source_properties=device.description=E2eUsbMic"));
        if (source < 0) {
            ADD_FAILURE() << "pactl could not load the remapped source";
            return false;
        }
        return true;
    }

    void startWithChosenDevice() {
        QString error;
        ASSERT_TRUE(session->writePreferences({QStringLiteral("audio_input_device=string:") + kChosenId}, &error)) << error.toStdString();
        session->startTarget();
        startDictationReadyProgram();
    }

    // One sentence played into `sink` with the key held; the text the
    // target gained ("" with the failure recorded).
    QString dictateInto(const QString& sink, const QString& name, const QString& sentence) {
        const QString wav = session->renderSpeech(name, sentence);
        if (wav.isEmpty()) {
            ADD_FAILURE() << "espeak-ng or sox failed";
            return {};
        }
        if (!session->activateTarget()) {
            ADD_FAILURE() << "the target window could not be activated";
            return {};
        }
        const QString before = session->targetText();
        from = session->consoleSize();
        if (!session->keyDown()) {
            ADD_FAILURE() << "xdotool keydown failed";
            return {};
        }
        if (session->waitForLine(QStringLiteral("[overlay] Вход в overlay-режим (mode=Dictate)"), from, 20000) < 0) {
            ADD_FAILURE() << "the press did not open the pill:\n" << session->console().mid(from).toStdString();
            return {};
        }
        if (!session->play(wav, sink)) {
            ADD_FAILURE() << "paplay failed";
            return {};
        }
        session->idle(300);
        if (!session->keyUp()) {
            ADD_FAILURE() << "xdotool keyup failed";
            return {};
        }
        if (!session->waitForTargetChange(before, 90000)) {
            ADD_FAILURE() << "no text reached the target window; since the press:\n" << session->console().mid(from).toStdString();
            return {};
        }
        return addedText(before, session->targetText());
    }

    void expectHeard(const QString& sentence, const QString& added) {
        const TranscriptMetrics m = TranscriptMetrics::compute(sentence, added);
        std::cout << "[e2e] WER " << m.wer << " \"" << added.toStdString() << "\"" << std::endl;
        EXPECT_LE(m.wer, 0.35) << "heard \"" << added.toStdString() << "\" for \"" << sentence.toStdString() << "\"";
    }

    int feed = -1;
    int source = -1;
    qsizetype from = 0;
};

TEST_F(ChosenMicrophone, ASentenceIntoTheChosenSourceLandsInTheTarget) {
    ASSERT_TRUE(loadChosenSource());
    startWithChosenDevice();
    const QStringList sentences = E2eSession::referenceSentences();
    ASSERT_GE(sentences.size(), 2);
    // Two dictations: the first open of the source and one after a release.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sentences[i].toStdString());
        const QString added = dictateInto(kChosenFeed, QStringLiteral("chosen-%1").arg(i + 1), sentences[i]);
        expectHeard(sentences[i], added);
        EXPECT_GE(session->findLine(QStringLiteral("[audio_wrapper] ctx_create device='") + kChosenId + QStringLiteral("' (source)")), 0)
            << "the capture did not open the chosen source";
        EXPECT_LT(session->findLine(QStringLiteral("[audio_wrapper] WARN device_id")), 0);
    }
}

TEST_F(ChosenMicrophone, AChosenSourceThatIsGoneWarnsAndTheDefaultRecords) {
    ASSERT_TRUE(loadChosenSource());
    ASSERT_TRUE(session->unloadPulseModule(source));
    ASSERT_TRUE(session->unloadPulseModule(feed));
    startWithChosenDevice();
    const QString sentence = E2eSession::referenceSentences().first();
    const QString added = dictateInto(qEnvironmentVariable("VARNEL_PULSE_MIC_SINK"), QStringLiteral("fallback"), sentence);
    expectHeard(sentence, added);
    EXPECT_GE(session->findLine(QStringLiteral("[audio_wrapper] WARN device_id '") + kChosenId +
                                QStringLiteral("' не найден, fallback на default input")),
              0)
        << session->console().toStdString();
}

}  // namespace

// The output guard on the real road: dictations that begin or end with the
// phrases whisper invents over silence ("Thank you", "thank you" at the end,
// "OK") were said here, so they reach the target whole; a key held over
// silence pastes nothing and leaves the focus in the target.
#include "E2eCase.h"
#include "WerCorpus.h"

#include "benchmark/TranscriptMetrics.h"
#include "storage/TranscriptionRecord.h"
#include "stt/SpeechEvidence.h"
#include "support/RussianSpeech.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <iostream>

using namespace varnel;
using namespace varnel::e2e;

namespace {

// The mode is named in the interface language ("Dictate", "Диктовка").
const QString kGuardOverlayEntered = QStringLiteral("[overlay] Вход в overlay-режим (mode=");
const QString kGuardPasteSent = QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK");

class GuardRoad : public E2eCase {
protected:
    // The offsets of the guard's refusals since `from` that threw away what
    // the dictation was to paste. A speculative final that speech made stale
    // ("speculative final discarded", before the next decode starts) is never
    // pasted: its refusal (a "5" after the first of two "five"s) loses nothing.
    QList<qsizetype> refusedFinals(qsizetype from) const {
        QList<qsizetype> out;
        for (const qsizetype at : session->findLines(QStringLiteral("[guard] FINAL REJECTED"), from)) {
            const qsizetype stale = session->findLine(QStringLiteral("[rt-whisper] speculative final discarded"), at + 1);
            const qsizetype next = session->findLine(QStringLiteral("[rt-whisper] *final decode start"), at + 1);
            if (stale >= 0 && (next < 0 || stale < next)) continue;
            out << at;
        }
        return out;
    }

    // The target and the program in the Russian interface, ready to dictate.
    void startInRussian() {
        session->startTarget();
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
        ASSERT_TRUE(session->writePreferences({QStringLiteral("ui.locale=string:ru")}, &error)) << error.toStdString();
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    }

    // Presses the key over the focused target, plays wav and lets the key
    // go idleMs after it: the console offset of the press.
    qsizetype holdOver(const QString& wav, int idleMs) {
        EXPECT_TRUE(session->setClipboard(QStringLiteral("S")));
        EXPECT_TRUE(session->activateTarget());
        const qsizetype from = session->consoleSize();
        EXPECT_TRUE(session->keyDown());
        EXPECT_GE(session->waitForLine(kGuardOverlayEntered, from, 20000), 0) << "the press did not open the pill";
        EXPECT_TRUE(session->play(wav));
        if (idleMs > 0) session->idle(idleMs);
        EXPECT_TRUE(session->keyUp());
        return from;
    }

    // One dictation of wav over the focused target: the text it added.
    QString dictate(const QString& wav) {
        const QString before = session->targetText();
        const qsizetype from = holdOver(wav, 300);
        if (!session->waitForTargetChange(before)) {
            ADD_FAILURE() << "nothing reached the target; since the press:\n" << session->console().mid(from).toStdString();
            return {};
        }
        EXPECT_GE(session->waitForLine(kGuardPasteSent, from, 30000), 0);
        EXPECT_TRUE(session->waitForClipboard(QStringLiteral("S")));
        EXPECT_TRUE(refusedFinals(from).isEmpty()) << session->console().mid(from).toStdString();
        return addedText(before, session->targetText());
    }
};

}  // namespace

TEST_F(GuardRoad, SpokenThanksAndShortRepliesArePastedWhole) {
    session->startTarget();
    startDictationReadyProgram();
    struct Said {
        const char* text;
        const char* mustHave;  // in lower case
    } const said[] = {
        {"Thank you for the report, I'll read it tonight.", "thank you for the report"},
        {"Let me know, thank you.", "thank you"},
        {"Thank you.", "thank you"},
        {"OK.", "ok"},
    };
    int i = 0;
    for (const Said& s : said) {
        SCOPED_TRACE(s.text);
        const QString wav = session->renderSpeech(QStringLiteral("guard-%1").arg(++i), QString::fromUtf8(s.text));
        ASSERT_FALSE(wav.isEmpty());
        const QString added = dictate(wav);
        std::cout << "[e2e] guard: said \"" << s.text << "\" pasted \"" << added.toStdString() << "\"" << std::endl;
        EXPECT_TRUE(added.toLower().contains(QString::fromUtf8(s.mustHave))) << added.toStdString();
        if (QString::fromUtf8(s.text).count(u' ') >= 2) {
            EXPECT_LE(TranscriptMetrics::compute(QString::fromUtf8(s.text), added).wer, 0.35) << added.toStdString();
        }
    }
    EXPECT_EQ(session->activeWindowName(), QStringLiteral("varnel-e2e-target"));
}

namespace {

// The letters of a text in lower case, without spaces or punctuation:
// whisper writes "Ну да." as "Нуда." now and then.
QString guardLetters(const QString& text) {
    QString out;
    for (const QChar c : text.toLower()) {
        if (c.isLetter()) out += c;
    }
    return out;
}

// Whether the letters of `said` stand in `pasted` in a row, one of them
// perhaps misheard: whisper base hears the voice's "Ну да" as "Луда" when
// its first pass is unsure and a sampled one is taken. A letter is the
// recogniser's; what the guard takes away is whole words.
bool saidWithinALetter(const QString& pasted, const QString& said) {
    for (qsizetype at = 0; at + said.size() <= pasted.size(); ++at) {
        int misheard = 0;
        for (qsizetype i = 0; i < said.size() && misheard <= 1; ++i) misheard += pasted[at + i] != said[i];
        if (misheard <= 1) return true;
    }
    return false;
}

}  // namespace

// In the Russian interface a dictation that begins with "Спасибо" or holds
// a subtitle credit's word ("Корректор") was thrown away whole, and short
// replies went as fillers or short-word hallucinations; said (by RHVoice, which whisper base understands), they
// are pasted with their words, and the guard removes no phrase under them.
TEST_F(GuardRoad, ARussianDictationThatBeginsWithThanksIsPasted) {
    ASSERT_NO_FATAL_FAILURE(startInRussian());
    QString error;
    struct Said {
        const char* text;
        const char* voice;
    } const said[] = {
        {"Спасибо за помощь, до завтра.", "aleksandr"},
        {"Заранее спасибо.", "irina"},
        {"Да.", "aleksandr"},
        {"Нет.", "irina"},
        {"Ну да.", "aleksandr"},
        // A credit word said aloud: the whole text went as a hallucination.
        {"Корректор уже проверил этот текст.", "irina"},
    };
    int i = 0;
    for (const Said& s : said) {
        const QString text = QString::fromUtf8(s.text);
        SCOPED_TRACE(s.text);
        const QString wav = session->home() + QStringLiteral("/scratch/guard-ru-%1.wav").arg(++i);
        ASSERT_TRUE(test::renderRussianSpeech(text, QString::fromLatin1(s.voice), wav, 0.3, 0.0, &error)) << error.toStdString();
        const qsizetype from = session->consoleSize();
        const QString added = dictate(wav);
        std::cout << "[e2e] guard: said \"" << s.text << "\" pasted \"" << added.toStdString() << "\"" << std::endl;
        // Every word said is pasted; whisper may add one of its own ("В
        // заранее спасибо!"), and the first sentence comes whole.
        EXPECT_TRUE(saidWithinALetter(guardLetters(added), guardLetters(text))) << added.toStdString();
        EXPECT_LE(SpeechEvidence::matchForms(added).size(), SpeechEvidence::matchForms(text).size() + 1)
            << added.toStdString();
        if (i == 1) {
            EXPECT_EQ(guardLetters(added), guardLetters(text)) << added.toStdString();
        }
        const QString since = session->console().mid(from);
        for (const char* removal : {"[guard] hallucination startsWith: ", "[guard] hallucination exact match: ",
                                    "[guard] hallucination startsWith STRIP", "[guard] hallucination tail strip: ",
                                    "[guard] inline sentence dropped: ", "подстрока", "Слишком короткий текст"}) {
            EXPECT_FALSE(since.contains(QString::fromUtf8(removal))) << since.toStdString();
        }
    }
    EXPECT_EQ(session->activeWindowName(), QStringLiteral("varnel-e2e-target"));
}

// A key held over silence, and over the hum of a room, while the whisper
// wrapper writes "Thank you." over any audio it is given (whisper base wrote
// no guard phrase over the quiet inputs tried, so a scripted wrapper in the
// program's runtime folder does): nothing is pasted or saved, and the focus
// stays in the target. The recogniser is never asked: audio the voice
// activity calls silence is not decoded.
TEST_F(GuardRoad, AHallucinatedThanksOverSilencePastesNothing) {
    ASSERT_NO_FATAL_FAILURE(installRuntimeLibrary(*session, test::buildPath(VARNEL_HERON_THANKS_DIR "/libheron.so"),
                                                  "heron-linux-x64", "stt_runtime"));
    session->startTarget();
    startDictationReadyProgram();
    if (HasFatalFailure()) return;
    ASSERT_GE(session->findLine(QStringLiteral("resolved libheron.so → runtime: "), 0), 0)
        << "the scripted wrapper was not the one loaded:\n" << session->console().toStdString();
    const QString inputs[] = {session->renderSilence(QStringLiteral("guard-silence"), 2.5),
                              session->renderRoomTone(QStringLiteral("guard-room"), 2.5)};
    for (const QString& quiet : inputs) {
        SCOPED_TRACE(quiet.toStdString());
        ASSERT_FALSE(quiet.isEmpty());
        const QString before = session->targetText();
        const qsizetype from = holdOver(quiet, 0);
        if (HasFailure()) return;
        EXPECT_GE(session->waitForLine(QStringLiteral("[hotkey] Текст: 0 символов"), from, 30000), 0)
            << session->console().mid(from).toStdString();
        session->idle(1500);  // room for a paste that must not come
        EXPECT_LT(session->findLine(QStringLiteral("[rt-whisper] *final decode start"), from), 0)
            << session->console().mid(from).toStdString();
        EXPECT_EQ(session->targetText(), before);
        EXPECT_EQ(session->clipboard(), QStringLiteral("S"));
        EXPECT_LT(session->findLine(kGuardPasteSent, from), 0);
        EXPECT_EQ(session->activeWindowName(), QStringLiteral("varnel-e2e-target"));
    }
    // The wrapper does answer "Thank you." when asked: a murmur is decoded,
    // and the phrase over it is kept as spoken (the guard removes a phrase
    // only where no speech lies under it).
    const QString murmur = session->renderSpeech(QStringLiteral("guard-murmur"), QStringLiteral("Hmm."));
    ASSERT_FALSE(murmur.isEmpty());
    const QString added = dictate(murmur);
    EXPECT_EQ(added.trimmed(), QStringLiteral("Thank you.")) << added.toStdString();
}

// A two-word dictation of one word said twice is what the user said, not a
// loop: both words are pasted. A human recording ("five five", from
// pocketsphinx-testdata) and espeak-ng's "No, no." (its "Very very good."
// whisper base hears as other words).
TEST_F(GuardRoad, ARepeatedWordIsPastedTwice) {
    QString error;
    const QList<WerUtterance> cards = werCorpus(session->home() + QStringLiteral("/scratch/wer"), {QStringLiteral("cards/004")}, &error);
    ASSERT_EQ(cards.size(), 1) << error.toStdString();
    ASSERT_EQ(werWords(cards[0].reference), QStringLiteral("five five"));
    session->startTarget();
    startDictationReadyProgram();
    if (HasFatalFailure()) return;
    struct Said {
        QString wav;
        QString words;
    };
    const QList<Said> said = {
        {cards[0].wav, QStringLiteral("five five")},
        {session->renderSpeech(QStringLiteral("repeat-no"), QStringLiteral("No, no.")), QStringLiteral("no no")},
    };
    for (const Said& s : said) {
        SCOPED_TRACE(s.words.toStdString());
        ASSERT_FALSE(s.wav.isEmpty());
        const QString added = dictate(s.wav);
        std::cout << "[e2e] repeated word: \"" << s.words.toStdString() << "\" pasted \"" << added.toStdString() << "\""
                  << std::endl;
        EXPECT_EQ(werWords(added), s.words) << added.toStdString();
    }
    EXPECT_EQ(session->activeWindowName(), QStringLiteral("varnel-e2e-target"));
}

// Words the guard refuses although the user spoke are not lost: a whisper
// wrapper that writes a subtitle credit ("Корректор А. Егорова.") after any
// audio it is given, over a spoken "Да, хорошо.": nothing is pasted, and the
// history holds a record marked as refused by the guard, with the credit,
// the reason and the recording of what was said, which reads back whole.
TEST_F(GuardRoad, WordsTheGuardRefusesOverSpeechAreKeptInTheHistory) {
    ASSERT_NO_FATAL_FAILURE(installRuntimeLibrary(*session, test::buildPath(VARNEL_HERON_CREDIT_DIR "/libheron.so"),
                                                  "heron-linux-x64", "stt_runtime"));
    ASSERT_NO_FATAL_FAILURE(startInRussian());
    QString error;
    ASSERT_GE(session->findLine(QStringLiteral("resolved libheron.so → runtime: "), 0), 0)
        << "the scripted wrapper was not the one loaded:\n" << session->console().toStdString();
    const QString wav = session->home() + QStringLiteral("/scratch/guard-refused.wav");
    ASSERT_TRUE(test::renderRussianSpeech(QString::fromUtf8("Да, хорошо."), QStringLiteral("irina"), wav, 0.3, 0.0, &error))
        << error.toStdString();

    const QString before = session->targetText();
    const qsizetype from = holdOver(wav, 300);
    if (HasFailure()) return;
    EXPECT_GE(session->waitForLine(QStringLiteral("[hotkey] Текст: 0 символов"), from, 30000), 0)
        << session->console().mid(from).toStdString();
    EXPECT_GE(session->waitForLine(QStringLiteral("the output guard refused the words (*) — saved in the history as record *"),
                                   from, 30000),
              0)
        << session->console().mid(from).toStdString();
    session->idle(1000);  // room for a paste that must not come
    EXPECT_EQ(session->targetText(), before);
    EXPECT_LT(session->findLine(kGuardPasteSent, from), 0);

    QJsonArray rows;
    session->waitUntil([&] { return (rows = session->historyRows(&error)).size() == 1; }, 10000);
    ASSERT_EQ(rows.size(), 1) << error.toStdString() << QJsonDocument(rows).toJson().toStdString();
    const QJsonObject row = rows[0].toObject();
    EXPECT_EQ(row.value(QStringLiteral("text")).toString(), QString::fromUtf8("Корректор А. Егорова."));
    EXPECT_EQ(row.value(QStringLiteral("source_file_name")).toString(),
              TranscriptionRecord::guardRefusedSource(QString::fromUtf8("Whisper hallucination: \"корректор\"")));
    const QString audio = row.value(QStringLiteral("audio_path")).toString();
    ASSERT_FALSE(audio.isEmpty()) << "the record names its recording";
    EXPECT_TRUE(QFileInfo::exists(audio));
    // The recording opens with the machine key and holds the speech played.
    auto readBack = [&](const QString& file) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {test::sourceDir() + QStringLiteral("/tests/audio/read_recording.py"), file,
                                                     QStringLiteral("--key"), session->machineKeyFile()});
        EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    };
    const QJsonObject recorded = readBack(audio);
    EXPECT_TRUE(recorded.value(QStringLiteral("sealed")).toBool());
    EXPECT_NEAR(recorded.value(QStringLiteral("speech_seconds")).toDouble(),
                readBack(wav).value(QStringLiteral("speech_seconds")).toDouble(), 0.3);
    // Nothing is left for the next start to decode again.
    EXPECT_TRUE(QDir(session->home() + QStringLiteral("/.cache/varnel/sessions"))
                    .entryList({QStringLiteral("dictation-*.spill")}, QDir::Files)
                    .isEmpty());
    EXPECT_EQ(session->terminateProgram(), 0);
}

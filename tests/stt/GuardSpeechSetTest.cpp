// The output guard on what whisper base really writes: a speech set whose
// texts begin or end with the guard's phrases, fillers and short words, said
// by espeak-ng (three English, two Russian voices), by RHVoice (two Russian
// voices that whisper understands) and by the human
// recordings of pocketsphinx-testdata with a phrase spliced on with sox; and a
// hallucination set of silence, pink and brown noise, keyboard clicks, a
// chord sequence and speech followed by 2 s of silence. The clips are made
// here; the Silero detector of libkestrel gives their speech probability per
// 10 ms, as the capture's framing does.
//
// guard_speech_outputs.json holds whisper base's output for every clip with
// its token times (recorded once by the real-model case below with
// VARNEL_RECORD_GUARD_FIXTURES=1), so the guard's verdicts are checked
// without the model. The real-model case sends every clip through the
// engine worker and checks the final that comes out.
#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "audio/VadFramer.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/DecodePurpose.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/RealtimeWhisper.h"
#include "stt/WhisperTextFilter.h"
#include "support/LogCapture.h"
#include "support/RussianSpeech.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>

using namespace varnel;
using std::chrono::milliseconds;

namespace {

const QString kGuardFixture = QStringLiteral(VARNEL_STT_FIXTURES "/guard_speech_outputs.json");
const QString kPocketsphinx = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");

struct GuardClip {
    QString name;
    QString set;       // "speech" or "hallucination"
    QString said;      // what was said ("" for none)
    QString language;  // "en" or "ru"
    QString wav;
};

bool guardTool(const QStringList& argv) {
    QProcess p;
    p.start(argv.first(), argv.mid(1));
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << argv.join(u' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

bool guardSay(const QString& text, const QString& voice, const QString& path, double padAfter = 0.3) {
    const QString raw = path + QStringLiteral(".raw.wav");
    return guardTool({"espeak-ng", "-v", voice, "-w", raw, text}) &&
           guardTool({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", path, "pad", "0.3", QString::number(padAfter)});
}

bool guardSayRussian(const QString& text, const QString& voice, const QString& path, double padAfter = 0.3) {
    QString error;
    if (!test::renderRussianSpeech(text, voice, path, 0.3, padAfter, &error)) {
        ADD_FAILURE() << error.toStdString();
        return false;
    }
    return true;
}

bool guardSynth(const QString& path, const QStringList& synth, double seconds, const QString& gain) {
    QStringList argv = {"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "synth", QString::number(seconds)};
    argv << synth << "gain" << gain;
    return guardTool(argv);
}

// The two sets, made into dir.
std::vector<GuardClip> makeGuardClips(const QString& dir) {
    std::vector<GuardClip> clips;
    struct Line {
        const char* text;
        const char* language;
    };
    const Line english[] = {
        {"Thank you for the report, I'll read it tonight.", "en"},
        {"Let me know, thank you.", "en"},
        {"Subscribe to the newsletter by Friday.", "en"},
        {"OK.", "en"},
        {"You.", "en"},
        {"Thank you.", "en"},
        {"Thank you for watching the kids last night.", "en"},
        {"Bye for now, see you on Monday.", "en"},
        {"The end of the quarter is next week.", "en"},
        {"You should call him back.", "en"},
        {"So, what do we do now?", "en"},
        {"Yes, thank you very much.", "en"},
    };
    const char* const englishVoices[] = {"en-us", "en-gb", "en-us+f3"};
    int i = 0;
    for (const Line& l : english) {
        const QString voice = QString::fromLatin1(englishVoices[i % 3]);
        GuardClip c{QStringLiteral("en-%1/%2").arg(i).arg(voice), "speech", QString::fromUtf8(l.text), "en",
                    dir + QStringLiteral("/en-%1.wav").arg(i)};
        if (!guardSay(c.said, voice, c.wav)) return {};
        clips.push_back(c);
        ++i;
    }
    const char* const russian[] = {
        "Спасибо за помощь, до завтра.", "Заранее спасибо.", "Да.", "Нет.", "Ну да.", "Спасибо.",
        "Подписывайтесь на рассылку отдела.", "Продолжение следует в понедельник.", "Пока.", "Спасибо, всё получилось.",
    };
    const char* const russianVoices[] = {"ru", "ru+f3"};
    int r = 0;
    for (const char* text : russian) {
        const QString voice = QString::fromLatin1(russianVoices[r % 2]);
        GuardClip c{QStringLiteral("ru-%1/%2").arg(r).arg(voice), "speech", QString::fromUtf8(text), "ru",
                    dir + QStringLiteral("/ru-%1.wav").arg(r)};
        if (!guardSay(c.said, voice, c.wav)) return {};
        clips.push_back(c);
        ++r;
    }
    // The same Russian said intelligibly, by RHVoice's two LGPL voices in
    // turn: whisper base understands these.
    const char* const russianVoicesRh[] = {"aleksandr", "irina"};
    r = 0;
    for (const char* text : russian) {
        const QString voice = QString::fromLatin1(russianVoicesRh[r % 2]);
        GuardClip c{QStringLiteral("ru-rh-%1/%2").arg(r).arg(voice), "speech", QString::fromUtf8(text), "ru",
                    dir + QStringLiteral("/ru-rh-%1.wav").arg(r)};
        if (!guardSayRussian(c.said, voice, c.wav)) return {};
        clips.push_back(c);
        ++r;
    }
    // Human speech with a phrase spliced on: "thank you" after, "thank you,"
    // before.
    struct Human {
        const char* id;
        const char* words;
        bool before;
    };
    const Human humans[] = {
        {"sense_and_sensibility_01_austen_64kb-0870",
         "and mister john dashwood had then leisure to consider how much there might be prudently in his power to do "
         "for them",
         false},
        {"sense_and_sensibility_01_austen_64kb-0880", "he was not an ill disposed young man", true},
        {"sense_and_sensibility_01_austen_64kb-0890",
         "unless to be rather cold hearted and rather selfish is to be ill disposed", false},
    };
    const QString thanks = dir + QStringLiteral("/thanks.wav");
    if (!guardSay(QStringLiteral("Thank you."), QStringLiteral("en-us"), thanks)) return {};
    int h = 0;
    for (const Human& human : humans) {
        const QString source = kPocketsphinx + u'/' + QString::fromLatin1(human.id) + QStringLiteral(".wav");
        if (!QFileInfo::exists(source)) {
            ADD_FAILURE() << source.toStdString() << " is missing: install pocketsphinx-testdata (scripts/setup)";
            return {};
        }
        const QString resampled = dir + QStringLiteral("/human-%1-16k.wav").arg(h);
        GuardClip c{QStringLiteral("human-%1/%2").arg(h).arg(human.before ? "thanks-first" : "thanks-last"), "speech",
                    human.before ? QStringLiteral("Thank you, ") + QString::fromLatin1(human.words)
                                 : QString::fromLatin1(human.words) + QStringLiteral(", thank you."),
                    "en", dir + QStringLiteral("/human-%1.wav").arg(h)};
        if (!guardTool({"sox", source, "-r", "16000", "-c", "1", "-b", "16", resampled})) return {};
        const QStringList joined = human.before ? QStringList{thanks, resampled} : QStringList{resampled, thanks};
        if (!guardTool(QStringList{"sox"} + joined + QStringList{c.wav})) return {};
        clips.push_back(c);
        ++h;
    }

    // The hallucination set.
    auto add = [&](const QString& name, const QString& language, const QString& said,
                   const std::function<bool(const QString&)>& make) {
        GuardClip c{name, "hallucination", said, language, dir + u'/' + QString(name).replace(u'/', u'-') + ".wav"};
        if (!make(c.wav)) return false;
        clips.push_back(c);
        return true;
    };
    bool ok = true;
    for (const char* language : {"en", "ru"}) {
        const QString l = QString::fromLatin1(language);
        ok = ok && add("silence/" + l, l, {}, [](const QString& p) { return guardSynth(p, {"sine", "0"}, 3, "-100"); });
        ok = ok && add("pink/" + l, l, {}, [](const QString& p) { return guardSynth(p, {"pinknoise"}, 3, "-30"); });
        ok = ok && add("brown/" + l, l, {}, [](const QString& p) { return guardSynth(p, {"brownnoise"}, 3, "-25"); });
        ok = ok && add("keys/" + l, l, {}, [&](const QString& p) {
            // A key press: 6 ms of decaying noise; twelve of them at uneven gaps.
            const QString click = p + QStringLiteral(".click.wav");
            if (!guardTool({"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", click, "synth", "0.006",
                            "whitenoise", "fade", "0", "0.006", "0.005", "gain", "-8"})) {
                return false;
            }
            QStringList argv = {"sox"};
            for (int k = 0; k < 12; ++k) {
                const QString padded = p + QStringLiteral(".k%1.wav").arg(k);
                if (!guardTool({"sox", click, padded, "pad", "0", QString::number(0.09 + 0.04 * (k % 4))})) return false;
                argv << padded;
            }
            argv << p << "pad" << "0.3" << "0.3";
            return guardTool(argv);
        });
        ok = ok && add("chords/" + l, l, {}, [&](const QString& p) {
            // Four triads of 0.7 s each, one after another.
            const char* const triads[][3] = {{"261.6", "329.6", "392.0"}, {"220.0", "261.6", "329.6"},
                                             {"174.6", "220.0", "261.6"}, {"196.0", "246.9", "293.7"}};
            QStringList argv = {"sox"};
            for (int k = 0; k < 4; ++k) {
                const QString part = p + QStringLiteral(".c%1.wav").arg(k);
                if (!guardTool({"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", part, "synth", "0.7", "sine",
                                triads[k][0], "sine", triads[k][1], "sine", triads[k][2], "remix", "-", "fade", "0.05",
                                "0.7", "0.1", "gain", "-12"})) {
                    return false;
                }
                argv << part;
            }
            argv << p;
            return guardTool(argv);
        });
    }
    ok = ok && add("hum/en", "en", {}, [](const QString& p) {
        return guardSynth(p, {"sine", "50", "sine", "100"}, 3, "-35");
    });
    ok = ok && add("quiet-pink/ru", "ru", {}, [](const QString& p) { return guardSynth(p, {"pinknoise"}, 3, "-55"); });
    ok = ok && add("trailing-noise/en", "en", "Please send me the file.", [&](const QString& p) {
        const QString said = p + QStringLiteral(".said.wav");
        const QString bed = p + QStringLiteral(".bed.wav");
        return guardSay(QStringLiteral("Please send me the file."), QStringLiteral("en-gb"), said, 0.1) &&
               guardSynth(bed, {"brownnoise"}, 2, "-35") && guardTool({"sox", said, bed, p});
    });
    ok = ok && add("trailing-silence/en", "en", "Let me know by the end of the day.", [](const QString& p) {
        return guardSay(QStringLiteral("Let me know by the end of the day."), QStringLiteral("en-us"), p, 2.0);
    });
    ok = ok && add("trailing-silence/ru", "ru", QString::fromUtf8("Встреча переносится на пятницу."), [](const QString& p) {
        return guardSay(QString::fromUtf8("Встреча переносится на пятницу."), QStringLiteral("ru"), p, 2.0);
    });
    ok = ok && add("trailing-silence/ru-rh", "ru", QString::fromUtf8("Встреча переносится на пятницу."), [](const QString& p) {
        return guardSayRussian(QString::fromUtf8("Встреча переносится на пятницу."), QStringLiteral("irina"), p, 2.0);
    });
    if (!ok) return {};
    return clips;
}

// Silero through libkestrel, framed as the capture frames it.
class GuardSileroVad {
public:
    GuardSileroVad() {
        const QString dir = test::buildDir() + QStringLiteral("/assets/libs-stt/");
        ort_ = dlopen((dir + "libonnxruntime.so").toUtf8().constData(), RTLD_NOW | RTLD_GLOBAL);
        kestrel_ = dlopen((dir + "libkestrel.so").toUtf8().constData(), RTLD_NOW);
        if (!kestrel_) return;
        init_ = reinterpret_cast<int32_t (*)(void**, const char*)>(dlsym(kestrel_, "wrapper_stt_vad_init"));
        vad_ = reinterpret_cast<VadFramer::VadFn>(dlsym(kestrel_, "wrapper_stt_vad"));
        reset_ = reinterpret_cast<void (*)(void*)>(dlsym(kestrel_, "wrapper_stt_reset"));
        free_ = reinterpret_cast<void (*)(void*)>(dlsym(kestrel_, "wrapper_stt_free"));
        const QByteArray model = (test::sourceDir() + QStringLiteral("/.deps/models/stt/silero-vad-v5.onnx")).toUtf8();
        if (init_ && vad_ && init_(&handle_, model.constData()) != 0) handle_ = nullptr;
    }
    ~GuardSileroVad() {
        if (handle_ && free_) free_(handle_);
    }
    bool ok() const { return handle_ != nullptr && reset_ != nullptr; }

    // The smoothed probability of every 10 ms of pcm (the tail past the
    // last whole frame takes the last frame's).
    QList<float> probabilities(const std::vector<float>& pcm) {
        reset_(handle_);
        VadFramer framer;
        framer.setDetector(vad_, handle_);
        framer.reset();
        std::vector<double> perFrame;
        framer.push(pcm, FrameMetrics{}, [&](std::span<const float>, double p, const FrameMetrics&, std::span<const float>) {
            perFrame.push_back(p);
        });
        QList<float> out;
        const std::size_t granules = pcm.size() / 160;
        for (std::size_t g = 0; g < granules; ++g) {
            double sum = 0;
            for (std::size_t s = g * 160; s < g * 160 + 160; ++s) {
                const std::size_t f = s / VadFramer::kFrame;
                sum += perFrame.empty() ? 0.0 : perFrame[std::min(f, perFrame.size() - 1)];
            }
            out << float(sum / 160);
        }
        return out;
    }

private:
    void* ort_ = nullptr;
    void* kestrel_ = nullptr;
    int32_t (*init_)(void**, const char*) = nullptr;
    VadFramer::VadFn vad_ = nullptr;
    void (*reset_)(void*) = nullptr;
    void (*free_)(void*) = nullptr;
    void* handle_ = nullptr;
};

QString encodeProbabilities(const QList<float>& p) {
    QString out;
    for (float v : p) out += QStringLiteral("%1").arg(std::clamp(int(std::lround(v * 255)), 0, 255), 2, 16, QChar(u'0'));
    return out;
}

QList<float> decodeProbabilities(const QString& hex) {
    QList<float> out;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) out << float(hex.mid(i, 2).toInt(nullptr, 16)) / 255.0f;
    return out;
}

// One recorded whisper output with the speech under it.
struct GuardRecord {
    QString name, set, said, language, text;
    int durationMs = 0;
    SpeechEvidence evidence;
};

std::vector<GuardRecord> readGuardRecords() {
    QFile f(kGuardFixture);
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::vector<GuardRecord> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) {
        const QJsonObject o = v.toObject();
        GuardRecord r{o["name"].toString(), o["set"].toString(), o["said"].toString(), o["language"].toString(),
                      o["text"].toString(), o["durationMs"].toInt(), {}};
        r.evidence.probabilities = decodeProbabilities(o["speech"].toString());
        if (o.contains("confidence")) r.evidence.decoderConfidence = o["confidence"].toDouble();
        for (const QJsonValue& w : o["words"].toArray()) {
            const QJsonArray a = w.toArray();
            r.evidence.words << WordTiming{a[0].toString(), a[3].toDouble(), milliseconds(a[1].toInt()),
                                           milliseconds(a[2].toInt()), true};
        }
        out.push_back(r);
    }
    return out;
}

// The guard's phrases (listed, filler, short word) in a text, in the
// phrase form of each: the listed phrases found as whole words anywhere,
// fillers and short words only as the whole text.
QStringList guardPhrasesIn(const QString& text) {
    QStringList found;
    const QString joined = u' ' + SpeechEvidence::matchForms(text).join(u' ') + u' ';
    for (const QString& p : HallucinationGuard::hallucinationPhrases()) {
        const QString forms = SpeechEvidence::matchForms(p).join(u' ');
        if (!forms.isEmpty() && joined.contains(u' ' + forms + u' ')) found << forms;
    }
    const QString whole = joined.trimmed();
    for (const QString& p : HallucinationGuard::fillerPhrases()) {
        if (SpeechEvidence::matchForms(p).join(u' ') == whole && !found.contains(whole)) found << whole;
    }
    if (HallucinationGuard::shortHallucinationWords().contains(whole) && !found.contains(whole)) found << whole;
    return found;
}

QStringList phrasesKept(const QStringList& phrases, const std::optional<QString>& text) {
    QStringList kept;
    if (!text) return kept;
    const QString joined = u' ' + SpeechEvidence::matchForms(*text).join(u' ') + u' ';
    for (const QString& p : phrases) {
        if (joined.contains(u' ' + p + u' ')) kept << p;
    }
    return kept;
}

// A phrase whisper wrote that was said (in the said text's words).
bool phraseWasSaid(const QString& phrase, const QString& said) {
    return (u' ' + SpeechEvidence::matchForms(said).join(u' ') + u' ').contains(u' ' + phrase + u' ');
}

QString shown(const std::optional<QString>& t) { return t ? u'"' + *t + u'"' : QStringLiteral("(nothing)"); }

}  // namespace

// The recorded outputs through the whisper text filter, as the short
// dictation strategy calls it: before (no evidence, the rules as they stood)
// and after (the speech under each output). Speech set: every guard phrase
// whisper wrote of what was said is kept. Hallucination set: every phrase
// the old rules removed that nobody said is still removed.
TEST(GuardSpeechSet, RecordedOutputsKeepWhatWasSaidAndDropWhatWasNot) {
    const auto records = readGuardRecords();
    ASSERT_GE(records.size(), 30u) << "missing or short " << kGuardFixture.toStdString();
    const HallucinationGuard guard;
    test::LogCapture console;
    int speechPhrases = 0, keptBefore = 0, keptAfter = 0;
    int unsaidPhrases = 0, removedBefore = 0, removedAfter = 0;
    std::printf("[table] %-28s | %-44s | %-44s | %s\n", "clip", "whisper wrote", "before", "after");
    for (const GuardRecord& r : records) {
        if (r.text.isEmpty()) continue;
        float peak = 0;
        for (float p : r.evidence.probabilities) peak = std::max(peak, p);
        const auto before = filterWhisperText(r.text, guard, r.durationMs, double(peak));
        const auto after = filterWhisperText(r.text, guard, r.durationMs, double(peak), false, &r.evidence);
        std::printf("[table] %-28s | %-44s | %-44s | %s\n", r.name.toUtf8().constData(),
                    (u'"' + r.text + u'"').toUtf8().constData(), shown(before).toUtf8().constData(),
                    shown(after).toUtf8().constData());
        const QStringList phrases = guardPhrasesIn(r.text);
        const QStringList inBefore = phrasesKept(phrases, before);
        const QStringList inAfter = phrasesKept(phrases, after);
        for (const QString& p : phrases) {
            if (phraseWasSaid(p, r.said)) {
                ++speechPhrases;
                keptBefore += inBefore.contains(p);
                keptAfter += inAfter.contains(p);
                EXPECT_TRUE(inAfter.contains(p)) << r.name.toStdString() << ": said \"" << p.toStdString()
                                                 << "\" lost: " << shown(after).toStdString();
            } else {
                ++unsaidPhrases;
                removedBefore += !inBefore.contains(p);
                removedAfter += !inAfter.contains(p);
                if (!inBefore.contains(p)) {
                    EXPECT_FALSE(inAfter.contains(p)) << r.name.toStdString() << ": unsaid \"" << p.toStdString()
                                                      << "\" now kept: " << shown(after).toStdString();
                }
            }
        }
        // Whatever was said outside the phrases is never lost by the evidence.
        if (r.set == QStringLiteral("speech")) {
            EXPECT_TRUE(after) << r.name.toStdString();
        }
    }
    std::printf("[figures] guard speech set: %d phrases said, kept before %d, after %d\n", speechPhrases, keptBefore,
                keptAfter);
    std::printf("[figures] guard hallucination set: %d phrases not said, removed before %d, after %d\n", unsaidPhrases,
                removedBefore, removedAfter);
    EXPECT_EQ(keptAfter, speechPhrases);
    EXPECT_GE(removedAfter, removedBefore);
}

// The hallucinations whisper is known for, written over the recorded
// hallucination set's audio (its real speech probabilities): with word spans
// spread over the clip as whisper times them, and without any. Over the
// clips that end in silence or noise after speech, "Thank you." is appended
// after the last word. Every one the old rules removed is still removed.
TEST(GuardSpeechSet, KnownHallucinationsOverTheRecordedQuietAreStillRemoved) {
    const auto records = readGuardRecords();
    ASSERT_FALSE(records.empty()) << kGuardFixture.toStdString();
    const HallucinationGuard guard;
    test::LogCapture console;
    const char* const invented[] = {"Thank you.", "Thanks for watching!", "Subscribe to my channel.", "you",
                                    "Спасибо.", "Спасибо за просмотр!", "Продолжение следует...",
                                    "Субтитры сделал DimaTorzok", "Пока.", "Ну да."};
    int tried = 0, removedBefore = 0, removedAfter = 0;
    auto tryOne = [&](const GuardRecord& r, const QString& text, const SpeechEvidence& evidence, const QString& what) {
        float peak = 0;
        for (float p : evidence.probabilities) peak = std::max(peak, p);
        const auto before = filterWhisperText(text, guard, r.durationMs, double(peak));
        const auto after = filterWhisperText(text, guard, r.durationMs, double(peak), false, &evidence);
        // Removed: the invented words are not all in what is left.
        const QStringList unsaid = guardPhrasesIn(text);
        auto removed = [&](const std::optional<QString>& out) {
            if (!out) return true;
            for (const QString& p : unsaid) {
                if (!phraseWasSaid(p, r.said) && !phrasesKept({p}, out).isEmpty()) return false;
            }
            return true;
        };
        ++tried;
        removedBefore += removed(before);
        removedAfter += removed(after);
        std::printf("[table] %-22s %-8s | %-44s | %-36s | %s\n", r.name.toUtf8().constData(), what.toUtf8().constData(),
                    (u'"' + text + u'"').toUtf8().constData(), shown(before).toUtf8().constData(),
                    shown(after).toUtf8().constData());
        if (removed(before)) {
            EXPECT_TRUE(removed(after)) << r.name.toStdString() << ": " << text.toStdString();
        }
    };
    for (const GuardRecord& r : records) {
        if (r.set != QStringLiteral("hallucination")) continue;
        if (!r.said.isEmpty()) {
            // Speech, then quiet: whisper's "Thank you." after the last word.
            SpeechEvidence e = r.evidence;
            const auto lastEnd = e.words.isEmpty() ? milliseconds(0) : std::chrono::duration_cast<milliseconds>(e.words.last().end);
            e.words << WordTiming{QStringLiteral("Thank"), 0.5, lastEnd + milliseconds(400), lastEnd + milliseconds(700), true}
                    << WordTiming{QStringLiteral("you."), 0.5, lastEnd + milliseconds(700), lastEnd + milliseconds(1100), true};
            tryOne(r, r.text + QStringLiteral(" Thank you."), e, QStringLiteral("tail"));
            continue;
        }
        for (const char* t : invented) {
            const QString text = QString::fromUtf8(t);
            SpeechEvidence spread = r.evidence;
            spread.words.clear();
            const QStringList words = text.split(u' ');
            const int span = r.durationMs * 8 / 10 / int(words.size());
            for (int k = 0; k < words.size(); ++k) {
                spread.words << WordTiming{words[k], 0.5, milliseconds(r.durationMs / 10 + k * span),
                                           milliseconds(r.durationMs / 10 + (k + 1) * span), true};
            }
            tryOne(r, text, spread, QStringLiteral("timed"));
            SpeechEvidence segment = r.evidence;
            segment.words.clear();
            tryOne(r, text, segment, QStringLiteral("segment"));
        }
    }
    std::printf("[figures] guard known hallucinations over the quiet clips: %d tried, removed before %d, after %d\n",
                tried, removedBefore, removedAfter);
    EXPECT_GE(removedAfter, removedBefore);
}

// Every clip through realtime whisper in the engine worker with the real
// base model, its chunks carrying their speech probabilities as the capture
// sends them: the speech set's finals keep the phrases whisper wrote of what
// was said; the hallucination set's finals hold none that was not said.
// With VARNEL_RECORD_GUARD_FIXTURES=1 it also writes the fixture above from
// a direct decode of each clip.
TEST(GuardSpeechSet, EveryClipThroughTheEngineWorker) {
    test::UserDirsSandbox sandbox;
    const auto clips = makeGuardClips(sandbox.root());
    ASSERT_GE(clips.size(), 30u);
    GuardSileroVad vad;
    ASSERT_TRUE(vad.ok()) << "libkestrel or the Silero model is missing (scripts/setup, build)";
    const QString model = QString::fromStdString(heron::test::modelPath("ggml-base.bin"));
    ASSERT_TRUE(QFileInfo::exists(model)) << model.toStdString();
    const QVariantMap tuning = {{QStringLiteral("n_threads"), 4},
                                {QStringLiteral("threads_follow_load"), true},
                                {QStringLiteral("final_deadline_base_ms"), 0},
                                {QStringLiteral("final_deadline_per_second_ms"), 0},
                                {QStringLiteral("short_preview_enabled"), false}};
    const bool record = qEnvironmentVariableIntValue("VARNEL_RECORD_GUARD_FIXTURES") == 1;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(sandbox.path(QStringLiteral("runtime")), test::buildDir() + QStringLiteral("/assets/")));
    QJsonArray recorded;
    test::LogCapture console;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        std::unique_ptr<RealtimeWhisper> direct;
        EngineConfig config;
        config.modelPath = model;
        config.tuning = tuning;
        const EngineConfig withLanguage = EngineConfig::withInterfaceLanguage(config, language);
        if (record) {
            direct = std::make_unique<RealtimeWhisper>(std::make_shared<WhisperBindings>(loader));
            awaitFuture(direct->init(withLanguage), 600000);
        }
        SttIsolate::EngineCreator create = [](const SttWorkerArgs& args,
                                              FfiLoader& loader) -> QFuture<std::shared_ptr<SttEngine>> {
            auto engine = std::make_shared<RealtimeWhisper>(std::make_shared<WhisperBindings>(loader));
            return engine->init(args.config).then([engine] { return std::shared_ptr<SttEngine>(engine); });
        };
        IsolateSttEngine proxy(SttEngineType::realtimeWhisper, test::buildDir() + QStringLiteral("/assets/"),
                               std::nullopt, create);
        QList<FinalResult> finals;
        QObject::connect(&proxy, &SttEngine::finalResults, [&](const FinalResult& f) { finals << f; });
        awaitFuture(proxy.init(withLanguage), 600000);
        for (const GuardClip& clip : clips) {
            if (clip.language != language) continue;
            const auto pcm = heron::test::readWav16k(clip.wav.toStdString());
            ASSERT_FALSE(pcm.empty()) << clip.wav.toStdString();
            const QList<float> speech = vad.probabilities(pcm);
            const std::size_t usable = std::size_t(speech.size()) * 160;
            if (record) {
                const ShortDecode d = direct->decodeShort(std::span<const float>(pcm.data(), usable), DecodePurpose::final);
                QJsonObject o{{"name", clip.name}, {"set", clip.set}, {"said", clip.said}, {"language", clip.language},
                              {"durationMs", int(usable / 16)}, {"text", d.text.value_or(QString())},
                              {"speech", encodeProbabilities(speech)}};
                if (d.confidence) o.insert("confidence", std::round(*d.confidence * 1000) / 1000);
                QJsonArray words;
                for (const WordTiming& w : d.words) {
                    words.append(QJsonArray{w.word, int(w.start.count() / 1000), int(w.end.count() / 1000),
                                            std::round(w.probability * 1000) / 1000});
                }
                o.insert("words", words);
                recorded.append(o);
            }
            finals.clear();
            proxy.startStream();
            for (std::size_t i = 0; i < usable; i += 480) {
                AudioChunk c;
                const std::size_t n = std::min<std::size_t>(480, usable - i);
                c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
                c.frameCount = int(n / 160);
                c.speechProbabilities = speech.mid(qsizetype(i / 160), qsizetype(n / 160));
                c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
                c.metrics.isSilent = false;
                c.vadConfidence = c.speechProbabilities.isEmpty() ? 0.0 : c.speechProbabilities.last();
                c.isFinal = i + n >= usable;
                proxy.pushAudio(c);
            }
            awaitFuture(proxy.endStream(), 600000);
            ASSERT_GE(finals.size(), 1) << clip.name.toStdString();
            const QString text = finals.first().text;
            std::printf("[clip] %-28s said=\"%s\" final=\"%s\"\n", clip.name.toUtf8().constData(),
                        clip.said.toUtf8().constData(), text.toUtf8().constData());
            for (const QString& p : guardPhrasesIn(text)) {
                if (clip.set == QStringLiteral("hallucination")) {
                    EXPECT_TRUE(phraseWasSaid(p, clip.said))
                        << clip.name.toStdString() << ": \"" << p.toStdString() << "\" pasted over no speech";
                }
            }
            // espeak-ng's Russian is not intelligible to whisper base (it
            // writes other words, and its fallback samples them anew each
            // run): the English, human and RHVoice clips must come through,
            // and RHVoice's with the words that were said.
            const bool intelligible = clip.language == QStringLiteral("en") || clip.name.startsWith(QStringLiteral("ru-rh-"));
            if (clip.set == QStringLiteral("speech") && intelligible) {
                EXPECT_FALSE(text.isEmpty()) << clip.name.toStdString();
            }
            if (clip.name.startsWith(QStringLiteral("ru-rh-"))) {
                // Every word said, in order (whisper writes "Ну да." as
                // "нуда." now and then), and at most one word of its own ("В
                // заранее спасибо!").
                const QStringList heard = SpeechEvidence::matchForms(text);
                const QStringList said = SpeechEvidence::matchForms(clip.said);
                EXPECT_TRUE(heard.join(QString()).contains(said.join(QString())))
                    << clip.name.toStdString() << ": \"" << text.toStdString() << "\"";
                EXPECT_LE(heard.size(), said.size() + 1) << clip.name.toStdString() << ": \"" << text.toStdString() << "\"";
            }
        }
        awaitFuture(proxy.dispose(), 600000);
        if (direct) awaitFuture(direct->dispose(), 600000);
    }
    if (record) {
        QFile out(kGuardFixture);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One clip a line.
        QByteArrayList lines;
        for (const QJsonValue& v : recorded) lines << QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        out.write("[\n" + lines.join(",\n") + "\n]\n");
    }
}

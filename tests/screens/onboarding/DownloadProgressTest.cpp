// The download figures of the engines-and-models page on a manual clock, and
// the progress line, speed, time-left and outcome texts in both languages.
#include "ManualUiClock.h"

#include "core/l10n/AppLocalizations.h"
#include "screens/onboarding/DownloadProgressState.h"
#include "screens/onboarding/DownloadProgressText.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The locales are named outright, so the expected texts do not depend on the language of the
// machine.
const AppLocalizations& dpEn() { return AppLocalizations::forLocale(QStringLiteral("en")); }
const AppLocalizations& dpRu() { return AppLocalizations::forLocale(QStringLiteral("ru")); }

// The type matters here: it decides whether the bytes count for the speech side or the language
// side.
ModelDownloadStatus dpStatus(const char* id, ModelType type, DownloadState state, qint64 received, qint64 total) {
    ModelDownloadStatus s;
    s.entry.id = QString::fromLatin1(id);
    s.entry.type = type;
    s.state = state;
    s.receivedBytes = received;
    s.totalBytes = total;
    return s;
}

ModelDownloadStatusMap dpMapOf(std::initializer_list<ModelDownloadStatus> list) {
    ModelDownloadStatusMap m;
    for (const ModelDownloadStatus& s : list) m.insert(s.entry.id, s);
    return m;
}

}  // namespace

// One state object is walked through time, so every step depends on the sample the earlier ones
// left. Moving or removing a step changes the speeds expected later.
TEST(DownloadProgressState, SamplesEveryThirdOfASecondAndSmoothsTheSpeed) {
    ManualUiClock clock;
    DownloadProgressState state(clock);
    using DS = DownloadState;
    // Two speech files and one language file. Only the encoder and the language model move; the
    // vocabulary waits with 0 of 1000 bytes.
    auto speechAt = [](qint64 encoder, qint64 llm) {
        return dpMapOf({dpStatus("enc", ModelType::sttOnnx, DS::downloading, encoder, 100000),
                      dpStatus("vocab", ModelType::vocab, DS::pending, 0, 1000),
                      dpStatus("qwen", ModelType::llm, DS::downloading, llm, 50000)});
    };
    // The first map: the sample only.
    state.onDownloadProgress(speechAt(1000, 500));
    EXPECT_EQ(state.speech().received, 1000);
    // A waiting file adds its size to the total: 100000 + 1000.
    EXPECT_EQ(state.speech().total, 101000);
    EXPECT_EQ(state.language().received, 500);
    EXPECT_EQ(state.language().total, 50000);
    // A speed needs two samples, and this is the first.
    EXPECT_EQ(state.speech().speed, 0);
    // 0.2 s on: the bytes only.
    clock.advanceTo(200);
    state.onDownloadProgress(speechAt(3000, 700));
    EXPECT_EQ(state.speech().received, 3000);
    // The byte counts follow each map, while the speed waits for the next sample.
    EXPECT_EQ(state.speech().speed, 0);
    EXPECT_EQ(state.language().speed, 0);
    // Exactly 0.3 s after the sample is not above it.
    clock.advanceTo(300);
    state.onDownloadProgress(speechAt(4000, 800));
    EXPECT_EQ(state.speech().speed, 0);
    // 0.5 s after the sample: the instantaneous speed of each side.
    clock.advanceTo(500);
    state.onDownloadProgress(speechAt(6000, 1500));
    // Measured from the sample at 0 ms: 5000 bytes in 0.5 s give 10000 a second. The maps at 200
    // and 300 ms moved no sample; had they done so, the difference would be smaller.
    EXPECT_DOUBLE_EQ(state.speech().speed, (6000 - 1000) / 0.5);
    EXPECT_DOUBLE_EQ(state.language().speed, (1500 - 500) / 0.5);
    // The next sample blends 0.6 of the old with 0.4 of the new.
    clock.advanceTo(1500);
    state.onDownloadProgress(speechAt(16000, 1500));
    // One second after the sample at 500 ms, 10000 more bytes arrived, so old and new speeds are
    // equal and the blend stays at 10000.
    EXPECT_DOUBLE_EQ(state.speech().speed, 0.6 * 10000 + 0.4 * 10000);
    // The language side received nothing, so its speed sinks gradually: 0.6 * 2000 = 1200, not
    // straight to 0.
    EXPECT_DOUBLE_EQ(state.language().speed, 0.6 * 2000 + 0.4 * 0);
    // Completed, cancelled and failed files count nowhere.
    clock.advanceTo(1600);
    state.onDownloadProgress(dpMapOf({dpStatus("enc", ModelType::sttOnnx, DS::completed, 100000, 100000),
                                    dpStatus("vocab", ModelType::vocab, DS::verifying, 900, 1000),
                                    dpStatus("old", ModelType::sttWhisper, DS::failed, 10, 99),
                                    dpStatus("qwen", ModelType::llm, DS::cancelled, 1500, 50000)}));
    // Only the vocabulary is left on the speech side, since a file being verified still counts.
    EXPECT_EQ(state.speech().received, 900);
    EXPECT_EQ(state.speech().total, 1000);
    EXPECT_EQ(state.language().received, 0);
    EXPECT_EQ(state.language().total, 0);
    // A speech start resets its speed and the shared sample time.
    state.resetSpeech();
    EXPECT_EQ(state.speech().speed, 0);
    // The language speed survives a reset of the speech side. It is still 1200 because the map at
    // 1600 ms came only 0.1 s after the last sample.
    EXPECT_DOUBLE_EQ(state.language().speed, 1200);
    clock.advanceTo(5000);
    state.onDownloadProgress(speechAt(10, 10));
    // 3.5 s have passed since the last sample, enough for a speed if the old sample time had been
    // kept. The bytes also fell from 16000 to 10, which must not turn into a negative speed.
    EXPECT_EQ(state.speech().speed, 0) << "a new first sample";
    state.resetLanguage();
    EXPECT_EQ(state.language().speed, 0);
}

TEST(DownloadProgressText, SpeedTimeAndProgressLines) {
    struct Time {
        double seconds;
        const char* english;
        const char* russian;
    };
    // Seconds are rounded before they are split into minutes: 59.5 becomes 60 and so 1 min 0 s,
    // 125.5 becomes 126 and so 2 min 6 s. There is no unit above minutes, so an hour reads 60 min.
    for (const Time& t : {Time{59.5, "1 min 0 s", "1 мин 0 с"}, Time{59.4, "59 s", "59 с"}, Time{0.4, "0 s", "0 с"},
                          Time{125.5, "2 min 6 s", "2 мин 6 с"}, Time{3600, "60 min 0 s", "60 мин 0 с"}}) {
        SCOPED_TRACE(t.seconds);
        EXPECT_EQ(formatRemainingTime(t.seconds, dpEn()), QString::fromUtf8(t.english));
        EXPECT_EQ(formatRemainingTime(t.seconds, dpRu()), QString::fromUtf8(t.russian));
    }
    struct Speed {
        double bytesPerSecond;
        const char* english;
        const char* russian;
    };
    // Megabytes begin at exactly 1048576 bytes. One byte less is still shown in kilobytes and
    // rounds up to 1024; 1536 / 1024 = 1.5 rounds to 2. The Russian text keeps the decimal point.
    for (const Speed& s : {Speed{1048576, "1.0 MB/s", "1.0 МБ/с"}, Speed{1048575, "1024 KB/s", "1024 КБ/с"},
                           Speed{1536, "2 KB/s", "2 КБ/с"}, Speed{5.5 * 1048576, "5.5 MB/s", "5.5 МБ/с"}}) {
        SCOPED_TRACE(s.bytesPerSecond);
        EXPECT_EQ(formatDownloadSpeed(s.bytesPerSecond, dpEn()), QString::fromUtf8(s.english));
        EXPECT_EQ(formatDownloadSpeed(s.bytesPerSecond, dpRu()), QString::fromUtf8(s.russian));
    }
    // Without a positive speed the line ends after the percentage; a negative speed is treated
    // like zero.
    EXPECT_EQ(downloadProgressLabel(50, 100, 0, dpEn()), QStringLiteral("Downloading 50%"));
    EXPECT_EQ(downloadProgressLabel(50, 100, -3, dpRu()), QStringLiteral("Загрузка 50%"));
    // An unknown total gives a dash for the percentage and no time left, but the speed is still
    // shown.
    EXPECT_EQ(downloadProgressLabel(50, 0, 1048576, dpEn()), QStringLiteral("Downloading — • 1.0 MB/s"));
    EXPECT_EQ(downloadProgressLabel(0, 0, 0, dpEn()), QStringLiteral("Downloading —"));
    // 1 of 61 MB is 1.6 %, shown as 2 %. The remaining 60 MB at 1 MB/s take 60 s, which reads 1
    // min 0 s.
    EXPECT_EQ(downloadProgressLabel(1048576, 1048576 * 61, 1048576, dpEn()),
              QStringLiteral("Downloading 2% • 1.0 MB/s • 1 min 0 s"));
    EXPECT_EQ(downloadProgressLabel(1048576, 1048576 * 61, 1048576, dpRu()),
              QStringLiteral("Загрузка 2% • 1.0 МБ/с • 1 мин 0 с"));
    // Received past the total: clamped, no time left.
    EXPECT_EQ(downloadProgressLabel(300, 200, 1024, dpEn()), QStringLiteral("Downloading 100% • 1 KB/s"));
}

TEST(DownloadProgressText, OutcomeNotices) {
    using K = DownloadedModelKind;
    // A success has no text at all, which a caller must tell apart from an empty one.
    EXPECT_EQ(downloadOutcomeText(DownloadOutcome::success, K::speech, dpEn()), std::nullopt);
    const QString cancelledEn = QStringLiteral("Download cancelled. The partial file was kept — you can resume later.");
    const QString cancelledRu = QStringLiteral("Загрузка отменена. Частичный файл сохранён — можно докачать позже.");
    // The cancelled text does not name the kind of model, while the failed texts below differ
    // between speech and language.
    EXPECT_EQ(downloadOutcomeText(DownloadOutcome::cancelled, K::speech, dpEn()), cancelledEn);
    EXPECT_EQ(downloadOutcomeText(DownloadOutcome::cancelled, K::language, dpRu()), cancelledRu);
    EXPECT_EQ(downloadOutcomeText(DownloadOutcome::failed, K::speech, dpEn()),
              QStringLiteral("Couldn't download model. Check your connection and try again."));
    EXPECT_EQ(downloadOutcomeText(DownloadOutcome::failed, K::language, dpEn()),
              QStringLiteral("Couldn't download LLM model. Check your connection and try again."));
    EXPECT_EQ(downloadOutcomeText(DownloadOutcome::failed, K::speech, dpRu()),
              QStringLiteral("Не удалось скачать модель. Проверьте подключение и попробуйте снова."));
    EXPECT_EQ(downloadOutcomeText(DownloadOutcome::failed, K::language, dpRu()),
              QStringLiteral("Не удалось скачать LLM-модель. Проверьте подключение и попробуйте снова."));
}

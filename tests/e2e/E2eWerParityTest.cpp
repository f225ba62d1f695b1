// The word-error-rate parity check, in small: a part of the benchmark's
// utterances (bench/e2e/dictation_wer runs all of them) dictated through the
// real program into the target window and decoded straight through libheron
// with the same model and settings, with noise suppression on (the default:
// the decode hears the voice as it was before the denoiser) and off. The
// program may cost at most three points over the direct decode, as the
// benchmark holds: on these words that is more than two word errors, so the
// road's own spread from run to run (a word at a consonant onset now and
// then) fits, and a real loss (a final cut by its deadline on a busy machine
// lost 52 of 69 words) does not.
#include "E2eCase.h"
#include "HeronDirectDecoder.h"
#include "WerCorpus.h"

#include <iostream>

namespace varnel::e2e {
namespace {

class WerParity : public E2eCase, public ::testing::WithParamInterface<bool> {};

TEST_P(WerParity, TheProgramIsAsAccurateAsTheModelOnTheSameWavs) {
    const bool noiseSuppression = GetParam();
    // Every dictation sentence in the middle voice and speed, a sentence in
    // each other voice and speed (a comma pause, a repeated word, a short
    // word first), and every human recording (card names, two words of one
    // digit said twice, long sentences read aloud).
    QStringList names;
    for (int i = 1; i <= 12; ++i) names << QStringLiteral("en-us-175/%1").arg(i);
    names << QStringLiteral("en-gb-x-rp-145/4") << QStringLiteral("en-us+f2-205/10");
    for (const char* card : {"001", "002", "003", "004", "005"}) names << QStringLiteral("cards/") + QLatin1String(card);
    for (const char* read : {"0870", "0880", "0890", "0920", "0930"}) names << QStringLiteral("librivox/") + QLatin1String(read);
    QString error;
    const QList<WerUtterance> corpus = werCorpus(session->home() + QStringLiteral("/scratch/wer"), names, &error);
    ASSERT_EQ(corpus.size(), names.size()) << error.toStdString();

    QStringList direct;
    {
        // Both cases decode the same files with the same model: the second
        // reads the first one's texts.
        HeronDirectDecoder::Settings settings;
        settings.cacheDir = test::buildDir() + QStringLiteral("/tests/e2e/direct-decodes");
        HeronDirectDecoder decoder(settings);
        for (const WerUtterance& u : corpus) direct << decoder.decodeFile(u.wav);
    }
    ASSERT_TRUE(session->writePreferences(
        {noiseSuppression ? QStringLiteral("denoise_enabled=bool:true") : QStringLiteral("denoise_enabled=bool:false")},
        &error))
        << error.toStdString();
    session->startTarget();
    startDictationReadyProgram();
    if (HasFatalFailure()) return;
    WerTally app, reference;
    for (qsizetype i = 0; i < corpus.size(); ++i) {
        const std::optional<QString> heard = dictateThroughProgram(*session, corpus[i].wav, &error);
        ASSERT_TRUE(heard) << corpus[i].name.toStdString() << ": " << error.toStdString();
        app.add(corpus[i].reference, *heard);
        reference.add(corpus[i].reference, direct[i]);
        std::cout << "[wer] " << corpus[i].name.toStdString() << " app \"" << heard->toStdString() << "\" direct \""
                  << direct[i].toStdString() << "\"" << std::endl;
    }
    std::cout << "[wer] noise suppression " << (noiseSuppression ? "on" : "off") << ": app " << app.percent() << "% direct " << reference.percent() << "% over " << app.words
              << " words" << std::endl;
    // Three points of these words, in whole words.
    constexpr int kPointsTheRoadMayCost = 3;
    const int wordsTheRoadMayCost = app.words * kPointsTheRoadMayCost / 100;
    ASSERT_GT(wordsTheRoadMayCost, 2) << "too few words for a bound of three points: " << app.words;
    EXPECT_LE(app.edits, reference.edits + wordsTheRoadMayCost)
        << "the program hears worse than its model: " << app.edits << " word errors against " << reference.edits
        << " over " << app.words << " words (" << app.percent() << "% against " << reference.percent() << "%)";
}

INSTANTIATE_TEST_SUITE_P(NoiseSuppression, WerParity, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("on") : std::string("off"); });

}  // namespace
}  // namespace varnel::e2e

// The word-error-rate parity check, in small: a handful of the benchmark's
// utterances (bench/e2e/dictation_wer runs all of them) dictated through the
// real program into the target window and decoded straight through libheron
// with the same model and settings, with noise suppression on (the default:
// the decode hears the voice as it was before the denoiser) and off.
// The goal is parity within three points, which the benchmark holds (it
// exits non-zero until the program reaches it). On these 69 words the road
// still costs three to six word errors from run to run, mostly at consonant
// onsets, so this case catches the losses beyond that: a final cut by its
// deadline on a busy machine lost 52 of the 69 words.
#include "E2eCase.h"
#include "HeronDirectDecoder.h"
#include "WerCorpus.h"

#include <iostream>

namespace varnel::e2e {
namespace {

class WerParity : public E2eCase, public ::testing::WithParamInterface<bool> {};

TEST_P(WerParity, TheProgramIsAsAccurateAsTheModelOnTheSameWavs) {
    const bool noiseSuppression = GetParam();
    // Each voice and speed, a comma pause, a repeated word, a short word
    // first, and human recordings (two words of one digit said twice, a
    // long sentence read aloud).
    const QStringList names = {QStringLiteral("en-us-175/1"),     QStringLiteral("en-us-175/11"),
                               QStringLiteral("en-gb-x-rp-145/4"), QStringLiteral("en-us+f2-205/10"),
                               QStringLiteral("cards/002"),       QStringLiteral("cards/004"),
                               QStringLiteral("librivox/0870")};
    QString error;
    const QList<WerUtterance> corpus = werCorpus(session->home() + QStringLiteral("/scratch/wer"), names, &error);
    ASSERT_EQ(corpus.size(), names.size()) << error.toStdString();

    QStringList direct;
    {
        HeronDirectDecoder decoder(HeronDirectDecoder::Settings{});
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
    constexpr int kWordsTheRoadMayCost = 8;
    EXPECT_LE(app.edits, reference.edits + kWordsTheRoadMayCost)
        << "the program hears worse than its model: " << app.edits << " word errors against " << reference.edits;
}

INSTANTIATE_TEST_SUITE_P(NoiseSuppression, WerParity, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("on") : std::string("off"); });

}  // namespace
}  // namespace varnel::e2e

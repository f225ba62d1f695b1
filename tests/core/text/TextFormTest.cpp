/*
 * Checks the builder that turns a type name and a chain of values into one line of text such as
 * Name(key=value, item). Each case compares the whole string, so a change in order, spacing,
 * quoting or rounding fails it. The default form joins a key and its value with an equals sign and
 * separates entries with a comma and a space; the colon style and a custom separator are checked
 * apart. The last test combines the builder with the free formatting helpers, whose results go in
 * as ready strings.
 */
#include "core/text/TextForm.h"
#include "core/enums/Enums.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure messages.

using namespace varnel;

namespace {

// A value with a text form of its own, nested inside another.
struct Inner {
    int revision;
    // Relies on TextForm converting implicitly to QString, as there is no toString() call on the
    // builder.
    QString toString() const { return TextForm("Inner").field("revision", revision); }
};

}  // namespace

TEST(TextForm, NamedFieldsUnnamedItemsQuotesAndUnits) {
    // The unit follows the rounded number without a space. The clip value is 0.25 after the
    // multiplication and prints as 0.3, so a tie rounds away from zero.
    EXPECT_EQ(TextForm("AudioMetricsV3")
                  .fixed("rms", 0.125, 3)
                  .fixed("snr", 12.04, 1, "dB")
                  .fixed("clip", 0.0025 * 100, 1, "%")
                  .toString(),
              "AudioMetricsV3(rms=0.125, snr=12.0dB, clip=0.3%)");
    EXPECT_EQ(TextForm("PartialResult").quotedItem("привет").fixed("conf", 0.905, 2).field("stable", true)
                  .toString(),
              QString::fromUtf8("PartialResult(\"привет\", conf=0.91, stable=true)"));
    // The duration is in microseconds: 3,500,000 less 1,000,000 leaves 2.5 seconds, printed with
    // six decimals. A plain item has no quotes, unlike a quoted one.
    EXPECT_EQ(TextForm("FinalResult")
                  .quotedItem("hi")
                  .item(enumName(SttDecodeType::greedy))
                  .item(formatDuration(3'500'000 - 1'000'000))
                  .toString(),
              "FinalResult(\"hi\", greedy, 0:00:02.500000)");
    EXPECT_EQ(TextForm("MigrationMarker")
                  .field("scenario", enumName(MigrationScenario::change))
                  .field("stage", enumName(MigrationStage::history))
                  .field("startedAt", QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 120), Qt::UTC))
                  .toString(),
              "MigrationMarker(scenario=change, stage=history, startedAt=2025-03-01 14:05:09.120Z)");
    // An enum passed directly prints with its type name in front, whereas enumName above gives the
    // bare value.
    EXPECT_EQ(TextForm("VadEvent").item(VadEventType::speechStart).fixed("prob", 0.875, 2).toString(),
              "VadEvent(VadEventType.speechStart, prob=0.88)");
    // The replace turns the colon in the expected text into an equals sign before the comparison,
    // so the default style is what is checked.
    EXPECT_EQ(TextForm("SpellError").quotedItem("превед").field("suggestions", QStringList{"привет", "превью"})
                  .toString(),
              QString::fromUtf8("SpellError(\"превед\", suggestions: [привет, превью])")
                  .replace("suggestions: ", "suggestions="));
    EXPECT_EQ(TextForm("FfmpegCancelledException").toString(), "FfmpegCancelledException()");
}

TEST(TextForm, ColonStyleSpaceSeparatorAbsentValuesAndNesting) {
    // An empty optional still prints its key, with null as the value, and a text field stays
    // unquoted even with a space in it.
    EXPECT_EQ(TextForm("OverlayTranscriptPreview", TextForm::Style::colon)
                  .field("visible", true)
                  .field("text", QString("a b"))
                  .field("revision", 3)
                  .field("lineBucket", std::optional<int>())
                  .toString(),
              "OverlayTranscriptPreview(visible: true, text: a b, revision: 3, lineBucket: null)");
    EXPECT_EQ(TextForm("OverlayPresentationState", TextForm::Style::colon)
                  .field("mode", OverlayDisplayMode::recording)
                  .field("transcriptPreview", Inner{4})
                  .toString(),
              "OverlayPresentationState(mode: OverlayDisplayMode.recording, "
              "transcriptPreview: Inner(revision=4))");
    // The third argument replaces the comma and space between entries; the style still decides
    // what joins key and value.
    EXPECT_EQ(TextForm("DecodeStats", TextForm::Style::equals, " ")
                  .field("n", 5)
                  .field("p50", QString::number(120) + "ms")
                  .fixed("mean", 130.25, 1, "ms")
                  .toString(),
              "DecodeStats(n=5 p50=120ms mean=130.3ms)");
}

// The edge cases of the catalogue of text forms, written with the builder as
// the classes' owners will.
TEST(TextForm, CatalogueEdgeCases) {
    // The form is kept in a variable so that the retry field can be added conditionally; at 0 it
    // is left out entirely. A megabyte is 1,048,576 bytes here, so 1572864 gives 1.5 and 262144
    // gives 0.25.
    auto progress = [](int retry) {
        TextForm f("DownloadProgress");
        f.item(QString("whisper-base"))
            .item(formatFixed(bytesToMb(1572864), 1) + "/" + formatFixed(bytesToMb(3145728), 1) + " MB")
            .item(formatFixed(bytesToMb(262144), 2) + " MB/s")
            .field("state", enumName(DownloadState::downloading));
        if (retry >= 1) f.field("retry", retry);
        return f.toString();
    };
    EXPECT_EQ(progress(0), "DownloadProgress(whisper-base, 1.5/3.0 MB, 0.25 MB/s, state=downloading)");
    EXPECT_EQ(progress(2),
              "DownloadProgress(whisper-base, 1.5/3.0 MB, 0.25 MB/s, state=downloading, retry=2)");

    // A missing confidence is turned into n/a before it reaches the builder, which would print an
    // empty optional as null.
    auto quality = [](std::optional<double> conf) {
        return TextForm("QualitySnapshot")
            .fixed("snr", 18.25, 1)
            .fixed("clip", 0.0125, 3)
            .field("conf", conf ? formatFixed(*conf, 2) : QString("n/a"))
            .fixed("quality", 0.745, 2)
            .field("n", 12)
            .toString();
    };
    // 18.25 is an exact tie and rounds up to 18.3, but 0.745 is stored slightly below its decimal
    // value and so gives 0.74.
    EXPECT_EQ(quality(std::nullopt),
              "QualitySnapshot(snr=18.3, clip=0.013, conf=n/a, quality=0.74, n=12)");
    EXPECT_EQ(quality(0.5), "QualitySnapshot(snr=18.3, clip=0.013, conf=0.50, quality=0.74, n=12)");

    EXPECT_EQ("WER=" + formatFixed(0.1234 * 100, 1) + "%", "WER=12.3%");
    // enumId gives the identifier llm_runtime, not the enumerator's spelling llmRuntime.
    EXPECT_EQ(TextForm("ManifestComponent")
                  .field("id", QString("ggml-cpu"))
                  .field("kind", enumId(ManifestComponentKind::llmRuntime))
                  .field("size", formatFixed(bytesToMb(5'347'737), 1) + "MB")
                  .toString(),
              "ManifestComponent(id=ggml-cpu, kind=llm_runtime, size=5.1MB)");
}

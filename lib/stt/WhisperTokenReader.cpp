/*
 * Turns the native tokens of one segment into timed words. The reader copies tokens out through
 * the bound library functions, mergeTokensToWords groups them until they match the words of the
 * text one to one, and segmentToTimedWords shifts the result by the caller's offset. A failure in
 * either of the first two steps comes back as nullopt, which the last step answers by spreading
 * the words evenly. The native context and state are only borrowed and must stay valid while
 * readWords runs.
 */
#include "stt/WhisperTokenReader.h"

#include "runtime/WhisperBindings.h"
#include "stt/SttTextRules.h"

#include <QStringDecoder>
#include <algorithm>
#include <cmath>

namespace varnel {

namespace {

// Stateless makes a sequence cut off at the end of the token an error, where a stateful decoder
// would hold the bytes back for a next call.
std::optional<QString> strictUtf8(const char* bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when its result is assigned to the QString, so hasError has to be asked
    // after this line.
    QString text = decoder(QByteArrayView(bytes));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<QList<WordTiming>> WhisperTokenReader::readWords(void* context, int padMs, int segmentIndex,
                                                               const QString& segmentText, void* state) const {
    const QStringList words = stt_text::words(segmentText);
    // A segment without words succeeds with an empty list, so the native functions are not needed
    // for it.
    if (words.isEmpty()) return QList<WordTiming>{};
    const WhisperBindings& b = *bindings_;
    QList<WhisperToken> tokens;
    if (state) {
        if (!b.nTokensFromState || !b.getTokenTextFromState || !b.getTokenT0FromState || !b.getTokenT1FromState ||
            !b.getTokenPFromState) {
            return std::nullopt;
        }
        const int32_t count = b.nTokensFromState(state, segmentIndex);
        if (count <= 0) return std::nullopt;
        for (int32_t t = 0; t < count; ++t) {
            const char* text = b.getTokenTextFromState(context, state, segmentIndex, t);
            if (!text) continue;
            auto decoded = strictUtf8(text);
            if (!decoded) continue;
            tokens << WhisperToken{*decoded, b.getTokenT0FromState(state, segmentIndex, t),
                                   b.getTokenT1FromState(state, segmentIndex, t),
                                   b.getTokenPFromState(state, segmentIndex, t)};
        }
    } else {
        if (!b.nTokens || !b.getTokenText || !b.getTokenT0 || !b.getTokenT1 || !b.getTokenP) return std::nullopt;
        const int32_t count = b.nTokens(context, segmentIndex);
        if (count <= 0) return std::nullopt;
        for (int32_t t = 0; t < count; ++t) {
            const char* text = b.getTokenText(context, segmentIndex, t);
            if (!text) continue;
            auto decoded = strictUtf8(text);
            if (!decoded) continue;
            tokens << WhisperToken{*decoded, b.getTokenT0(context, segmentIndex, t),
                                   b.getTokenT1(context, segmentIndex, t), b.getTokenP(context, segmentIndex, t)};
        }
    }
    return mergeTokensToWords(tokens, words, padMs);
}

std::optional<QList<WordTiming>> mergeTokensToWords(const QList<WhisperToken>& tokens, const QStringList& words,
                                                    int padMs) {
    if (words.isEmpty()) return QList<WordTiming>{};
    struct Group {
        int64_t startMs, endMs;
        double probabilitySum;
        int count;
    };
    QList<Group> groups;
    for (const WhisperToken& token : tokens) {
        const QString trimmed = token.text.trimmed();
        if (trimmed.isEmpty()) continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) continue;
        if (trimmed.startsWith(QStringLiteral("<|")) && trimmed.endsWith(QStringLiteral("|>"))) continue;
        // With padMs 200, a token at 12-30 covers 120-300 ms and becomes 0-100 ms. The end is held
        // at or above the start, so a token lying wholly in the pad shrinks to 0-0.
        const int64_t startMs = std::max<int64_t>(0, token.t0 * 10 - padMs);
        const int64_t endMs = std::max<int64_t>(startMs, token.t1 * 10 - padMs);
        // The untrimmed text is tested because the leading blank is what marks a new word: " Mos"
        // opens a group and "cow" extends it. The very first piece opens a group even without a
        // blank.
        if (!groups.isEmpty() && !token.text.startsWith(QLatin1Char(' '))) {
            Group& g = groups.last();
            g.endMs = std::max(g.endMs, endMs);
            g.probabilitySum += token.probability;
            g.count += 1;
        } else {
            groups << Group{startMs, endMs, double(token.probability), 1};
        }
    }
    // Groups and words are paired by index alone, so a single extra or missing group would shift
    // the times of the words after it. Three groups for two words therefore give none.
    if (groups.size() != words.size()) return std::nullopt;
    QList<WordTiming> out;
    out.reserve(words.size());
    for (qsizetype i = 0; i < words.size(); ++i) {
        const Group& g = groups[i];
        out << WordTiming{words[i], g.count > 0 ? g.probabilitySum / g.count : 0.0,
                          std::chrono::milliseconds(g.startMs), std::chrono::milliseconds(g.endMs), true};
    }
    return out;
}

void segmentToTimedWords(QList<TimedWord>& out, int endMs, int startMs, const QString& segmentText,
                         std::chrono::microseconds offset, const std::optional<QList<WordTiming>>& timings) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    if (timings && !timings->isEmpty()) {
        for (const WordTiming& t : *timings) {
            // NaN is handled first because std::clamp would pass it through unchanged.
            const double p = std::isnan(t.probability) ? 1.0 : std::clamp(t.probability, 0.0, 1.0);
            out << TimedWord{t.word, offset + t.start, offset + t.end, p, true};
        }
        return;
    }
    const QStringList words = stt_text::words(segmentText);
    if (words.isEmpty()) return;
    // The floor of 1 ms keeps the step positive when the segment's end is not after its start.
    const double perWord = double(std::max(endMs - startMs, 1)) / double(words.size());
    for (qsizetype j = 0; j < words.size(); ++j) {
        // Each bound is rounded from the segment start and not summed up, so one word's end equals
        // the next word's start. Three words over 1000-2000 ms get 1000-1333, 1333-1667 and
        // 1667-2000.
        const auto s = milliseconds(std::llround(startMs + double(j) * perWord));
        const auto e = milliseconds(std::llround(startMs + double(j + 1) * perWord));
        out << TimedWord{words[j], offset + microseconds(s), offset + microseconds(e), 0.0, false};
    }
}

}  // namespace varnel

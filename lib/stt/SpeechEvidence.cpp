/*
 * Measures how much detected speech lies under a decoded phrase, to tell whether its words were
 * said. underPhrase looks for the phrase among the timed words by their match forms, widens a
 * short span and has shareIn measure it; without a span it measures the whole audio.
 * anchoredAtOnset returns a copy whose leading words are moved onto the speech, and the count it
 * leaves in anchored makes underPhrase measure those without reach. The probability list is the
 * time axis: entry i covers the 10 ms from i * 10 ms.
 */
#include "stt/SpeechEvidence.h"

#include "stt/SttTextRules.h"

#include <algorithm>

namespace varnel {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Speech time counts only for a whole segment: 300 ms of speech in 5 s is a share of 0.06, yet it
// is spoken. Under word spans the share alone decides.
bool SpeechEvidence::Measure::spoken() const {
    if (share >= kSpokenShare) return true;
    return !fromWords && speechMs >= kSegmentSpeechMs;
}

QString SpeechEvidence::matchForm(const QString& word) {
    QString out;
    out.reserve(word.size());
    for (const QChar c : word.toLower()) {
        if (c.isLetterOrNumber()) out += c;
    }
    return out;
}

QStringList SpeechEvidence::matchForms(const QString& phrase) {
    QStringList out;
    for (const QString& w : stt_text::words(phrase)) {
        const QString f = matchForm(w);
        if (!f.isEmpty()) out << f;
    }
    return out;
}

double SpeechEvidence::shareIn(microseconds start, microseconds end, double threshold, int reachMs) const {
    if (probabilities.isEmpty()) return 0;
    const qint64 n = probabilities.size();
    // The start rounds down and the end rounds up, so a partly covered granule counts: 95 to 121
    // ms gives first 9 and last 13, that is granules 9 to 12. The clamp cuts a span that runs past
    // the audio.
    const qint64 first = std::clamp<qint64>(start.count() / (kGranuleMs * 1000), 0, n);
    const qint64 last = std::clamp<qint64>((end.count() + kGranuleMs * 1000 - 1) / (kGranuleMs * 1000), 0, n);
    if (last <= first) return 0;
    const qint64 reach = std::max(0, reachMs) / kGranuleMs;
    qint64 speech = 0;
    for (qint64 g = first; g < last; ++g) {
        const qint64 from = std::max<qint64>(0, g - reach);
        const qint64 to = std::min<qint64>(n - 1, g + reach);
        for (qint64 k = from; k <= to; ++k) {
            if (probabilities[k] >= threshold) {
                ++speech;
                break;
            }
        }
    }
    return double(speech) / double(last - first);
}

std::optional<SpeechEvidence::Measure> SpeechEvidence::underPhrase(const QString& phrase, Place place,
                                                                   double threshold) const {
    if (!hasVoiceActivity()) return std::nullopt;
    // The output's words with times, in their match forms.
    QStringList forms;
    QList<qsizetype> index;
    // A single word without timing is enough to fall back to the whole audio.
    bool timed = !words.isEmpty();
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!words[i].hasTiming) timed = false;
        const QString f = matchForm(words[i].word);
        if (f.isEmpty()) continue;
        // forms and index grow in step. Words without letters or digits are left out, so index is
        // needed to get from a form back to its word.
        forms << f;
        index << i;
    }
    const QStringList wanted = matchForms(phrase);
    std::optional<std::pair<qsizetype, qsizetype>> found;  // [first, last] in forms
    if (timed && !wanted.isEmpty() && wanted.size() <= forms.size()) {
        auto matchesAt = [&](qsizetype at) {
            for (qsizetype k = 0; k < wanted.size(); ++k) {
                if (forms[at + k] != wanted[k]) return false;
            }
            return true;
        };
        const qsizetype lastStart = forms.size() - wanted.size();
        switch (place) {
        // The forms are not compared here: the span runs over all the words of the output.
        case Place::whole:
            found = std::make_pair(qsizetype(0), forms.size() - 1);
            break;
        case Place::start:
            if (matchesAt(0)) found = std::make_pair(qsizetype(0), wanted.size() - 1);
            break;
        case Place::end:
            if (matchesAt(lastStart)) found = std::make_pair(lastStart, forms.size() - 1);
            break;
        case Place::anywhere:
            for (qsizetype at = 0; at <= lastStart && !found; ++at) {
                if (matchesAt(at)) found = std::make_pair(at, at + wanted.size() - 1);
            }
            break;
        }
    }
    Measure m;
    if (found) {
        // Moved words may reach past the ones after them.
        microseconds start = words[index[found->first]].start;
        microseconds end = words[index[found->second]].end;
        for (qsizetype k = found->first; k <= found->second; ++k) {
            start = std::min(start, words[index[k]].start);
            end = std::max(end, words[index[k]].end);
        }
        const microseconds minSpan = milliseconds(kMinWordSpanMs);
        if (end - start < minSpan) {
            const microseconds middle = start + (end - start) / 2;
            // A span of 50 to 150 ms has its middle at 100 ms and would begin at -50 ms; it is
            // shifted to 0 to 300 ms, which keeps the minimum width.
            start = middle - minSpan / 2;
            end = start + minSpan;
            if (start < microseconds(0)) {
                end -= start;
                start = microseconds(0);
            }
        }
        m.fromWords = true;
        m.share = shareIn(start, end, threshold, index[found->first] < anchored ? 0 : kSpeechReachMs);
        m.speechMs = int(std::chrono::duration_cast<milliseconds>(end - start).count() * m.share);
    } else {
        m.share = shareIn(microseconds(0), audioLength(), threshold);
        m.speechMs = int(double(probabilities.size()) * kGranuleMs * m.share);
    }
    return m;
}

SpeechEvidence SpeechEvidence::anchoredAtOnset(double threshold) const {
    SpeechEvidence out = *this;
    if (words.isEmpty() || !words.first().hasTiming || words.first().start > microseconds(0)) return out;
    const qsizetype onset = onsetAt(probabilities, threshold);
    // An onset of 0 means speech from the start, and size() means no speech or no probabilities;
    // neither gives a distance to move by.
    if (onset == 0 || onset == probabilities.size()) return out;
    const microseconds shift = milliseconds(qint64(onset) * kGranuleMs);
    for (WordTiming& w : out.words) {
        // Compares the word's time before the move. With the onset at 800 ms, words at 0-200 and
        // 300-500 ms go to 800-1000 and 1100-1300 ms; the first word at 800 ms or later ends the
        // loop.
        if (!w.hasTiming || w.start >= shift) break;
        w.start += shift;
        w.end += shift;
        ++out.anchored;
    }
    return out;
}

qsizetype SpeechEvidence::onsetAt(const QList<float>& probabilities, double threshold) {
    qsizetype onset = 0;
    while (onset < probabilities.size() && probabilities[onset] < threshold) ++onset;
    return onset;
}

bool SpeechEvidence::hasSpeech(double threshold) const {
    qint64 speech = 0;
    // The granules need not be adjacent: 25 of them anywhere make up the 250 ms.
    for (const float p : probabilities) speech += p >= threshold;
    return speech * kGranuleMs >= kSegmentSpeechMs;
}

SpeechEvidence SpeechEvidence::lastSamples(qint64 samples) const {
    SpeechEvidence out = *this;
    // Rounds down to whole granules: 3300 samples keep the last 20 values.
    const qint64 granules = samples / 160;
    if (granules < out.probabilities.size()) out.probabilities = out.probabilities.mid(out.probabilities.size() - granules);
    return out;
}

}  // namespace varnel

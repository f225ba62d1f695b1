/*
 * Judges a finished text and returns it kept, trimmed or rejected. check runs its steps in a fixed
 * order: silence, low confidence, known phrases, repeated words, identical words, lone short word.
 * A rejection ends the run; otherwise each text step works on what the one before it left. Speech
 * evidence can overrule the phrase, filler and short-word lists: speechUnder measures the speech
 * below some words, and a spoken measure keeps what the list alone would drop. The lists and
 * patterns are built once on first use and shared by all guards.
 */
#include "stt/HallucinationGuard.h"

#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "stt/SttTextRules.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace varnel {

using namespace stt_text;

namespace {

// The hyphen counts as a word character, so a phrase joined by one to its neighbour is not taken
// for a separate tail.
const QString kWordGuard = QStringLiteral("[а-яёА-ЯЁa-zA-Z0-9\\-]");

// From this length a strict phrase ahead of content is cut off the text
// instead of taking it, and a credit fragment inside a text with no speech
// figures is taken for a sentence that mentions the word.
constexpr int kSentenceAfterCreditMs = 10000;

QStringList fromUtf8(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items) list.append(QString::fromUtf8(item));
    return list;
}

// Matches one of the alternatives as a whole word at the very end, together with the separators
// before it and the punctuation after it. The phrase has to stay the first capture group, because
// stripTail hands that group to keep.
QRegularExpression tailPattern(const QString& alternatives) {
    return QRegularExpression(QStringLiteral("[,;\\s]*(?<!") + kWordGuard + QStringLiteral(")(") + alternatives +
                                  QStringLiteral(")(?!") + kWordGuard + QStringLiteral(")[!?.,\\s]*$"),
                              kUnicodeNoCase);
}

// Cuts a trailing match of the pattern, at most maxPasses times; a match
// whose phrase (its first group) keep() holds stops the cutting.
QString stripTail(const QString& text, const QRegularExpression& pattern, int maxPasses,
                  const std::function<bool(const QString&)>& keep = {}) {
    QString s = text;
    for (int pass = 0; pass < maxPasses; ++pass) {
        const QRegularExpressionMatch match = pattern.match(s);
        if (!match.hasMatch()) break;
        if (keep && keep(match.captured(1))) break;
        // In "Привет, спасибо." the match starts at the comma, so "Привет" is left and gets a full
        // stop below. In "Готово. Спасибо. Спасибо!" two passes leave "Готово.", which already
        // ends in one.
        s = trimRight(s.left(match.capturedStart()));
        // An empty result means the text was nothing but such phrases; checkPhrases turns it into
        // a rejection.
        if (s.isEmpty()) return s;
        if (s.endsWith(QLatin1Char(',')) || s.endsWith(QLatin1Char(';'))) {
            s = trimRight(s.left(s.size() - 1));
            if (s.isEmpty()) return s;
        }
        const QChar last = s.back();
        // The cut takes the closing punctuation along, so a sentence end is put back where none is
        // left.
        if (last != QLatin1Char('.') && last != QLatin1Char('!') && last != QLatin1Char('?')) {
            s += QLatin1Char('.');
        }
    }
    return s;
}

// " speech=0.07" (" speech=0.07 segment" when measured over the whole
// segment), or nothing without evidence.
QString guardSpeechNote(const std::optional<SpeechEvidence::Measure>& m) {
    if (!m) return {};
    return QStringLiteral(" speech=") + formatFixed(m->share, 2) + (m->fromWords ? QString() : QStringLiteral(" segment"));
}

// Without a measure the answer is no, which leaves the decision to the word lists.
bool guardSpoken(const std::optional<SpeechEvidence::Measure>& m) { return m && m->spoken(); }

}  // namespace

// Entries are compared with the output of phraseForm by equality and as a prefix, so a new one has
// to be written in that form. checkPhrases tries them in this order and stops at the first one
// that leads to a rejection or a cut.
const QStringList& HallucinationGuard::hallucinationPhrases() {
    static const QStringList list = fromUtf8({
        "субтитры", "редактор субтитров", "корректор", "продолжение следует", "спасибо за просмотр",
        "подписывайтесь на канал", "подписывайтесь", "спасибо", "известный", "thank you for watching",
        "thanks for watching", "subscribe", "thank you", "bye", "you", "the end", "copyright", "www.",
        "http", "амару", "sil", "продолжение", "подлодка", "подкаст", "слушайте",
    });
    return list;
}

// A subset of the list above that gets no leniency for long segments and also supplies the tail
// pattern. checkPhrases loops over the wider list, so a phrase added only here would act on tails
// but not on a whole text or its start.
const QStringList& HallucinationGuard::strictHallucinationPhrases() {
    static const QStringList list = fromUtf8({
        "субтитры", "редактор субтитров", "корректор", "продолжение следует", "спасибо за просмотр",
        "подписывайтесь на канал", "подписывайтесь", "спасибо", "thank you for watching",
        "thanks for watching", "subscribe", "thank you", "the end", "продолжение", "подлодка", "подкаст",
        "слушайте",
    });
    return list;
}

// Removed as whole sentences wherever they stand in the text, while the rest of the text is kept.
const QStringList& HallucinationGuard::inlineHallucinationSentences() {
    static const QStringList list =
        fromUtf8({"известный", "продолжение следует", "спасибо за просмотр", "подписывайтесь на канал"});
    return list;
}

// Tested only against a complete text from a segment shorter than longSegmentMs, so a filler word
// inside a sentence stays.
const QStringList& HallucinationGuard::fillerPhrases() {
    static const QStringList list = fromUtf8({
        "ну", "ну...", "ну,", "э...", "эм...", "эм", "ааа", "ааа...", "мм", "мм.", "мм...", "хм", "хм.",
        "хм...", "угу", "угу.", "ага", "ага.", "ээ", "ээ...", "так", "так...", "ну да", "типа", "короче",
        "вот", "вот.", "это", "это...", "как бы", "значит", "в общем", "пока.", "пока", "да.", "нет.",
        "поехали.",
    });
    return list;
}

// Consulted only for a text of one word from a segment under one second.
const QStringList& HallucinationGuard::shortHallucinationWords() {
    static const QStringList list = fromUtf8({
        "пау", "вла", "бла", "гло", "тра", "кра", "дра", "про", "the", "a", "an", "i", "it", "is", "ok",
        "so", "but", "and", "we", "he", "she", "oh", "ah", "um", "uh", "ну", "э", "м", "мм", "хм", "ой",
        "ах", "эх", "ох", "ух", "эй", "ай", "ааа", "ммм", "sil",
    });
    return list;
}

// Words cut from the end of a text without asking the speech evidence; the same words further
// inside stay.
const QRegularExpression& HallucinationGuard::profanityTailPattern() {
    static const QRegularExpression pattern = tailPattern(QString::fromUtf8(
        "блядь|бляди|блядей|блядский|блядская|блядское|блядски|пизда|пизде|пизду|пиздой|пизды|пиздец|"
        "пиздеца|пиздецом|хуй|хуи|хуем|хую|хуёв|хуёвый|хуёвая|хуёво|ебать|ебал|ебала|ебало|ебанный|ебаный|"
        "ебанная|ебаная|нахуй|нахуя|похуй|охуенно|охуеть"));
    return pattern;
}

const QRegularExpression& HallucinationGuard::strictTailPattern() {
    static const QRegularExpression pattern = [] {
        QStringList phrases = strictHallucinationPhrases();
        std::stable_sort(phrases.begin(), phrases.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        QStringList escaped;
        // Escaping keeps punctuation in a phrase literal, so an entry with a dot would not turn
        // into a wildcard.
        for (const QString& p : phrases) escaped.append(QRegularExpression::escape(p));
        return tailPattern(escaped.join(QLatin1Char('|')));
    }();
    return pattern;
}

// Gives none without evidence; guardSpoken reads that as not spoken.
std::optional<SpeechEvidence::Measure> HallucinationGuard::speechUnder(const SpeechEvidence* evidence,
                                                                       const QString& phrase,
                                                                       SpeechEvidence::Place place) const {
    if (!evidence) return std::nullopt;
    return evidence->underPhrase(phrase, place, config_.speechVadThreshold);
}

GuardResult HallucinationGuard::check(const FinalResult& final, int durationMs,
                                      std::optional<double> vadConfidence, const SpeechEvidence* evidence) const {
    const QString& input = final.text;
    const QString rejectedPrefix = QStringLiteral("[guard] FINAL REJECTED (");
    if (input.isEmpty()) return GuardResult::rejected(QStringLiteral("Пустой текст"));

    // Both conditions are needed: a longer text over a low voice figure goes on to the later
    // steps.
    if (vadConfidence && *vadConfidence < config_.silenceVadThreshold &&
        words(input.trimmed()).size() <= config_.maxSilenceWords) {
        AppLog::debugPrint(rejectedPrefix + QStringLiteral("silence): ") + quoted(input) + QStringLiteral(" vadConf=") +
              formatReal(*vadConfidence) + QStringLiteral(" words<=") + QString::number(config_.maxSilenceWords));
        return GuardResult::rejected(QStringLiteral("Silence hallucination: vadConfidence=") +
                                     formatFixed(*vadConfidence, 2));
    }

    // A final's 0 is a caller without a figure: the decoder's own stands in.
    const bool decoderFigure = final.confidence == 0.0 && evidence && evidence->decoderConfidence;
    const double confidence = decoderFigure ? *evidence->decoderConfidence : final.confidence;
    // Low confidence rejects only short segments; from mumblingMinDurationMs on, the figure no
    // longer matters here.
    if (confidence < config_.mumblingConfidence && durationMs < config_.mumblingMinDurationMs) {
        const auto measure = speechUnder(evidence, input, SpeechEvidence::Place::whole);
        const bool unknownFigure = final.confidence == 0.0 && !decoderFigure;
        // Speech excuses only a figure that nobody supplied, which is a 0 in the final and none
        // from the decoder. A low figure that was really given leads to rejection even with speech
        // under the words.
        if (unknownFigure && guardSpoken(measure)) {
            AppLog::debugPrint(QStringLiteral("[guard] mumbling skip (no confidence, speech under it): ") + quoted(input) +
                               guardSpeechNote(measure));
        } else {
            AppLog::debugPrint(rejectedPrefix + QStringLiteral("mumbling): ") + quoted(input) + QStringLiteral(" conf=") +
                               formatReal(confidence) + QStringLiteral(", dur=") + QString::number(durationMs) +
                               QStringLiteral("ms") + guardSpeechNote(measure));
            return GuardResult::rejected(QStringLiteral("Mumbling: confidence=") + formatFixed(confidence, 2) +
                                         QStringLiteral(", duration=") + QString::number(durationMs) +
                                         QStringLiteral("ms"));
        }
    }

    // text changes from step to step, while input stays whole for the log lines.
    QString text = input;
    auto rejectLine = [&](const char* step, const QString& tail) {
        AppLog::debugPrint(rejectedPrefix + QString::fromLatin1(step) + QStringLiteral("): ") + quoted(input) + tail);
    };

    QString phraseNote;
    // phraseNote brings the speech measure out of checkPhrases for the log line only; the verdict
    // does not depend on it.
    GuardResult phrases = checkPhrases(text, durationMs, evidence, &phraseNote);
    if (phrases.isRejected()) {
        rejectLine("hallucination", QStringLiteral(" → ") + phrases.reason() + phraseNote);
        return phrases;
    }
    text = phrases.textOr(text);

    GuardResult repeats = checkRepeats(text);
    if (repeats.isRejected()) {
        rejectLine("repeats", QStringLiteral(" → ") + repeats.reason());
        return repeats;
    }
    text = repeats.textOr(text);

    // This step does not reject; at most it shortens the text to one word.
    GuardResult allSame = checkAllSame(text);
    if (allSame.isRejected()) {
        rejectLine("all-same", QStringLiteral(" → ") + allSame.reason());
        return allSame;
    }
    text = allSame.textOr(text);

    // Runs last because earlier steps may leave a single word. "ну ну ну" from a segment of 800 ms
    // is not a listed filler, collapses to "ну" before this point and is then rejected here unless
    // it was spoken.
    GuardResult shortWord = checkShortWord(text, durationMs, evidence);
    if (shortWord.isRejected()) {
        rejectLine("short-word", QStringLiteral(" dur=") + QString::number(durationMs) + QStringLiteral("ms → ") +
                                     shortWord.reason() +
                                     guardSpeechNote(speechUnder(evidence, text, SpeechEvidence::Place::whole)));
        return shortWord;
    }
    text = shortWord.textOr(text);

    if (isSttDebugEnabled()) {
        AppLog::debugPrint(QStringLiteral("[guard] FINAL PASSED: ") + quoted(input) + QStringLiteral(" → filtered=") +
              quoted(text));
    }
    // The replacement is set even when nothing changed, so a caller can take the final text from
    // it.
    return GuardResult::valid(text);
}

// Works in stages: the whole text or its start against the phrase list, credit fragments inside
// it, then the cuts of tags, inline sentences and tails, and last the fillers. Comparisons use the
// normalised form n, while cuts are made on t so that the original spelling survives.
GuardResult HallucinationGuard::checkPhrases(const QString& t, int durationMs, const SpeechEvidence* evidence,
                                             QString* speechNote) const {
    const QString n = phraseForm(t);
    const bool isLong = durationMs >= config_.longSegmentMs;
    const QStringList& strictList = strictHallucinationPhrases();
    const QString ms = QString::number(durationMs);
    auto reject = [&](const QString& reason, const std::optional<SpeechEvidence::Measure>& m) {
        if (speechNote) *speechNote = guardSpeechNote(m);
        return GuardResult::rejected(reason);
    };

    for (const QString& p : hallucinationPhrases()) {
        const bool strict = strictList.contains(p);
        const QString strictMark = strict ? QStringLiteral(" (strict)") : QString();
        if (n == p) {
            // In a long segment a lone word outside the strict list is let through without needing
            // speech evidence.
            if (!strict && isLong && !n.contains(QLatin1Char(' '))) {
                AppLog::debugPrint(QStringLiteral("[guard] hallucination skip (long segment ") + ms + QStringLiteral("ms, non-strict): ") +
                      quoted(n) + QStringLiteral(" == ") + quoted(p));
                continue;
            }
            const auto m = speechUnder(evidence, t, SpeechEvidence::Place::whole);
            if (guardSpoken(m)) {
                AppLog::debugPrint(QStringLiteral("[guard] hallucination kept (spoken): ") + quoted(n) +
                                   QStringLiteral(" == ") + quoted(p) + guardSpeechNote(m));
                // Moves on to the next phrase instead of accepting the text, so the later stages
                // still see it.
                continue;
            }
            AppLog::debugPrint(QStringLiteral("[guard] hallucination exact match: ") + quoted(n) + QStringLiteral(" == ") +
                  quoted(p) + strictMark + guardSpeechNote(m));
            return reject(QStringLiteral("Whisper hallucination: ") + quoted(p), m);
        }
        // The phrase has to be followed by a separator, so "you" does not catch "your".
        if (n.startsWith(p + QLatin1Char(' ')) || n.startsWith(p + QLatin1Char('.')) ||
            n.startsWith(p + QLatin1Char(','))) {
            // More than ten characters beyond the phrase count as content. For "субтитры" with its
            // 8 characters the text needs at least 19.
            const bool contentAfter = p.size() + 10 < n.size();
            if (!strict && isLong && contentAfter) {
                AppLog::debugPrint(QStringLiteral("[guard] hallucination startsWith skip (long ") + ms +
                      QStringLiteral("ms, content after pattern, non-strict): ") + quoted(n));
                continue;
            }
            // Only the phrase at the start is measured, so speech further on does not excuse a
            // prefix nobody said.
            const auto m = speechUnder(evidence, p, SpeechEvidence::Place::start);
            if (guardSpoken(m)) {
                AppLog::debugPrint(QStringLiteral("[guard] hallucination startsWith kept (spoken): ") + quoted(n) +
                                   QStringLiteral(" starts with ") + quoted(p) + guardSpeechNote(m));
                continue;
            }
            if (strict && durationMs >= kSentenceAfterCreditMs && contentAfter) {
                // Skips the phrase and one separator, then blanks. "Субтитры, дальше идёт текст"
                // is cut at 8 + 1 = 9 characters, and the rest becomes "Дальше идёт текст".
                QString rest = t.mid(p.size() + 1);
                qsizetype lead = 0;
                while (lead < rest.size() && rest.at(lead).isSpace()) ++lead;
                rest = rest.mid(lead);
                if (!rest.isEmpty()) rest = rest.left(1).toUpper() + rest.mid(1);
                const QString shown = rest.size() > 60 ? rest.left(60) + QStringLiteral("...") : rest;
                AppLog::debugPrint(QStringLiteral("[guard] hallucination startsWith STRIP (strict, long ") + ms +
                      QStringLiteral("ms, content after pattern): ") + quoted(p) + QStringLiteral(" prefix → ") +
                      quoted(shown) + guardSpeechNote(m));
                // Leaves the method here, so the tail and filler stages below are not applied to
                // the rest; check goes on with its own remaining steps.
                return GuardResult::valid(rest);
            }
            AppLog::debugPrint(QStringLiteral("[guard] hallucination startsWith: ") + quoted(n) + QStringLiteral(" starts with ") +
                  quoted(p) + strictMark + QStringLiteral(" — ВЕСЬ ТЕКСТ ОТБРОШЕН!") + guardSpeechNote(m));
            return reject(QStringLiteral("Whisper hallucination: ") + quoted(p), m);
        }
    }

    // A credit fragment inside the text ("Субтитры:…", "…Корректор
    // А. Егорова") takes the text only where no one spoke the word that
    // holds it; without voice activity, only from a segment shorter than a
    // sentence that mentions the word.
    for (const char* fragment : {"субтитр", "корректор", "редактор субтитров"}) {
        const QString f = QString::fromUtf8(fragment);
        if (!n.contains(f)) continue;
        if (!evidence || !evidence->hasVoiceActivity()) {
            if (durationMs >= kSentenceAfterCreditMs) {
                AppLog::debugPrint(QStringLiteral("[guard] hallucination substring skip (long ") + ms +
                                   QStringLiteral("ms, no speech figures): ") + quoted(n) + QStringLiteral(" ∋ ") +
                                   quoted(f));
                continue;
            }
            return GuardResult::rejected(QStringLiteral("Whisper hallucination: подстрока"));
        }
        // Holds the lowest share among the words containing the fragment, so one unspoken
        // occurrence is enough to reject. Once a measure is held, a word without one does not
        // replace it.
        std::optional<SpeechEvidence::Measure> weakest;
        for (const QString& word : words(t)) {
            // The loop sees single words, so only the first word of a fragment is searched:
            // "редактор" for "редактор субтитров".
            if (!word.toLower().contains(f.section(QLatin1Char(' '), 0, 0))) continue;
            const auto m = speechUnder(evidence, word, SpeechEvidence::Place::anywhere);
            if (!weakest || (m && m->share < weakest->share)) weakest = m;
        }
        // When none of the words gives a measure, the whole text is measured instead.
        if (!weakest) weakest = speechUnder(evidence, t, SpeechEvidence::Place::whole);
        if (guardSpoken(weakest)) {
            AppLog::debugPrint(QStringLiteral("[guard] hallucination substring kept (spoken): ") + quoted(n) +
                               QStringLiteral(" ∋ ") + quoted(f) + guardSpeechNote(weakest));
            continue;
        }
        return reject(QStringLiteral("Whisper hallucination: подстрока"), weakest);
    }

    const QString u = stripBracketSpans(t);
    // A text made of tags alone is rejected without asking for speech.
    if (u.isEmpty()) return GuardResult::rejected(QStringLiteral("Whisper hallucination: только теги"));
    if (u.size() <= 2) {
        // "OK", "No", "Да", "5." said aloud stand; two characters over
        // silence do not.
        const auto m = speechUnder(evidence, u, SpeechEvidence::Place::whole);
        if (!guardSpoken(m)) return reject(QStringLiteral("Слишком короткий текст"), m);
        AppLog::debugPrint(QStringLiteral("[guard] short text kept (spoken): ") + quoted(u) + guardSpeechNote(m));
    }

    // From here each cut feeds the next one, from u through v and w to x, and an empty result at
    // any stage rejects the text.
    const QString v = stripInlineHallucinations(u, evidence);
    if (v != u) AppLog::debugPrint(QStringLiteral("[guard] inline strip: ") + quoted(u) + QStringLiteral(" → ") + quoted(v));
    if (v.isEmpty()) {
        return reject(QStringLiteral("Whisper hallucination: только inline"),
                      speechUnder(evidence, u, SpeechEvidence::Place::whole));
    }

    const QString w = stripStrictTail(v, evidence);
    if (w != v) AppLog::debugPrint(QStringLiteral("[guard] hallucination tail strip: ") + quoted(v) + QStringLiteral(" → ") + quoted(w));
    if (w.isEmpty()) {
        return reject(QStringLiteral("Whisper hallucination: tail-only strict pattern"),
                      speechUnder(evidence, v, SpeechEvidence::Place::whole));
    }

    const QString x = stripProfanityTail(w);
    if (x != w) AppLog::debugPrint(QStringLiteral("[guard] profanity tail strip: ") + quoted(w) + QStringLiteral(" → ") + quoted(x));
    if (x.isEmpty()) return GuardResult::rejected(QStringLiteral("Whisper hallucination: tail-only profanity"));

    // Long segments skip the filler test below, whatever the evidence says.
    if (isLong) return GuardResult::valid(x);

    // The form is built anew because the cuts may have reduced the text to a filler. It is also
    // tried without full stops, so a filler matches however many dots follow it.
    const QString m = phraseForm(x);
    QString withoutStops = m;
    withoutStops.remove(QLatin1Char('.'));
    const QStringList& fillers = fillerPhrases();
    if (fillers.contains(m) || fillers.contains(withoutStops)) {
        const auto measure = speechUnder(evidence, x, SpeechEvidence::Place::whole);
        if (guardSpoken(measure)) {
            AppLog::debugPrint(QStringLiteral("[guard] filler kept (spoken): ") + quoted(m) + guardSpeechNote(measure));
            return GuardResult::valid(x);
        }
        return reject(QStringLiteral("Filler: ") + quoted(m), measure);
    }
    return GuardResult::valid(x);
}

// Shortens each run of at least maxWordRepeats equal words to its first word. With a limit of 3,
// "да да да нет" becomes "да нет", while "да да нет" keeps both. Words are compared by wordForm
// but kept as written, and are joined again by single blanks.
GuardResult HallucinationGuard::checkRepeats(const QString& text) const {
    const QStringList list = words(text);
    if (list.size() < config_.maxWordRepeats) return GuardResult::valid();
    QStringList kept;
    qsizetype i = 0;
    while (i < list.size()) {
        const QString form = wordForm(list.at(i));
        qsizetype runEnd = i + 1;
        while (runEnd < list.size() && wordForm(list.at(runEnd)) == form) ++runEnd;
        if (runEnd - i >= config_.maxWordRepeats) {
            kept.append(list.at(i));
        } else {
            for (qsizetype k = i; k < runEnd; ++k) kept.append(list.at(k));
        }
        i = runEnd;
    }
    const QString joined = kept.join(QLatin1Char(' '));
    if (joined.trimmed().isEmpty()) return GuardResult::rejected(QStringLiteral("RNNT: только повторы"));
    return GuardResult::valid(joined);
}

// Catches three or more equal words that the run limit in checkRepeats let through. Two equal
// words stay, so "нет нет" passes unchanged.
GuardResult HallucinationGuard::checkAllSame(const QString& text) const {
    const QStringList list = words(text);
    if (list.size() < 3) return GuardResult::valid();
    const QString first = wordForm(list.first());
    for (const QString& w : list) {
        if (wordForm(w) != first) return GuardResult::valid();
    }
    return GuardResult::valid(list.first());
}

GuardResult HallucinationGuard::checkShortWord(const QString& text, int durationMs,
                                               const SpeechEvidence* evidence) const {
    // At exactly 1000 ms the word already passes.
    if (durationMs >= 1000) return GuardResult::valid();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || words(trimmed).size() != 1) return GuardResult::valid();
    static const QRegularExpression tail(QStringLiteral("[.!?,]+$"));
    QString word = trimmed.toLower();
    // Closing punctuation is removed for the lookup only; the measure below uses the word as it
    // stands in the text.
    word.remove(tail);
    if (word.size() <= 4 && shortHallucinationWords().contains(word)) {
        const auto measure = speechUnder(evidence, trimmed, SpeechEvidence::Place::whole);
        if (guardSpoken(measure)) {
            AppLog::debugPrint(QStringLiteral("[guard] short word kept (spoken): ") + quoted(word) +
                               guardSpeechNote(measure));
            return GuardResult::valid();
        }
        return GuardResult::rejected(QStringLiteral("Short segment hallucination: ") + quoted(word) +
                                     QStringLiteral(" (") + QString::number(durationMs) + QStringLiteral("ms, ") +
                                     QString::number(word.size()) + QStringLiteral(" chars)"));
    }
    return GuardResult::valid();
}

// Drops listed sentences without asking for evidence. The overload with evidence falls back to it
// when no voice activity is known.
QString HallucinationGuard::stripInlineHallucinations(const QString& text) {
    const QStringList& inlineList = inlineHallucinationSentences();
    QStringList kept;
    for (const QString& sentence : sentences(text)) {
        if (!inlineList.contains(phraseForm(sentence))) kept.append(sentence);
    }
    return kept.join(QLatin1Char(' ')).trimmed();
}

QString HallucinationGuard::stripStrictTail(const QString& text) {
    return stripTail(text, strictTailPattern(), 4);
}

// With voice activity a listed sentence has to be unspoken to be dropped, and each one is judged
// separately.
QString HallucinationGuard::stripInlineHallucinations(const QString& text, const SpeechEvidence* evidence) const {
    if (!evidence || !evidence->hasVoiceActivity()) return stripInlineHallucinations(text);
    const QStringList& inlineList = inlineHallucinationSentences();
    QStringList kept;
    for (const QString& sentence : sentences(text)) {
        if (inlineList.contains(phraseForm(sentence))) {
            // The sentence may stand at any position, so its words are searched throughout the
            // evidence.
            const auto m = speechUnder(evidence, sentence, SpeechEvidence::Place::anywhere);
            if (!guardSpoken(m)) {
                AppLog::debugPrint(QStringLiteral("[guard] inline sentence dropped: ") + quoted(sentence) +
                                   guardSpeechNote(m));
                continue;
            }
            AppLog::debugPrint(QStringLiteral("[guard] inline sentence kept (spoken): ") + quoted(sentence) +
                               guardSpeechNote(m));
        }
        kept.append(sentence);
    }
    return kept.join(QLatin1Char(' ')).trimmed();
}

// Cuts strict phrases off the end only while they are unspoken. The first spoken one stops the
// cutting, so phrases before it stay as well.
QString HallucinationGuard::stripStrictTail(const QString& text, const SpeechEvidence* evidence) const {
    if (!evidence || !evidence->hasVoiceActivity()) return stripStrictTail(text);
    // Each pass looks at the tail that is left: the words at its end are
    // the phrase's (the output's words after a cut tail are gone from it,
    // so the evidence is searched at the end of what remains).
    qsizetype cutWords = 0;
    auto keep = [&](const QString& phrase) {
        // The copy is shortened for this pass only; the caller's evidence stays whole for the
        // later steps.
        SpeechEvidence view = *evidence;
        // Words already cut off the tail are not under this phrase.
        if (cutWords > 0) {
            qsizetype drop = cutWords;
            while (drop > 0 && !view.words.isEmpty()) {
                // Entries with an empty match form are removed but not counted, since cutWords
                // counts the words that have one.
                if (!SpeechEvidence::matchForm(view.words.last().word).isEmpty()) --drop;
                view.words.removeLast();
            }
        }
        const auto m = view.underPhrase(phrase, SpeechEvidence::Place::end, config_.speechVadThreshold);
        if (guardSpoken(m)) {
            AppLog::debugPrint(QStringLiteral("[guard] hallucination tail kept (spoken): ") + quoted(phrase) +
                               guardSpeechNote(m));
            return true;
        }
        AppLog::debugPrint(QStringLiteral("[guard] hallucination tail unspoken: ") + quoted(phrase) + guardSpeechNote(m));
        // Returning false makes stripTail cut this phrase, so its words are counted now. For
        // "Готово. Спасибо. Спасибо." the count is 1 after the first pass, and the second pass
        // measures the earlier "Спасибо".
        cutWords += SpeechEvidence::matchForms(phrase).size();
        return false;
    };
    return stripTail(text, strictTailPattern(), 4, keep);
}

// Takes up to eight words off the end, one per pass, and adds a full stop if the remainder has no
// sentence end.
QString HallucinationGuard::stripProfanityTail(const QString& text) {
    return stripTail(text, profanityTailPattern(), 8);
}

}  // namespace varnel

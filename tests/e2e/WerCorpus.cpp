/*
 * Builds the utterances of a word-error-rate check, dictates one through the running program and
 * counts word errors. werCorpus renders sentences with espeak-ng and sox, then adds installed
 * recordings as they are, each under a name that `only` can pick. dictateThroughProgram holds the
 * key while the WAV plays, then follows the console, the target window and the clipboard in that
 * order, and returns what the target gained. Both sides of a comparison pass through werWords
 * before WerTally adds up their edits.
 */
#include "WerCorpus.h"

#include "E2eSession.h"

#include "benchmark/TranscriptMetrics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace varnel::e2e {

namespace {

const QString kTestData = QStringLiteral("/usr/share/pocketsphinx/test/data");

// The three voices and speeds (words per minute) of the synthetic part.
struct Voice {
    const char* voice;
    int wpm;
};
// Voice, speed and sentence number make the utterance's name: {"en-us", 175} and the third
// sentence give "en-us-175/3". After a change here an `only` list with the old names picks
// nothing, and werCorpus reports no error for that.
constexpr Voice kVoices[] = {{"en-us", 175}, {"en-gb-x-rp", 145}, {"en-us+f2", 205}};

bool tool(const QStringList& argv, QString* error) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(argv.first(), argv.mid(1));
    // A program that cannot start also fails waitForFinished. The exit status is tested before the
    // exit code, which means something only after a normal exit.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error) *error = argv.join(u' ') + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAll()).trimmed();
        return false;
    }
    return true;
}

QStringList dictationSentences() {
    QFile f(QStringLiteral(VARNEL_E2E_SOURCE_DIR "/wer_sentences.txt"));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        // A '#' marks a comment only in the first column. Sentences are numbered by their place in
        // this list, so a line added in the middle renames the utterances after it.
        if (!line.trimmed().isEmpty() && !line.startsWith(u'#')) out << line.trimmed();
    }
    return out;
}

// "<s> words </s> (id)" lines of a sphinx transcription file → id, words.
QList<std::pair<QString, QString>> transcriptions(const QString& path) {
    // The words are matched lazily so that a closing </s> stays out of them, and the id is the
    // bracket that ends the line: "<s> hello there </s> (a-0870)" gives "hello there" and
    // "a-0870". Lines without such a bracket are skipped.
    static const QRegularExpression line(QStringLiteral("^\\s*(?:<s>)?(.*?)(?:</s>)?\\s*\\(([^)]+)\\)\\s*$"));
    QList<std::pair<QString, QString>> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& l : QString::fromUtf8(f.readAll()).split(u'\n')) {
        const auto m = line.match(l);
        if (m.hasMatch()) out.append({m.captured(2), m.captured(1).simplified()});
    }
    return out;
}

const char* const kOnes[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                             "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                             "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; the first two stay empty because numbers below 20 come from kOnes.
const char* const kTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

// Takes 0 to 99 only, as 100 would index past kTens. 42 gives "forty two" and 40 gives "forty";
// there is no hyphen, so the parts count as separate words.
QString spelled(int n) {
    if (n < 20) return QString::fromLatin1(kOnes[n]);
    QString out = QString::fromLatin1(kTens[n / 10]);
    if (n % 10) out += u' ' + QString::fromLatin1(kOnes[n % 10]);
    return out;
}

}  // namespace

// The steps depend on their order. "It's 9:30." becomes "it's 9 30.", then loses its full stop and
// apostrophe, and ends as "its nine thirty".
QString werWords(const QString& text) {
    QString t = text.toLower();
    // "9:30" → "9 30", "9:00" → "9"; then every number below 100 in words.
    t.replace(QRegularExpression(QStringLiteral("\\b(\\d{1,2}):00\\b")), QStringLiteral("\\1"));
    // Has to follow the ":00" rule: "9:00" would otherwise turn into "9 00" here and come out as
    // "nine zero".
    t.replace(QRegularExpression(QStringLiteral("\\b(\\d{1,2}):(\\d{2})\\b")), QStringLiteral("\\1 \\2"));
    // Apostrophes survive this step and are removed by the next one, so "don't" becomes the single
    // word "dont" instead of "don t". Letters outside a-z turn into spaces.
    t.replace(QRegularExpression(QStringLiteral("[^a-z0-9' ]+")), QStringLiteral(" "));
    t.remove(u'\'');
    QStringList words;
    for (const QString& w : t.split(u' ', Qt::SkipEmptyParts)) {
        bool isNumber = false;
        const int n = w.toInt(&isNumber);
        // Leading zeros are lost ("07" gives "seven"), while "100" and mixed words such as "1st"
        // stay as written.
        words << (isNumber && n >= 0 && n < 100 ? spelled(n) : w);
    }
    return words.join(u' ');
}

void WerTally::add(const QString& reference, const QString& hypothesis) {
    const TranscriptMetrics m = TranscriptMetrics::compute(werWords(reference), werWords(hypothesis));
    // Sums counts, not percentages, so long utterances weigh more: 1 edit in 4 words and none in
    // 16 pool to 5 %, where the mean of the two rates would be 12.5 %.
    edits += m.substitutions + m.deletions + m.insertions;
    words += m.refWords;
}

double WerTally::percentOf(const QString& reference, const QString& hypothesis) {
    WerTally t;
    t.add(reference, hypothesis);
    return t.percent();
}

QList<WerUtterance> werCorpus(const QString& dir, const QStringList& only, QString* error) {
    QList<WerUtterance> out;
    QDir().mkpath(dir);
    auto wanted = [&](const QString& name) { return only.isEmpty() || only.contains(name); };

    const QStringList sentences = dictationSentences();
    if (sentences.isEmpty()) {
        if (error) *error = QStringLiteral("wer_sentences.txt has no sentences");
        return {};
    }
    for (const Voice& v : kVoices) {
        const QString voice = QString::fromLatin1(v.voice) + u'-' + QString::number(v.wpm);
        for (int i = 0; i < sentences.size(); ++i) {
            const QString name = voice + u'/' + QString::number(i + 1);
            if (!wanted(name)) continue;
            // The name's '/' would start a subfolder, so the file for "en-us+f2-205/3" is
            // "en-us_f2-205_3". The replacement works on a copy, since the utterance keeps its
            // name.
            const QString base = dir + u'/' + QString(name).replace(u'/', u'_').replace(u'+', u'_');
            // espeak-ng at its own rate, then 16 kHz mono 16-bit with 0.3 s
            // of silence before the first word (a user starts speaking just
            // after the press).
            if (!tool({QStringLiteral("espeak-ng"), QStringLiteral("-v"), QString::fromLatin1(v.voice), QStringLiteral("-s"),
                       QString::number(v.wpm), QStringLiteral("-w"), base + QStringLiteral("-raw.wav"), sentences[i]},
                      error) ||
                !tool({QStringLiteral("sox"), base + QStringLiteral("-raw.wav"), QStringLiteral("-r"), QStringLiteral("16000"),
                       QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), base + QStringLiteral(".wav"),
                       QStringLiteral("pad"), QStringLiteral("0.3"), QStringLiteral("0")},
                      error)) {
                return {};
            }
            out.append(WerUtterance{name, sentences[i], base + QStringLiteral(".wav"), false});
        }
    }
    for (const char* set : {"cards", "librivox"}) {
        const QString folder = kTestData + u'/' + QString::fromLatin1(set);
        const QString list = folder + (qstrcmp(set, "cards") == 0 ? QStringLiteral("/cards.transcription") : QStringLiteral("/transcription"));
        const auto rows = transcriptions(list);
        // Checked before `only` is applied, so the recordings' lists must be installed even for a
        // run that asks for synthetic utterances alone.
        if (rows.isEmpty()) {
            if (error) *error = list + QStringLiteral(" is missing or empty: install pocketsphinx-testdata (scripts/setup)");
            return {};
        }
        for (const auto& [id, words] : rows) {
            // "sense_and_sensibility_01_austen_64kb-0870" → "librivox/0870"
            const QString name = QString::fromLatin1(set) + u'/' + id.section(u'-', -1);
            if (!wanted(name)) continue;
            const QString wav = folder + u'/' + id + QStringLiteral(".wav");
            if (!QFileInfo::exists(wav)) {
                if (error) *error = wav + QStringLiteral(" is missing (pocketsphinx-testdata)");
                return {};
            }
            out.append(WerUtterance{name, words, wav, true});
        }
    }
    return out;
}

std::optional<QString> dictateThroughProgram(E2eSession& s, const QString& wav, QString* error) {
    auto failed = [&](const char* what) -> std::optional<QString> {
        if (error) *error = QString::fromLatin1(what);
        return std::nullopt;
    };
    // "S" is a marker: seeing it again at the end shows that the clipboard was given back after
    // the paste.
    if (!s.setClipboard(QStringLiteral("S")) || !s.activateTarget()) return failed("clipboard or target activation failed");
    const QString before = s.targetText();
    // The waits below look only at console output from this point on, so lines of an earlier
    // dictation cannot satisfy them.
    const qsizetype from = s.consoleSize();
    if (!s.keyDown()) return failed("xdotool keydown failed");
    if (s.waitForLine(QStringLiteral("[overlay] Вход в overlay-режим (mode=Dictate)"), from, 20000) < 0) return failed("the pill did not open");
    if (!s.play(wav)) return failed("paplay failed");
    s.idle(300);
    if (!s.keyUp()) return failed("xdotool keyup failed");
    static const QString kTextLine = QStringLiteral("[hotkey] Текст: ");
    if (s.waitForLine(kTextLine + u'*' + QStringLiteral(" символов"), from, 120000) < 0) return failed("the dictation did not end");
    const QString line = s.linesWith(kTextLine, from).value(0);
    // Takes the number after the prefix: "[hotkey] Текст: 42 символов" gives 42.
    const int length = line.mid(line.indexOf(kTextLine) + kTextLine.size()).section(u' ', 0, 0).toInt();
    // With no text there is no paste to wait for. The empty string is a valid answer, unlike
    // nullopt, which means a failed step.
    if (length == 0) return QString();
    if (!s.waitForTargetChange(before)) return failed("no text reached the target window");
    if (s.waitForLine(QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK"), from, 30000) < 0) return failed("no paste line");
    if (!s.waitForClipboard(QStringLiteral("S"))) return failed("the clipboard was not given back");
    // Read only after the paste line and the clipboard's return, so the target is compared once
    // the paste is over.
    return addedText(before, s.targetText());
}

}  // namespace varnel::e2e

/*
 * Renders a text to a speech recording with two external programs run one after the other:
 * RHVoice-test speaks a text file into a raw recording, and sox turns that into the final format.
 * The intermediate files sit beside the target and are named after it, so two renders to the same
 * target must not overlap. Each step blocks the caller, and the first failure ends the work with
 * its message in *error, when one is given.
 */
#include "support/RussianSpeech.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace varnel::test {

namespace {

bool runTool(const QStringList& argv, QString* error) {
    QProcess p;
    p.start(argv.first(), argv.mid(1));
    // waitForFinished() also returns false when the program could not be started, which the
    // message below tells apart through p.error(). A tool still running after 60 s counts as
    // failed, and the QProcess destructor kills it.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error) {
            *error = argv.join(u' ') + QStringLiteral(": ") +
                     (p.error() == QProcess::FailedToStart ? QStringLiteral("not installed (scripts/setup)")
                                                           : QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        }
        return false;
    }
    return true;
}

}  // namespace

bool renderRussianSpeech(const QString& text, const QString& voice, const QString& wav, double padBefore,
                         double padAfter, QString* error) {
    const QString info = QStringLiteral("/usr/share/RHVoice/voices/") + voice + QStringLiteral("/voice.info");
    // Checked before anything is written, since a missing voice would not show up as a tool
    // failure.
    if (!QFileInfo::exists(info)) {
        if (error) *error = QStringLiteral("the RHVoice voice ") + voice + QStringLiteral(" is not installed (") + info +
                            QStringLiteral("; scripts/setup installs rhvoice-russian)");
        return false;
    }
    // For out.wav these are out.wav.txt and out.wav.raw.wav.
    const QString input = wav + QStringLiteral(".txt");
    const QString raw = wav + QStringLiteral(".raw.wav");
    QFile f(input);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8() + '\n') < 0) {
        if (error) *error = QStringLiteral("cannot write ") + input;
        return false;
    }
    // Closing flushes the text to disk before the other process reads it.
    f.close();
    // sox runs only when RHVoice-test succeeded. Its -D switches dithering off, so no noise is
    // added on the way to 16 bits. The effects apply in the order given: the peak is normalised to
    // -3 dB, then the rate is converted, then the silence is added.
    const bool ok = runTool({QStringLiteral("RHVoice-test"), QStringLiteral("-p"), voice, QStringLiteral("-i"), input,
                             QStringLiteral("-o"), raw},
                            error) &&
                    runTool({QStringLiteral("sox"), QStringLiteral("-D"), raw, QStringLiteral("-r"), QStringLiteral("16000"),
                             QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                             QStringLiteral("-e"), QStringLiteral("signed-integer"), wav, QStringLiteral("gain"),
                             QStringLiteral("-n"), QStringLiteral("-3"), QStringLiteral("rate"), QStringLiteral("16000"),
                             QStringLiteral("pad"), QString::number(padBefore), QString::number(padAfter)},
                            error);
    // Both files go whether or not the tools succeeded; removing one that was never made does no
    // harm.
    QFile::remove(input);
    QFile::remove(raw);
    return ok;
}

}  // namespace varnel::test

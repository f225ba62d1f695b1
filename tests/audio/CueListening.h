#pragma once

// Listening to what the PulseAudio fixture's output plays: parec on the
// monitor of $VARNEL_PULSE_OUT_SINK (48 kHz, mono, 16-bit) into a file, and
// the tones found in it. Given the microphone's feed ($VARNEL_PULSE_MIC_SINK)
// it hears what reached the microphone. Failures are reported to GoogleTest.
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace varnel::test {

class OutputListener {
public:
    static constexpr int kRate = 48000;
    // The sink whose monitor is heard (empty: $VARNEL_PULSE_OUT_SINK).
    explicit OutputListener(QString sink = {});
    ~OutputListener();
    // Starts parec and waits until its first samples have arrived.
    bool start();
    // What was heard since start (parec keeps running).
    QList<qint16> heard() const;
    // Ends parec; what it heard.
    QList<qint16> stop();

private:
    QTemporaryDir dir_;
    QString sink_;
    QString file_;
    std::unique_ptr<QProcess> parec_;
};

// A run of 10-ms frames loud enough (rms above the threshold) whose
// strongest candidate frequency is the same.
struct HeardTone {
    double startSeconds = 0;
    double endSeconds = 0;
    int hz = 0;
};
// The runs in order; runs shorter than 30 ms are dropped.
std::vector<HeardTone> heardTones(const QList<qint16>& samples, const std::vector<int>& candidates, double threshold = 0.02,
                                  int rate = OutputListener::kRate);
// The frequencies of the runs, one entry per change ("660 990").
QString toneSequence(const std::vector<HeardTone>& tones);
// Root mean square of the samples scaled to -1 to 1.
double rmsOf(const QList<qint16>& samples);
double energyOf(const QList<qint16>& samples);
// Seconds from the first to the last loud 10-ms frame (0 when none).
double loudSpan(const QList<qint16>& samples, double threshold = 0.02, int rate = OutputListener::kRate);
// The 16-bit samples of a mono WAV file (empty, with a test failure, when it is not one).
QList<qint16> wavSamples(const QString& path, int* rate = nullptr);

}  // namespace varnel::test

#pragma once

#include <QString>
#include <memory>
#include <utility>

namespace varnel {

class FileLogger;

// Merges the two recognisers of dual-stream mode: the text confirmed by the
// secondary (whisper) recogniser stays, and the part of the primary
// (transducer) partial beyond it is the hypothesis. Words match when equal
// after lower-casing and dropping everything but Unicode letters and digits.
// Its lines go to the recognition debug log under "dual-merger".
class DualStreamMerger {
public:
    explicit DualStreamMerger(std::shared_ptr<FileLogger> debugLog = {});

    // Remembers the primary partial; gives (confirmed, hypothesis).
    std::pair<QString, QString> onRnntPartial(const QString& text);
    // A non-empty text becomes the confirmed text; the hypothesis follows.
    void onWhisperConfirmed(const QString& text);
    void reset();

    // The rnnt words after those that match the confirmed words, joined by
    // one blank.
    static QString tail(const QString& rnnt, const QString& confirmed);

    const QString& confirmed() const { return confirmed_; }
    const QString& rnntPartial() const { return rnntPartial_; }
    const QString& hypothesis() const { return hypothesis_; }

private:
    void log(const QString& line) const;

    std::shared_ptr<FileLogger> debugLog_;
    QString confirmed_;
    QString rnntPartial_;
    QString hypothesis_;
};

}  // namespace varnel

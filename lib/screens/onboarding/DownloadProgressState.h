#pragma once

#include "runtime/ModelDownloadStatus.h"

#include <QString>
#include <optional>

namespace varnel {

class UiClock;

// The download figures of the engines-and-models page: received and total
// bytes of the speech side and of the language side (split by file type),
// and a speed per side, sampled at most every 0.3 s on the page's clock and
// smoothed (0.6 of the previous speed, 0.4 of the new one). Files that are
// completed, cancelled or failed count on neither side, so a multi-file
// model's fraction is carried by its remaining files. One per page.
class DownloadProgressState {
public:
    struct Side {
        qint64 received = 0;
        qint64 total = 0;
        double speed = 0;  // bytes per second
        qint64 sampleBytes = 0;
    };

    static constexpr qint64 kSampleIntervalMs = 300;

    explicit DownloadProgressState(UiClock& clock);

    // One published status map of the download service.
    void onDownloadProgress(const ModelDownloadStatusMap& statuses);
    // A download started from the page: that side's speed and sample bytes
    // to 0, the sample time cleared.
    void resetSpeech();
    void resetLanguage();

    const Side& speech() const { return speech_; }
    const Side& language() const { return language_; }
    // The language-model file the page is downloading, if any.
    const std::optional<QString>& languageFileId() const { return languageFileId_; }
    void setLanguageFileId(std::optional<QString> id) { languageFileId_ = std::move(id); }

private:
    UiClock& clock_;
    Side speech_;
    Side language_;
    std::optional<qint64> sampleAtMs_;
    std::optional<QString> languageFileId_;
};

}  // namespace varnel

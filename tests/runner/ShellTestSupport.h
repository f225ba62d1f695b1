#pragma once

// Parts the shell's tests share: a pill that records what it is told and a
// paste that records what it is handed.
#include "OverlayPanel.h"
#include "PasteWork.h"

#include <QStringList>
#include <vector>

namespace varnel::test {

// The window channel between App and the shell.
inline const QString kWindowChannel = QStringLiteral("com.varnel.app/window");

class RecordingPanel : public OverlayPanel {
public:
    // The target joins the same list that updateTargetApplication fills, so after a first show
    // targets[0] is the captured one and later entries are changes.
    void showOverlay(const QString& mode, const std::optional<TargetApp>& target) override {
        calls << QStringLiteral("show:") + mode;
        targets.push_back(target);
    }
    void hideOverlay() override { calls << QStringLiteral("hide"); }
    void showProcessing() override { calls << QStringLiteral("processing"); }
    void setDecodesBehind(bool behind) override { calls << QStringLiteral("behind:") + (behind ? u'1' : u'0'); }
    void updateTimer(qint64 seconds) override { calls << QStringLiteral("timer:") + QString::number(seconds); }
    void updateWaveform(const QList<double>& l) override {
        // Only the latest levels are kept, unlike the icons and transcripts, which pile up.
        levels = l;
        calls << QStringLiteral("waveform");
    }
    void updateModeIcon(const QImage& icon) override {
        icons.push_back(icon);
        calls << QStringLiteral("icon");
    }
    void updateTranscript(const TranscriptPreviewUpdate& u) override {
        transcripts.push_back(u);
        calls << QStringLiteral("transcript");
    }
    void updateTargetApplication(const std::optional<TargetApp>& target) override {
        targets.push_back(target);
        calls << QStringLiteral("target");
    }
    QStringList calls;
    QList<double> levels;
    std::vector<QImage> icons;
    std::vector<TranscriptPreviewUpdate> transcripts;
    std::vector<std::optional<TargetApp>> targets;
};

class RecordingPaste : public PasteWork {
public:
    void finish(MainWindowShell&, const PasteRequest& request, std::function<void(PasteOutcome)> done) override {
        requests.push_back(request);
        // The callback runs before finish returns, so the answer is already there when the caller
        // gets control back.
        done(outcome);
    }
    PasteOutcome outcome = PasteOutcome::pasted;
    void replaceRecentPaste(MainWindowShell&, const QString& newText, std::function<void(bool)> done) override {
        replacements << newText;
        done(true);
    }
    std::vector<PasteRequest> requests;
    QStringList replacements;
};

}  // namespace varnel::test

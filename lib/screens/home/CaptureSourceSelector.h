#pragma once

#include "core/enums/Enums.h"
#include "screens/home/DockButton.h"

#include <QPointer>
#include <functional>

namespace varnel {

class SourceOptionButton;

// The dock's capture-source control: a 44 × 44 circle with the icon of the
// current source and the tooltip "Source: " + its name. A tap runs onTap.
// Hovering opens a menu above it with one round option per source
// (microphone, system audio, file; system audio disabled and marked
// " — unavailable on this system" when the machine has none) and one for
// "Meeting"; choosing one closes the menu and calls onSourceChanged, or
// onMeeting for the meeting. The menu closes 120 ms after the pointer has
// left both the control and the menu.
class CaptureSourceSelector : public DockButton {
    Q_OBJECT
public:
    static constexpr int kCloseDelayMs = 120;

    struct Callbacks {
        std::function<void(CaptureSource)> onSourceChanged;
        std::function<void()> onTap;
        std::function<void()> onMeeting;
    };

    CaptureSourceSelector(CaptureSource source, bool systemAudioAvailable, Callbacks callbacks, QWidget* parent = nullptr);
    ~CaptureSourceSelector() override;

    void setState(CaptureSource source, bool systemAudioAvailable);
    void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    CaptureSource source() const { return source_; }
    bool systemAudioAvailable() const { return systemAudio_; }
    static char32_t iconOf(CaptureSource source);
    // "Microphone" / "Микрофон", "System audio" / "Звук компьютера", "File" / "Файл".
    QString nameOf(CaptureSource source) const;

    void openMenu();
    void closeMenu();
    bool isMenuOpen() const;
    // The menu's options (none while closed): the three sources, then the meeting.
    QList<SourceOptionButton*> menuOptions() const;
    QWidget* menu() const { return menu_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void scheduleClose();
    void choose(CaptureSource source);

    CaptureSource source_;
    bool systemAudio_;
    Callbacks callbacks_;
    QPointer<QWidget> menu_;
    QList<SourceOptionButton*> options_;
    quint64 closeGeneration_ = 0;
};

}  // namespace varnel

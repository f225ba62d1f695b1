#pragma once

#include "audio/AudioDeviceInfo.h"
#include "screens/settings/AudioInputServices.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace varnel {

class ProgressRing;
class SettingsOptionRow;

// The "Input device" row of the AUDIO section: the chosen microphone's name
// (or "Default"), a chevron, and while the devices load a 16 px ring in its
// place. A tap lists the inputs and opens the 460 px dialog: "Default"
// first, each device with its live level bar, a check mark on the chosen
// one; a tap on an entry closes the dialog and then reports the choice.
class InputDevicePicker : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(const std::optional<QString>& deviceId)>;
    InputDevicePicker(AudioInputServices services, std::optional<QString> selectedDeviceId, OnChanged onChanged,
                      QWidget* parent = nullptr);

    void setSelectedDeviceId(const std::optional<QString>& deviceId);
    const std::optional<QString>& selectedDeviceId() const { return selected_; }

    // Lists the devices and keeps those of kind input in their order; a
    // listing failure passes on after the ring is gone.
    QFuture<void> loadDevices();
    // Loads the devices, then opens the dialog (none when the listing fails).
    QFuture<void> open();
    // "Default" for none or "", a listed device's name, else the id up to
    // its first ".".
    QString deviceLabel(const std::optional<QString>& deviceId) const;

    bool isLoading() const { return loading_; }
    const QList<AudioDeviceInfo>& devices() const { return devices_; }
    SettingsOptionRow* row() const { return row_; }
    ProgressRing* ring() const { return ring_; }
    // The open dialog's content, or none.
    QWidget* dialogContent() const { return dialog_ && dialog_->isVisible() ? dialog_.data() : nullptr; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildDialog(const std::function<void(const QVariant&)>& close);
    void setLoading(bool loading);
    void retranslate();

    AudioInputServices services_;
    std::optional<QString> selected_;
    OnChanged onChanged_;
    SettingsOptionRow* row_;
    QStackedWidget* trailing_;
    ProgressRing* ring_;
    QLabel* chevron_;
    bool loading_ = false;
    bool opening_ = false;
    QList<AudioDeviceInfo> devices_;
    QHash<QString, QString> names_;
    QPointer<QWidget> dialog_;
};

}  // namespace varnel

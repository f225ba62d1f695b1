#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace varnel {

class CalibrationService;
class ControlLifetime;
class DsTag;
class SttEngineBindings;
class UiClock;

// The microphone calibration's card in the advanced settings: title,
// subtitle and a badge by state (idle Active or Default by whether custom
// statistics are in force, Recording, Computing, Ready, Error), and the
// body of the state with its buttons: Start, Stop, Repeat, Try again and
// Reset. It copies the service's state at creation and follows its updates
// while it lives; late updates are dropped once it is gone.
class CalibrationCard : public QWidget {
    Q_OBJECT
public:
    CalibrationCard(std::shared_ptr<CalibrationService> service, std::shared_ptr<SttEngineBindings> bindings,
                    UiClock& clock, QWidget* parent = nullptr);

    CalibrationState shownState() const { return state_; }
    bool customActive() const { return customActive_; }
    int elapsedSeconds() const { return elapsed_; }
    const std::optional<QString>& message() const { return message_; }
    QString badgeText() const;
    // The badge and the body of the state shown now (both made again at
    // every update).
    DsTag* badge() const { return badge_; }
    QWidget* stateBody() const { return body_; }

private:
    void onUpdate(CalibrationState state, int elapsed, const std::optional<QString>& message);
    void rebuild();
    void startCapture();
    void stopCapture();
    void resetStats();
    QString text(const char* english, const char* russian) const;

    std::shared_ptr<CalibrationService> service_;
    std::shared_ptr<SttEngineBindings> bindings_;
    UiClock& clock_;
    ControlLifetime* lifetime_;
    CalibrationState state_;
    int elapsed_ = 0;
    std::optional<QString> message_;
    bool customActive_ = false;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* badgeSlot_ = nullptr;
    DsTag* badge_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace varnel

#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;

namespace varnel {

class DsSwitch;
class MasterPasswordMigrationService;
class MasterPasswordService;
class ProgressRing;
class SecondaryPillButton;
class UiClock;

// The master-password card of the settings: the box of a fatal migration
// state, the header with its lock and switch (a ring in its place while
// busy), the description of the protection in force and, while the master
// password is on, "Change password". Switching on, switching off and
// changing each ask their passwords (askPassword), run under the busy flag
// and end in a message on the frame's message bar (4 s). It follows both
// services' notifications; the switch follows the state, never the touch.
class MasterPasswordSection : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kMessageMs = 4000;

    // The services from the registry.
    explicit MasterPasswordSection(QWidget* parent = nullptr);
    MasterPasswordSection(std::shared_ptr<MasterPasswordService> masterPassword,
                          std::shared_ptr<MasterPasswordMigrationService> migration, UiClock& clock,
                          QWidget* parent = nullptr);

    void startEnable();
    void startDisable();
    void startChange();

    bool isBusy() const { return busy_; }
    bool isOn() const;
    DsSwitch* toggle() const { return switch_; }
    ProgressRing* busyRing() const { return ring_; }
    SecondaryPillButton* changeButton() const { return change_; }
    QLabel* description() const { return description_; }
    // The fatal state's box (hidden unless the state is fatal).
    QWidget* fatalBox() const { return fatal_; }
    QLabel* fatalText() const { return fatalText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend struct MasterPasswordSectionFlows;
    // Runs one flow under the busy flag; its message, when it gives one, and
    // "Error: <error>" when it raises, go to the message bar.
    void runBusy(std::function<QFuture<QString>()> flow);
    void showMessage(const QString& text);
    void refresh();

    std::shared_ptr<MasterPasswordService> masterPassword_;
    std::shared_ptr<MasterPasswordMigrationService> migration_;
    UiClock& clock_;
    QWidget* fatal_;
    QLabel* fatalText_;
    QLabel* lockIcon_;
    QLabel* title_;
    QStackedWidget* switchSlot_;
    DsSwitch* switch_;
    ProgressRing* ring_;
    QLabel* description_;
    SecondaryPillButton* change_;
    bool busy_ = false;
};

}  // namespace varnel

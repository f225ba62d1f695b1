#pragma once

#include <QWidget>

#include <memory>

namespace varnel {

class DsSwitch;
class LlmCoordinator;
class SettingsOptionRow;

// The general page's "Save memory" switch: on while the memory policy is not
// "Always loaded"; switching it on asks for "Unload when idle", off for
// "Always loaded". Redrawn on every notification of the coordinator.
class SaveMemoryToggle : public QWidget {
    Q_OBJECT
public:
    explicit SaveMemoryToggle(std::shared_ptr<LlmCoordinator> llm, QWidget* parent = nullptr);
    void refresh();
    DsSwitch* toggle() const { return switch_; }
    SettingsOptionRow* row() const { return row_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<LlmCoordinator> llm_;
    DsSwitch* switch_;
    SettingsOptionRow* row_;
};

}  // namespace varnel

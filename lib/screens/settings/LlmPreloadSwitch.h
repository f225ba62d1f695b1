#pragma once

#include <QWidget>

#include <memory>

namespace varnel {

class DsSwitch;
class LlmCoordinator;
class SettingsOptionRow;

// "Load on app startup": the switch shows "llm_preload_on_startup" (false
// when absent) and hands a change to the coordinator.
class LlmPreloadSwitch : public QWidget {
    Q_OBJECT
public:
    explicit LlmPreloadSwitch(std::shared_ptr<LlmCoordinator> llm, QWidget* parent = nullptr);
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

#pragma once

#include <QWidget>

#include <memory>

namespace varnel {

class SettingsDropdownRow;
class SettingsService;

// The "Auto-submit" row: the key pressed after the paste, all four choices,
// redrawn from the service's paste options on every change.
class AutoSubmitSection : public QWidget {
    Q_OBJECT
public:
    explicit AutoSubmitSection(std::shared_ptr<SettingsService> settings, QWidget* parent = nullptr);
    void refresh();
    SettingsDropdownRow* row() const { return row_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<SettingsService> settings_;
    SettingsDropdownRow* row_;
};

}  // namespace varnel

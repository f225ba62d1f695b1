#pragma once

#include <QWidget>

namespace varnel {

// Stands in for the developer design toolkit, which this build does not
// have: logs "[DesignToolkit] WARN production access attempt" (tag
// "ui.design") when built, shows an empty page and, after its first frame,
// closes the page it is on if it is still shown on one.
class DesignToolkitGuard : public QWidget {
    Q_OBJECT
public:
    explicit DesignToolkitGuard(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool scheduled_ = false;
};

}  // namespace varnel

#pragma once

#include <QLabel>

namespace varnel {

// A small muted caption with wide letter spacing above a group of panels.
class SettingsGroupLabel : public QLabel {
    Q_OBJECT
public:
    explicit SettingsGroupLabel(const QString& text, QWidget* parent = nullptr);
};

}  // namespace varnel

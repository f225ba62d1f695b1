#pragma once

#include <QLabel>

namespace varnel {

// A small upper-case caption in a muted colour above a group of rows.
class SettingsBlockCaption : public QLabel {
    Q_OBJECT
public:
    explicit SettingsBlockCaption(const QString& text = QString(), QWidget* parent = nullptr);
};

}  // namespace varnel

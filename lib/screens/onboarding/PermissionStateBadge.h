#pragma once

#include <QWidget>

namespace varnel {

// The state of one permission beside its card's title: "Ready" / "Готово"
// with a check mark in green (#30D158) when granted, "Needed" / "Нужно" in
// the accent blue (#8AB4F8) otherwise; a small pill tinted in that colour.
class PermissionStateBadge : public QWidget {
    Q_OBJECT
public:
    explicit PermissionStateBadge(QWidget* parent = nullptr);

    void setGranted(bool granted);
    bool isGranted() const { return granted_; }
    QString label() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool granted_ = false;
};

}  // namespace varnel

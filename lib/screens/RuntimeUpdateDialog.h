#pragma once

#include "screens/kit/DsDialog.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;

namespace varnel {

class FlatTextButton;
class PrimaryPillButton;
class RuntimeUpdateCheckService;

// Offers a runtime-components update: the cached and the offered version,
// the size to download, a note that history and settings stay, and "Skip",
// "Later" and "Update". While the update is applied a bar runs without a
// value and the buttons are off. Modal; a click outside does nothing.
class RuntimeUpdateDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 420;

    RuntimeUpdateDialog(std::shared_ptr<RuntimeUpdateCheckService> service, bool russian, DsDialogClose close,
                        QWidget* parent = nullptr);

    static QFuture<QVariant> show(QWidget* context, std::shared_ptr<RuntimeUpdateCheckService> service);
    // The download size in MB: one decimal below 1 MB, none from there on.
    static QString sizeText(qint64 bytes);

    void skip();
    void later();
    void update();

private:
    void refresh();
    // Awaits the service's step, then closes unless something closed first.
    void closeAfter(QFuture<void> step, const char* what);

    std::shared_ptr<RuntimeUpdateCheckService> service_;
    bool russian_;
    DsDialogClose close_;
    bool closed_ = false;
    QLabel* versions_ = nullptr;
    QLabel* size_ = nullptr;
    QProgressBar* bar_ = nullptr;
    FlatTextButton* skip_ = nullptr;
    FlatTextButton* later_ = nullptr;
    PrimaryPillButton* update_ = nullptr;
};

}  // namespace varnel

#pragma once

#include "runtime/ModelDownloadStatus.h"

#include <QString>
#include <QWidget>
#include <memory>

namespace varnel {

class ControlLifetime;
class ModelDownloadService;
class ModelRegistry;

// The floating pill of the model downloads running anywhere: a small ring
// and a short bar with the combined fraction, the first active file's model
// name with " +<n>" for the others, and the percentage. Active files are
// those downloading or verifying, in the status map's order; a file whose
// total is not known counts with its registry size. With none active the
// chip takes no room. It follows the service's status stream by itself.
class ModelDownloadChip : public QWidget {
    Q_OBJECT
public:
    // registry null: ModelRegistry::instance().
    explicit ModelDownloadChip(std::shared_ptr<ModelDownloadService> service, std::shared_ptr<ModelRegistry> registry = {},
                               QWidget* parent = nullptr);

    static constexpr int kMaxWidth = 300;

    bool isActive() const { return active_ > 0; }
    int activeCount() const { return active_; }
    QString label() const { return label_; }
    double fraction() const { return fraction_; }
    QString percentText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // One status map: the chip's copy and what it shows.
    void follow(const ModelDownloadStatusMap& statuses);

Q_SIGNALS:
    // The size hint changed (the chip appeared, went or its label grew).
    void sizeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<ModelDownloadService> service_;
    std::shared_ptr<ModelRegistry> registry_;
    ControlLifetime* lifetime_;
    ModelDownloadStatusMap statuses_;
    int active_ = 0;
    QString label_;
    double fraction_ = 0;
    int subscription_ = 0;
};

}  // namespace varnel

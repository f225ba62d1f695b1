#pragma once

#include <QWidget>
#include <functional>

namespace varnel {

class MiniIconButton;
class SecondaryPillButton;

// The panel of the video dialog that takes a file dragged from the file
// manager (file:// URLs) or chosen with its button: a 360 px wide rounded
// panel with a video-file icon, the prompt, "or", the choose button and a
// close button. While files are dragged over it its border turns 2 px of
// the light accent over the accent at 8 %. A dropped file is delivered only
// when its extension is a supported audio or video one; the choose button
// offers the video extensions.
class VideoDropZone : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString prompt;  // "Drag a video file here"
        QString orText;  // "or"
        QString choose;  // "Choose file"
    };
    static constexpr int kWidth = 360;

    VideoDropZone(Texts texts, std::function<void(const QString& path)> onFile, std::function<void()> onCancel,
                  QWidget* parent = nullptr);

    bool isDragging() const { return dragging_; }
    SecondaryPillButton* chooseButton() const { return choose_; }
    MiniIconButton* closeButton() const { return close_; }
    // The first dropped file when it is a supported one (drops and tests).
    void takeDroppedUrls(const QList<QUrl>& urls);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setDragging(bool dragging);
    void chooseFile();

    Texts texts_;
    std::function<void(const QString&)> onFile_;
    std::function<void()> onCancel_;
    SecondaryPillButton* choose_ = nullptr;
    MiniIconButton* close_ = nullptr;
    bool dragging_ = false;
};

}  // namespace varnel

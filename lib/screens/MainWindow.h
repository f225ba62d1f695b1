#pragma once

#include <QWidget>
#include <functional>
#include <vector>

namespace varnel {

class AppRoot;

// The main window: 1280 x 720, at least 800 x 500, titled "Varnel",
// holding the AppRoot. Closing hides it once start-up has asked for that.
// Its state changes that concern the recording pill come out as signals.
// Hooks added with runAfterNextFrame run once after the next frame.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Applies the start-up window options in their order (leave full
    // screen, un-maximise, restore, size, centre, minimum size, background,
    // title).
    void prepareToShow();
    // Shows (active) and focuses.
    void showAndFocus();
    void setRoot(AppRoot* root);
    AppRoot* root() const { return root_; }
    void setHideOnClose(bool hide) { hideOnClose_ = hide; }
    bool hidesOnClose() const { return hideOnClose_; }

    void runAfterNextFrame(std::function<void()> hook);
    int framesPainted() const { return frames_; }

Q_SIGNALS:
    void framePainted();
    // The window states that decide whether the recording pill shows:
    // activated (came to the front), restored from minimised, minimised,
    // and hidden by a close once start-up asked for hide-on-close.
    void activated();
    void restored();
    void minimized();
    void hiddenOnClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void framePaintedNow();
    AppRoot* root_ = nullptr;
    bool hideOnClose_ = false;
    int frames_ = 0;
    std::vector<std::function<void()>> hooks_;
};

}  // namespace varnel

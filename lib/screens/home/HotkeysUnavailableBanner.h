#pragma once

#include "screens/home/HomeBanner.h"

namespace varnel {

// The notice that the global hotkey is not registered, with "Open" for the
// help on reading the input devices.
class HotkeysUnavailableBanner : public HomeBanner {
    Q_OBJECT
public:
    explicit HotkeysUnavailableBanner(QWidget* parent = nullptr);

protected:
    void applyTexts() override;
};

}  // namespace varnel

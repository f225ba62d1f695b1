#pragma once

#include "screens/PlaceholderPage.h"

namespace varnel {

// The Settings screen; a placeholder until its screen is built.
class SettingsScreen : public PlaceholderPage {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget* parent = nullptr);
};

}  // namespace varnel

#pragma once

#include "screens/PlaceholderPage.h"

namespace varnel {

// The Varnel screen; a placeholder until its screen is built.
class HomeScreen : public PlaceholderPage {
    Q_OBJECT
public:
    explicit HomeScreen(QWidget* parent = nullptr);
};

}  // namespace varnel

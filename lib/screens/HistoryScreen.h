#pragma once

#include "screens/PlaceholderPage.h"

namespace varnel {

// The History screen; a placeholder until its screen is built.
class HistoryScreen : public PlaceholderPage {
    Q_OBJECT
public:
    explicit HistoryScreen(QWidget* parent = nullptr);
};

}  // namespace varnel

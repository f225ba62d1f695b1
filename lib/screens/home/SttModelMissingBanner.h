#pragma once

#include "screens/home/HomeBanner.h"

namespace varnel {

// The notice that no recognition model is loaded, with "Settings".
class SttModelMissingBanner : public HomeBanner {
    Q_OBJECT
public:
    explicit SttModelMissingBanner(QWidget* parent = nullptr);

protected:
    void applyTexts() override;
};

}  // namespace varnel

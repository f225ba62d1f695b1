#pragma once

#include "screens/home/HomeBanner.h"

namespace varnel {

// The notice that no language model is configured, with "Settings".
class LlmModelMissingBanner : public HomeBanner {
    Q_OBJECT
public:
    explicit LlmModelMissingBanner(QWidget* parent = nullptr);

protected:
    void applyTexts() override;
};

}  // namespace varnel

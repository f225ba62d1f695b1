#pragma once

#include "screens/home/HomeBanner.h"

namespace varnel {

// The notice that the language model failed: the coordinator's last error
// as it stands, with "Retry".
class AiProcessingDisabledBanner : public HomeBanner {
    Q_OBJECT
public:
    explicit AiProcessingDisabledBanner(QWidget* parent = nullptr);
    void setErrorText(const QString& error);

protected:
    void applyTexts() override;

private:
    QString error_;
};

}  // namespace varnel

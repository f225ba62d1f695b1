#pragma once

#include "screens/home/HomeBanner.h"

namespace varnel {

// The hint that an NVIDIA GPU could speed recognition up, with "Settings".
class GpuDiscoveryBanner : public HomeBanner {
    Q_OBJECT
public:
    explicit GpuDiscoveryBanner(QWidget* parent = nullptr);

protected:
    void applyTexts() override;
};

}  // namespace varnel

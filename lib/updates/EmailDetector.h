#pragma once

#include "updates/DataDetector.h"
#include "updates/DetectorPattern.h"

#include <memory>

namespace varnel {

class DomainValidator;

// Finds e-mail addresses on public, registrable domains; the user part of
// a link is none. The canonical form keeps the local part's case and gives
// the domain in lower-case ASCII.
class EmailDetector : public DataDetector {
public:
    explicit EmailDetector(std::shared_ptr<const DomainValidator> validator);
    QList<DataDetectorMatch> detect(const QString& text) const override;

private:
    std::shared_ptr<const DomainValidator> validator_;
    DetectorPattern pattern_;
};

}  // namespace varnel

#pragma once

#include "updates/DataDetector.h"
#include "updates/DetectorPattern.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace varnel {

class DomainValidator;

// The schemes a link may have and the one a link without one gets.
struct LinkDetectorOptions {
    QStringList allowedSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                               QStringLiteral("ftps"), QStringLiteral("ws"), QStringLiteral("wss")};
    QString defaultScheme = QStringLiteral("https");
};

// Finds web and file-transfer links, with or without a scheme, and gives
// each in canonical form: the scheme (https when none), the host in
// lower-case ASCII, the port without leading zeros.
class LinkDetector : public DataDetector {
public:
    using Options = LinkDetectorOptions;

    explicit LinkDetector(std::shared_ptr<const DomainValidator> validator, Options options = Options());

    QList<DataDetectorMatch> detect(const QString& text) const override;
    // The canonical URL of a link text; none when it is no link.
    static std::optional<QString> parse(const QString& text, const DomainValidator& validator,
                                        const Options& options = Options());
    // ASCII letters and digits, "-" and what lies above ASCII but for the
    // surrogates and a few quotes and invisible marks.
    static bool isWordLike(char16_t c);

private:
    std::shared_ptr<const DomainValidator> validator_;
    Options options_;
    DetectorPattern pattern_;
};

}  // namespace varnel

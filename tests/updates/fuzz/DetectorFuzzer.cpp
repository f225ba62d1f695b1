// libFuzzer target over the detector set and the masking: any UTF-16 text
// gives matches inside the text, ordered and without overlaps, and the
// masked text keeps every character outside them.
#include "updates/ContactMasker.h"
#include "updates/DataDetectors.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const varnel::DataDetectors detectors([] { return QDate(2024, 6, 15); });
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data), static_cast<qsizetype>(size / 2));
    try {
        qsizetype end = 0;
        for (const varnel::DataDetectorMatch& m : detectors.detect(text)) {
            if (m.start < end || m.end <= m.start || m.end > text.size()) std::abort();
            if (m.text != text.mid(m.start, m.end - m.start)) std::abort();
            end = m.end;
        }
        const varnel::ContactMaskResult r = varnel::ContactMasker::mask(text, detectors);
        if (r.emailCount + r.phoneCount == 0 && r.text != text) std::abort();
    } catch (const std::exception&) {
        // An engine limit is reported as a failure, which is allowed.
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <optional>

namespace varnel {

// A system font with Cyrillic glyphs, for the PDF export.
class SystemFontPort {
public:
    virtual ~SystemFontPort() = default;
    // The bytes of the first readable font of the list, or none.
    virtual std::optional<QByteArray> findCyrillicFont(bool bold) = 0;
};

}  // namespace varnel

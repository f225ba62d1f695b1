#pragma once

#include "platform/SystemFontPort.h"

#include <QStringList>

namespace varnel {

// A font with Cyrillic glyphs from a fixed list of system font paths
// (DejaVu first).
class LinuxFonts : public SystemFontPort {
public:
    LinuxFonts();
    // Explicit candidate lists (tests).
    LinuxFonts(QStringList regular, QStringList bold);
    std::optional<QByteArray> findCyrillicFont(bool bold) override;

    static QStringList defaultRegularPaths();
    static QStringList defaultBoldPaths();

private:
    QStringList regular_;
    QStringList bold_;
};

}  // namespace varnel

/*
 * Maps tool names to package names and checks the form of a package name.
 */
#include "runtime/ToolPackages.h"

#include <QRegularExpression>

namespace varnel {

QStringList toolPackages(PackageManager manager, const QString& tool) {
    if (tool == u"libgtk-layer-shell") {
        return {manager == PackageManager::apt ? QStringLiteral("libgtk-layer-shell0") : QStringLiteral("gtk-layer-shell")};
    }
    return {tool};
}

const QStringList& knownTools() {
    static const QStringList tools{QStringLiteral("ffmpeg"), QStringLiteral("hunspell"), QStringLiteral("xclip"),
                                   QStringLiteral("libgtk-layer-shell")};
    return tools;
}

bool isValidPackageName(const QString& name) {
    // Anchoring makes the whole name count, so "a b" fails although "a" passes; the first class
    // also refuses an empty name or a leading "-".
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9][a-z0-9+._-]*")));
    return pattern.match(name).hasMatch();
}

}  // namespace varnel

/*
 * Splits version texts into numbers, a label and a build, and orders two of them by comparing
 * those parts in turn.
 */
#include "updates/SemanticVersion.h"

#include <QStringList>

namespace varnel {

namespace {

// Empty text and a number too large for int also give 0.
int numberOr0(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

SemanticVersion SemanticVersion::parse(const QString& text) {
    SemanticVersion v;
    QString rest = text;
    // The build is cut off before the label, so a "-" after the "+" never starts a label.
    // "1.4.0-beta+7" gives build 7, then label "beta", then 1, 4 and 0.
    const qsizetype plus = rest.indexOf(u'+');
    if (plus >= 0) {
        v.build = numberOr0(rest.mid(plus + 1));
        rest = rest.left(plus);
    }
    const qsizetype dash = rest.indexOf(u'-');
    if (dash >= 0) {
        v.preRelease = rest.mid(dash + 1);
        rest = rest.left(dash);
    }
    const QStringList fields = rest.split(u'.');
    v.major = fields.size() > 0 ? numberOr0(fields[0]) : 0;
    v.minor = fields.size() > 1 ? numberOr0(fields[1]) : 0;
    v.patch = fields.size() > 2 ? numberOr0(fields[2]) : 0;
    return v;
}

bool SemanticVersion::isNewer(const QString& a, const QString& b) {
    const SemanticVersion x = parse(a);
    const SemanticVersion y = parse(b);
    if (x.major != y.major) return x.major > y.major;
    if (x.minor != y.minor) return x.minor > y.minor;
    if (x.patch != y.patch) return x.patch > y.patch;
    if (x.preRelease && !y.preRelease) return false;
    if (!x.preRelease && y.preRelease) return true;
    // Reached when both have a label or neither has, so "1.0.0-b" is not newer than "1.0.0-a".
    return x.build > y.build;
}

QString SemanticVersion::stripLeadingV(const QString& text) {
    return text.startsWith(u'v') ? text.mid(1) : text;
}

}  // namespace varnel

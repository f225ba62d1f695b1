/*
 * Checks how two version strings rank and how one string splits into fields. The ordering test
 * asks isNewer() in both directions, so a pair that answers false twice is a tie. The parsing test
 * reads the fields directly and shows that parse() leaves a leading v to stripLeadingV().
 */
#include "updates/SemanticVersion.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

TEST(SemanticVersion, OrdersReleases) {
    struct Row {
        const char* a;
        const char* b;
        bool aNewer;
        bool bNewer;
    };
    // The numbers decide first; with equal numbers a release beats its pre-release and a higher
    // build beats a lower one. Pre-release texts are not ranked: rc2 ties with rc1, and beta+3
    // beats rc+2 by 3 over 2. A part that is no number counts as 0, so v1.2.0 has major 0 and
    // loses to 0.16.0.
    const Row rows[] = {
        {"0.15.0+1", "0.15.0", true, false},
        {"0.15.1-beta", "0.15.0", true, false},
        {"0.15.0-beta", "0.15.0", false, true},
        {"1.0.0-rc2", "1.0.0-rc1", false, false},
        {"1.0", "1.0.0", false, false},
        {"0.16.0", "0.15.9", true, false},
        {"0.15.0-beta+3", "0.15.0-rc+2", true, false},
        {"v1.2.0", "0.16.0", false, true},
        {"2.0.x", "2.0.0", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        EXPECT_EQ(SemanticVersion::isNewer(QString::fromLatin1(r.a), QString::fromLatin1(r.b)), r.aNewer);
        EXPECT_EQ(SemanticVersion::isNewer(QString::fromLatin1(r.b), QString::fromLatin1(r.a)), r.bNewer);
    }
}

TEST(SemanticVersion, ParsesFieldsAndStripsOnlyALowerCaseV) {
    const SemanticVersion v = SemanticVersion::parse(QStringLiteral("1.2.3-rc.1+45"));
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.patch, 3);
    EXPECT_EQ(v.preRelease, QStringLiteral("rc.1"));
    EXPECT_EQ(v.build, 45);
    EXPECT_EQ(SemanticVersion::parse(QStringLiteral("v1.2.0")).major, 0);
    EXPECT_EQ(SemanticVersion::parse(QStringLiteral("1.2.0+x")).build, 0);
    EXPECT_EQ(SemanticVersion::stripLeadingV(QStringLiteral("v1.2.0")), QStringLiteral("1.2.0"));
    EXPECT_EQ(SemanticVersion::stripLeadingV(QStringLiteral("V1.2.0")), QStringLiteral("V1.2.0"));
    EXPECT_EQ(SemanticVersion::stripLeadingV(QStringLiteral("vv1")), QStringLiteral("v1"));
}

}  // namespace

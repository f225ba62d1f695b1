/*
 * Checks how terms are found in a text as whole words, and how recall is computed over a list of
 * terms. The recall counts a term only if the reference contains it, then asks whether the
 * hypothesis has it too, so the matching rules of the first test decide both steps of the second.
 */
#include "benchmark/EntityAccuracy.h"
#include "benchmark/MetricsNormalization.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;

TEST(EntityAccuracyTest, WholeTermMatching) {
    struct Case {
        const char* text;
        const char* term;
        bool found;
    } cases[] = {
        {"про ИИ, модели", "ИИ", true},
        {"ии-модель", "ИИ", false},          // a hyphen follows
        {"нейро   сеть", "нейро сеть", true},  // any white space between the pieces
        {"нейро\u00A0сеть", "нейро сеть", true},
        {"нейросеть", "нейро сеть", false},
        {"Kubernetes2 кластер", "kubernetes", false},  // a digit follows
        {"(Kubernetes) кластер", "kubernetes", true},
        {"a.b test", "a.b", true},  // term pieces match literally
        {"axb test", "a.b", false},
        {"", "x", false},
        {"x", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containsTerm(QString::fromUtf8(c.text), QString::fromUtf8(c.term)), c.found)
            << c.text << " / " << c.term;
    }
}

TEST(EntityAccuracyTest, RecallOverTerms) {
    // Without terms the result equals a default one, whose accuracy is 100%.
    EXPECT_EQ(EntityAccuracy::compute(QStringLiteral("a"), QStringLiteral("a"), {}), EntityAccuracy{});
    // The reference lacks "zzz", so the hypothesis can't be blamed for missing it.
    EXPECT_EQ(EntityAccuracy::compute(QStringLiteral("a"), QStringLiteral("a"), {QStringLiteral("zzz")}),
              EntityAccuracy{});

    // Of four terms two count: "облако" isn't in the reference and the blank one is ignored.
    // "Ёжик" matches "Ежик" because ё and е are treated alike; "gpu" became "CPU", so recall is
    // 1/2.
    const QStringList terms{QStringLiteral("Ёжик"), QStringLiteral("GPU"), QStringLiteral("облако"),
                            QStringLiteral("  ")};
    const EntityAccuracy e = EntityAccuracy::compute(QStringLiteral("Ежик считает на gpu быстро"),
                                                     QStringLiteral("ёжик считает на CPU"), terms);
    EXPECT_EQ(e.total, 2);
    EXPECT_EQ(e.recalled, 1);
    EXPECT_DOUBLE_EQ(e.accuracy, 0.5);
    EXPECT_EQ(e.found, QStringList{QStringLiteral("Ёжик")});
    EXPECT_EQ(e.missed, QStringList{QStringLiteral("GPU")});
    EXPECT_EQ(e.toString(), QStringLiteral("EntityAccuracy=50.0% (1/2)"));
    EXPECT_EQ(EntityAccuracy{}.accuracyPercent(), QStringLiteral("100.0%"));
}

/*
 * Drives a VRAM budget with a fixed total and checks what it writes and signals as the components'
 * usage goes up and down. The Budget helper gathers the file lines and change signals, and
 * finishes initialize() before a test reports any usage. A new reportUsage() replaces that
 * component's earlier figure, and the sum over components is what the thresholds are compared
 * with.
 */
#include "RuntimeTestSupport.h"

#include "core/Async.h"
#include "runtime/VramBudget.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr qint64 GiB = 1024LL * 1024 * 1024;

struct Budget {
    QStringList fileLines;
    int notifications = 0;
    // Declared after the fields its callbacks write to, so it is destroyed first. The callbacks
    // hold this, so a Budget must not be moved.
    std::unique_ptr<VramBudget> budget;
    explicit Budget(int vramMb) {
        budget = std::make_unique<VramBudget>([vramMb] { return readyFuture(vramMb); },
                                              [this](const QString& tag, const QString& m) {
                                                  fileLines << "[" + tag + "] " + m;
                                              });
        // Connected before initialize(), whose own signal is the first one counted.
        QObject::connect(budget.get(), &VramBudget::changed, [this] { ++notifications; });
        awaitFuture(budget->initialize());
    }
    int count(const QString& part) const {
        int n = 0;
        for (const auto& l : fileLines) n += l.contains(part) ? 1 : 0;
        return n;
    }
};

TEST(VramBudgetTest, WarnsOnUpwardCrossingsOnly) {
    LogCapture log;
    Budget b(16384);
    EXPECT_TRUE(b.fileLines.contains("[vram-budget] Auto-detect VRAM: 16384 MB (16384 MB)"));
    EXPECT_TRUE(b.fileLines.contains("[vram-budget] Инициализирован: total=16384 MB"));
    EXPECT_EQ(b.notifications, 1);
    b.budget->reportUsage(GpuComponent::stt, 2 * GiB);
    b.budget->reportUsage(GpuComponent::llm, 12 * GiB);  // 87.5 %
    EXPECT_EQ(b.count("WARNING: VRAM использование 87.5% (>= 80%)"), 1);
    EXPECT_TRUE(log.has("[vram-budget] WARNING: VRAM 87.5%"));
    b.budget->reportUsage(GpuComponent::llm, 13 * GiB);  // 93.75 %
    EXPECT_EQ(b.count("CRITICAL: VRAM использование 93.8% (>= 90%)"), 1);
    b.budget->reportUsage(GpuComponent::llm, 0);
    b.budget->reportUsage(GpuComponent::llm, 13 * GiB);  // 12.5 % → 93.75 %: both crossed, CRITICAL only
    EXPECT_EQ(b.count("CRITICAL"), 2);
    EXPECT_EQ(b.count("WARNING"), 1);
    // 11.5 + 2 = 13.5 of 16 GiB is still above 80 %, but it is reached from above, so no line is
    // written; isWarning() below looks at the level and stays true.
    b.budget->reportUsage(GpuComponent::llm, 11 * GiB + GiB / 2);  // down to 84.4 %: nothing
    EXPECT_EQ(b.count("WARNING"), 1);
    EXPECT_TRUE(b.fileLines.contains("[vram-budget] reportUsage: llm=11776 MB, total=13824 MB/16384 MB"));
    // One from initialize() and six from the reportUsage() calls, the drop to 0 included.
    EXPECT_EQ(b.notifications, 1 + 6);
    const auto s = b.budget->snapshot();
    EXPECT_EQ(s.stt(), 2 * GiB);
    EXPECT_EQ(s.llm(), 11 * GiB + GiB / 2);
    EXPECT_TRUE(s.isWarning());
}

TEST(VramBudgetTest, NoGpuKeepsCountingWithoutThresholds) {
    LogCapture log;
    Budget b(0);
    EXPECT_TRUE(log.has("[vram-budget] GPU не обнаружен, VRAM не определён"));
    b.budget->reportUsage(GpuComponent::stt, 2 * GiB);
    EXPECT_TRUE(b.fileLines.contains("[vram-budget] reportUsage: stt=2048 MB, total=2048 MB/0 MB"));
    EXPECT_EQ(b.count("WARNING") + b.count("CRITICAL"), 0);
    // With a total of 0 the ratio is given as 0.0 instead of being divided out.
    EXPECT_EQ(b.budget->snapshot().usage(), 0.0);
}

}  // namespace

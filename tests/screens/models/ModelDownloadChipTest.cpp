// The download chip over a real download service whose status stream the
// test feeds, with the real built-in registry for sizes the server did not
// give.
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"
#include "screens/models/ModelDownloadChip.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace varnel;

namespace {

// Fills only the id and name of the entry, so with a total of 0 the status itself carries no size
// and the chip has to find one by id.
ModelDownloadStatus chipStatus(const QString& id, const QString& name, DownloadState state, qint64 received, qint64 total) {
    ModelDownloadStatus s;
    s.entry.id = id;
    s.entry.name = name;
    s.state = state;
    s.receivedBytes = received;
    s.totalBytes = total;
    return s;
}

class ModelDownloadChipTest : public ::testing::Test {
protected:
    // Each call sends a complete new map, so a file left out of the list is gone for the chip. The
    // map is keyed by id, so a repeated id would keep only its last status.
    void publish(const QList<ModelDownloadStatus>& statuses) {
        ModelDownloadStatusMap map;
        for (const ModelDownloadStatus& s : statuses) map.insert(s.entry.id, s);
        // The tests read the chip right after this without running an event loop, so the chip must
        // take the map before add returns.
        service->statusStream().add(map);
    }
    std::shared_ptr<ModelDownloadService> service = std::make_shared<ModelDownloadService>();
    std::shared_ptr<ModelRegistry> registry = std::make_shared<ModelRegistry>();
};

TEST_F(ModelDownloadChipTest, ShowsOnlyActiveFilesAndHidesWhenTheLastCompletes) {
    ModelDownloadChip chip(service, registry);
    // The spy is attached after construction, so it counts only the changes the published maps
    // cause.
    QSignalSpy resized(&chip, &ModelDownloadChip::sizeChanged);
    EXPECT_FALSE(chip.isActive());
    EXPECT_EQ(chip.sizeHint(), QSize(0, 0));

    // Files still waiting do not count.
    publish({chipStatus("a", "Alpha", DownloadState::pending, 0, 100), chipStatus("b", "Beta", DownloadState::pending, 0, 100)});
    EXPECT_FALSE(chip.isActive());
    EXPECT_EQ(chip.sizeHint(), QSize(0, 0));
    // The hint was empty and stays empty, so no layout has to hear of it.
    EXPECT_EQ(resized.count(), 0);

    publish({chipStatus("a", "Alpha", DownloadState::downloading, 25, 100), chipStatus("b", "Beta", DownloadState::pending, 0, 100)});
    EXPECT_TRUE(chip.isActive());
    EXPECT_EQ(chip.label(), QStringLiteral("Alpha"));
    EXPECT_EQ(chip.percentText(), QStringLiteral("25%"));
    EXPECT_GT(chip.sizeHint().width(), 0);
    EXPECT_LE(chip.sizeHint().width(), ModelDownloadChip::kMaxWidth);
    // Going from hidden to shown is announced once.
    EXPECT_EQ(resized.count(), 1);

    // Verifying still counts; the first file's end leaves the second.
    publish({chipStatus("a", "Alpha", DownloadState::completed, 100, 100), chipStatus("b", "Beta", DownloadState::verifying, 100, 100)});
    // Only Beta is left active, so its name stands without a count.
    EXPECT_EQ(chip.label(), QStringLiteral("Beta"));
    EXPECT_EQ(chip.percentText(), QStringLiteral("100%"));

    // Every end state starts again from a visible chip, or the hiding would prove nothing. The
    // bytes stay at 10 of 100, so it is the state that hides the chip.
    for (DownloadState end : {DownloadState::completed, DownloadState::failed, DownloadState::cancelled}) {
        SCOPED_TRACE(enumName(end).toStdString());
        publish({chipStatus("b", "Beta", DownloadState::downloading, 10, 100)});
        ASSERT_TRUE(chip.isActive());
        publish({chipStatus("a", "Alpha", DownloadState::completed, 100, 100), chipStatus("b", "Beta", end, 10, 100)});
        EXPECT_FALSE(chip.isActive());
        EXPECT_EQ(chip.sizeHint(), QSize(0, 0));
    }
}

TEST_F(ModelDownloadChipTest, SeveralFilesShowTheFirstNameTheOthersCountAndOnePercentage) {
    ModelDownloadChip chip(service, registry);
    publish({chipStatus("f1", "Whisper Large", DownloadState::downloading, 30, 100),
             chipStatus("f2", "Parakeet", DownloadState::downloading, 20, 100),
             chipStatus("f3", "Vocabulary", DownloadState::verifying, 100, 100),
             chipStatus("f4", "Later", DownloadState::pending, 0, 100)});
    EXPECT_EQ(chip.activeCount(), 3);
    EXPECT_EQ(chip.label(), QStringLiteral("Whisper Large +2"));
    // The three active files give (30 + 20 + 100) / 300 = 0.5. Counting the pending one would give
    // 150 / 400 = 0.375.
    EXPECT_NEAR(chip.fraction(), 0.5, 1e-9);
    EXPECT_EQ(chip.percentText(), QStringLiteral("50%"));
}

TEST_F(ModelDownloadChipTest, AnUnknownTotalCountsWithTheRegistrySize) {
    std::optional<ModelFileEntry> known;
    for (const ModelFileEntry& e : registry->entries()) {
        if (e.sizeBytes > 1000) {
            known = e;
            break;
        }
    }
    ASSERT_TRUE(known) << "the built-in registry has a file with a size";
    ModelDownloadChip chip(service, registry);
    // The total of 0 stands for a length the server did not give. The received bytes are a quarter
    // of the registry's size, so 25 % can only come from that size.
    publish({chipStatus(known->id, known->name, DownloadState::downloading, known->sizeBytes / 4, 0)});
    EXPECT_NEAR(chip.fraction(), 0.25, 1e-6);
    EXPECT_EQ(chip.percentText(), QStringLiteral("25%"));
    // Nothing known at all: no fraction rather than a division by zero.
    publish({chipStatus("nowhere", "Unknown", DownloadState::downloading, 500, 0)});
    EXPECT_TRUE(chip.isActive());
    EXPECT_EQ(chip.fraction(), 0.0);
    // Bytes beyond the total are held at 100 %.
    publish({chipStatus("over", "Over", DownloadState::downloading, 150, 100)});
    EXPECT_EQ(chip.percentText(), QStringLiteral("100%"));
}

TEST_F(ModelDownloadChipTest, StartsFromTheServiceCopyAndStopsListeningWhenGone) {
    {
        ModelDownloadChip chip(service, registry);
        // Subscribing is part of construction; nothing has been published yet.
        EXPECT_TRUE(service->statusStream().hasListener());
    }
    EXPECT_FALSE(service->statusStream().hasListener());
    // No expectation follows: the test is that adding a map after the chip's end does not reach
    // the destroyed object.
    publish({chipStatus("a", "Alpha", DownloadState::downloading, 1, 2)});
}

}  // namespace

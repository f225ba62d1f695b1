// The catalogue card's texts, bars and parts as laid out offscreen.
#include "screens/models/ModelCatalogCard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLocale>
#include <gtest/gtest.h>

#include <memory>

using namespace varnel;

namespace {

// A card laid out at a width inside a parent of the given language.
struct PlacedCard {
    // Owns the card as well: the card is a Qt child of this widget and is deleted with it, so the
    // raw pointer below is valid only while the PlacedCard lives. Moving the struct is harmless,
    // since both widgets stay where they are on the heap.
    std::unique_ptr<QWidget> parent;
    ModelCatalogCard* card;
};

// The language reaches the card only through the parent's locale, which a child widget inherits.
// It is set before the card is constructed, so that texts built in the constructor can already
// follow it.
PlacedCard placeCard(ModelCatalogCard::Inputs inputs, bool russian = false, int width = 420) {
    PlacedCard placed;
    placed.parent = std::make_unique<QWidget>();
    placed.parent->setLocale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates));
    placed.card = new ModelCatalogCard(std::move(inputs), placed.parent.get());
    // The height comes from the size hint while the width is forced, so width checks compare
    // against the 420 px default and not against the card's preferred width.
    placed.card->resize(width, placed.card->sizeHint().height());
    placed.parent->resize(width, placed.card->height());
    placed.parent->show();
    // Qt normally postpones layout work to the event loop. Activating the layout and then draining
    // pending events gives the child widgets their final geometry before a test reads it.
    placed.card->layout()->activate();
    QApplication::processEvents();
    return placed;
}

// Size, scores, state flags and callbacks keep their defaults, so each test sets just the part it
// examines and can take the rest as absent.
ModelCatalogCard::Inputs baseInputs() {
    ModelCatalogCard::Inputs in;
    in.name = QStringLiteral("Whisper Small");
    in.description = QStringLiteral("A balanced model for everyday dictation in many languages.");
    in.languages = {QStringLiteral("ru"), QStringLiteral("en")};
    return in;
}

TEST(ModelCatalogCardTest, SizesInMegabytesBelowAGibibyteAndGigabytesFromIt) {
    struct Case {
        qint64 bytes;
        const char* english;
        const char* russian;
    };
    // The unit is chosen from the raw byte count before rounding. 1073741823 is one byte short of
    // 2^30, so it stays in megabytes and rounds up to 1024 MB, while 1073741824 becomes 1.0 GB.
    // The divisors are binary: 885084534 / 1048576 is about 844.08, shown as 844.
    const Case cases[] = {
        {885084534, "844 MB", "844 МБ"},
        {1610612736, "1.5 GB", "1.5 ГБ"},
        {1073741824, "1.0 GB", "1.0 ГБ"},
        {1073741823, "1024 MB", "1024 МБ"},
        {1, "0 MB", "0 МБ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ModelCatalogCard::sizeText(c.bytes, false), QString::fromUtf8(c.english));
        EXPECT_EQ(ModelCatalogCard::sizeText(c.bytes, true), QString::fromUtf8(c.russian));
        // The card shows it at the right end of the bottom row.
        ModelCatalogCard::Inputs in = baseInputs();
        in.sizeBytes = c.bytes;
        for (bool russian : {false, true}) {
            PlacedCard placed = placeCard(in, russian);
            EXPECT_EQ(placed.card->trailingTexts(), QStringList{QString::fromUtf8(russian ? c.russian : c.english)});
        }
    }
    // No size (or none known): only the download icon.
    ModelCatalogCard::Inputs unknown = baseInputs();
    // Zero means unknown here and yields no text, unlike a size of 1 byte, which is shown as 0 MB.
    unknown.sizeBytes = 0;
    EXPECT_TRUE(placeCard(unknown).card->trailingTexts().isEmpty());
}

TEST(ModelCatalogCardTest, AccuracyAndSpeedBars) {
    // The pairs fit 1 - wer / 0.4 clamped to 0..1: 0.2 gives 0.5, 0.5 would give -0.25 and becomes
    // 0, and -0.1 would give 1.25 and becomes 1.
    const std::pair<double, double> accuracy[] = {{0.0, 1.0}, {0.2, 0.5}, {0.4, 0.0}, {0.5, 0.0}, {1.3, 0.0}, {-0.1, 1.0}};
    for (auto [wer, bar] : accuracy) {
        SCOPED_TRACE(wer);
        EXPECT_NEAR(ModelCatalogCard::accuracyValue(wer), bar, 1e-9);
        ModelCatalogCard::Inputs in = baseInputs();
        in.wer = wer;
        PlacedCard placed = placeCard(in);
        // A WER of 0.0 must still produce a bar, as it is a perfect score and not a missing one.
        // The assertion also guards the dereference that follows.
        ASSERT_TRUE(placed.card->accuracyShown());
        EXPECT_NEAR(*placed.card->accuracyShown(), bar, 1e-9);
        EXPECT_FALSE(placed.card->speedShown());
    }
    const std::pair<SpeedClass, double> speeds[] = {
        {SpeedClass::slow, 0.3}, {SpeedClass::medium, 0.55}, {SpeedClass::fast, 0.8}, {SpeedClass::realtime, 1.0}};
    for (auto [speed, bar] : speeds) {
        ModelCatalogCard::Inputs in = baseInputs();
        in.speed = speed;
        PlacedCard placed = placeCard(in);
        ASSERT_TRUE(placed.card->speedShown());
        EXPECT_DOUBLE_EQ(*placed.card->speedShown(), bar);
        EXPECT_FALSE(placed.card->accuracyShown());
    }
}

TEST(ModelCatalogCardTest, WithoutScoresTheTitleTakesTheWidth) {
    ModelCatalogCard::Inputs in = baseInputs();
    PlacedCard bare = placeCard(in);
    EXPECT_EQ(bare.card->scoreColumn(), nullptr);
    // The bare card received its inputs by value, so changing them here affects only the second
    // card.
    in.wer = 0.1;
    in.speed = SpeedClass::fast;
    PlacedCard scored = placeCard(in);
    ASSERT_NE(scored.card->scoreColumn(), nullptr);
    const int margins = bare.card->layout()->contentsMargins().left() + bare.card->layout()->contentsMargins().right();
    // Equality holds only if nothing shares the title's row: the whole width between the layout's
    // left and right margins belongs to the label.
    EXPECT_EQ(bare.card->titleLabel()->width(), bare.card->width() - margins);
    EXPECT_LT(scored.card->titleLabel()->width(), bare.card->titleLabel()->width() - 80);
    // The bars sit right of the title, inside the card.
    EXPECT_GT(scored.card->scoreColumn()->x(), scored.card->titleLabel()->geometry().right());
    EXPECT_LE(scored.card->scoreColumn()->geometry().right(), scored.card->width());
}

TEST(ModelCatalogCardTest, BottomRowByState) {
    const auto noop = [] {};
    struct Case {
        const char* what;
        bool downloaded, active, withDelete, downloading, withCancel;
        std::optional<double> fraction;
        std::optional<QString> progress;
        QStringList trailing;
        bool deleteShown, cancelShown, barShown, tagsShown;
    };
    // Both downloading rows are also active, yet they expect the progress text and not "Active": a
    // running download takes precedence. It hides the language tags too. The bar needs a fraction;
    // without one the card falls back to its own "Downloading…" text.
    const Case cases[] = {
        {"downloaded, not active, no delete", true, false, false, false, false, {}, {}, {}, false, false, false, true},
        {"downloaded and active", true, true, false, false, false, {}, {}, {QStringLiteral("Active")}, false, false, false, true},
        {"downloaded with delete", true, false, true, false, false, {}, {}, {}, true, false, false, true},
        {"active with delete", true, true, true, false, false, {}, {}, {QStringLiteral("Active")}, true, false, false, true},
        {"downloading without a fraction", false, true, false, true, true, {}, {}, {QStringLiteral("Downloading…")}, false, true,
         false, false},
        {"downloading with progress", false, true, false, true, false, 0.42, QStringLiteral("Downloading 42%"),
         {QStringLiteral("Downloading 42%")}, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelCatalogCard::Inputs in = baseInputs();
        in.downloaded = c.downloaded;
        in.active = c.active;
        in.downloading = c.downloading;
        in.progressFraction = c.fraction;
        in.progressText = c.progress;
        // The presence of a callback is what brings up the button, so an empty lambda is enough;
        // it is never called here.
        if (c.withDelete) in.onDelete = noop;
        if (c.withCancel) in.onCancel = noop;
        PlacedCard placed = placeCard(in);
        EXPECT_EQ(placed.card->trailingTexts(), c.trailing);
        EXPECT_EQ(placed.card->hasDeleteButton(), c.deleteShown);
        EXPECT_EQ(placed.card->hasCancelButton(), c.cancelShown);
        EXPECT_EQ(placed.card->progressBar() != nullptr, c.barShown);
        EXPECT_EQ(!placed.card->languageTags().isEmpty(), c.tagsShown);
    }
    // Russian texts of the same parts.
    ModelCatalogCard::Inputs in = baseInputs();
    in.downloaded = true;
    in.active = true;
    EXPECT_EQ(placeCard(in, true).card->trailingTexts(), QStringList{QStringLiteral("Активна")});
    // The active flag stays set from the previous check, so this also covers download precedence
    // in Russian.
    in.downloaded = false;
    in.downloading = true;
    EXPECT_EQ(placeCard(in, true).card->trailingTexts(), QStringList{QStringLiteral("Загрузка…")});
}

TEST(ModelCatalogCardTest, LanguageTagsInTheInterfaceLanguage) {
    ModelCatalogCard::Inputs in = baseInputs();
    // The first three codes have translated names. "de" has none and falls back to the upper-case
    // code in both languages, and the tags keep the input order.
    in.languages = {QStringLiteral("ru"), QStringLiteral("en"), QStringLiteral("multi"), QStringLiteral("de")};
    EXPECT_EQ(placeCard(in, false).card->languageTags(),
              (QStringList{QStringLiteral("Russian"), QStringLiteral("English"), QStringLiteral("Multilingual"), QStringLiteral("DE")}));
    EXPECT_EQ(placeCard(in, true).card->languageTags(),
              (QStringList{QStringLiteral("Русский"), QStringLiteral("Английский"), QStringLiteral("Мультиязык"), QStringLiteral("DE")}));
}

TEST(ModelCatalogCardTest, TapActionMakesTheCardFocusableAndPressable) {
    int taps = 0;
    ModelCatalogCard::Inputs in = baseInputs();
    // The lambda holds a reference to the counter, which is declared before the card and therefore
    // outlives it.
    in.onTap = [&taps] { ++taps; };
    PlacedCard tappable = placeCard(in);
    EXPECT_EQ(tappable.card->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    EXPECT_EQ(tappable.card->cursor().shape(), Qt::PointingHandCursor);
    tappable.card->setFocus();
    // The events are delivered straight to the card and handled synchronously, so the test does
    // not depend on the window being active. Press and release together must count as one tap, not
    // two.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(tappable.card, &space);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(tappable.card, &release);
    EXPECT_EQ(taps, 1);

    // Without a tap callback the card stays out of the Tab order and keeps the plain arrow cursor.
    PlacedCard inert = placeCard(baseInputs());
    EXPECT_EQ(inert.card->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_EQ(inert.card->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace

#pragma once

#include "core/enums/Enums.h"
#include "screens/kit/KitControl.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace varnel {

// One speech model of the catalogue as a card: the title row (icon, name,
// the active check, the recommended or heavy badge), two lines of
// description with the whole text as tooltip, the accuracy and speed bars
// when either is known, a fixed-height row of chips, the bottom row (the
// language tags, then the size, "Active" and delete, or the download's
// progress text and cancel) and, while downloading with a known fraction,
// a thin progress bar. The page computes every input; the card keeps only
// its hover state (200 ms on the emphasised ease-out curve). Tab reaches a
// card with a tap action, and Space or Enter runs it like a click.
class ModelCatalogCard : public KitControl {
    Q_OBJECT
public:
    struct Chip {
        QString label;
        DsTagTone tone = DsTagTone::neutral;
        std::optional<char32_t> icon;
    };
    struct Inputs {
        QString name;
        QString description;
        std::optional<double> wer;
        std::optional<SpeedClass> speed;
        QStringList languages;
        bool recommended = false;
        bool heavy = false;
        bool active = false;
        bool downloaded = false;
        bool downloading = false;
        std::optional<qint64> sizeBytes;  // only when not downloaded
        // Why a model that is not downloaded cannot be fetched here; shown in
        // place of the download arrow and the size.
        std::optional<QString> unavailableReason;
        std::optional<QString> progressText;
        std::optional<double> progressFraction;
        std::optional<char32_t> icon;
        QList<Chip> chips;
        std::function<void()> onTap;
        std::function<void()> onCancel;
        std::function<void()> onDelete;
    };

    static constexpr int kFrameMs = 200;
    static constexpr int kChipAreaHeight = 26;

    explicit ModelCatalogCard(Inputs inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return inputs_; }
    // Whether two sets of inputs give the same card: every value and which
    // actions are present.
    static bool sameLook(const Inputs& a, const Inputs& b);

    // Below 2^30 bytes whole "MB" / "МБ" of 2^20 bytes, else "GB" / "ГБ"
    // with one decimal.
    static QString sizeText(qint64 bytes, bool russian);
    // The accuracy bar of a word error rate: full at 0, half at 0.2, empty
    // from 0.4.
    static double accuracyValue(double wer);
    static double speedValue(SpeedClass speed);
    // "Russian", "English", "Multilingual" in the interface's language; any
    // other code in capitals.
    static QString languageLabel(const QString& code, bool russian);

    // The parts shown (null when absent), for tests and accessibility.
    QWidget* titleLabel() const { return title_; }
    QWidget* scoreColumn() const { return scores_; }
    QWidget* progressBar() const { return bar_; }
    // Every text the bottom row shows right of the language tags.
    QStringList trailingTexts() const { return trailing_; }
    QStringList languageTags() const { return tags_; }
    // The accuracy and speed bars' fractions, when shown.
    std::optional<double> accuracyShown() const { return accuracy_; }
    std::optional<double> speedShown() const { return speedShown_; }
    bool hasDeleteButton() const { return deleteButton_ != nullptr; }
    bool hasCancelButton() const { return cancelButton_ != nullptr; }
    QWidget* deleteButton() const { return deleteButton_; }
    QWidget* cancelButton() const { return cancelButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    Inputs inputs_;
    QWidget* title_ = nullptr;
    QWidget* scores_ = nullptr;
    QWidget* bar_ = nullptr;
    QWidget* deleteButton_ = nullptr;
    QWidget* cancelButton_ = nullptr;
    QStringList trailing_;
    QStringList tags_;
    std::optional<double> accuracy_;
    std::optional<double> speedShown_;
};

}  // namespace varnel

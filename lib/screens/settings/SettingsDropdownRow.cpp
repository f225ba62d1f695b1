/*
 * Shows a titled dropdown with a help icon and a description, and reports the user's picks. The
 * header's setChoices() turns typed items into labels, an index and a callback, which setLabels()
 * stores and displays. A pick comes back through QComboBox::activated to choose(), then to the
 * stored callback, which maps the index to its typed value.
 */
#include "screens/settings/SettingsDropdownRow.h"

#include "screens/kit/KitColors.h"
#include "screens/settings/InfoTooltipIcon.h"
#include "screens/theme/TextStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace varnel {

namespace {
const QString kDropdownStyle = QStringLiteral(
    "QComboBox { background: rgba(255,255,255,0.06); border: 1px solid rgba(255,255,255,0.12); border-radius: 8px;"
    " padding: 4px 10px; color: white; min-width: 170px; }"
    "QComboBox:hover { border-color: rgba(255,255,255,0.24); }"
    "QComboBox QAbstractItemView { background: #2C2C2E; color: white; border: 1px solid rgba(255,255,255,0.12);"
    " selection-background-color: #5B8DEF; outline: 0; }");
}  // namespace

SettingsDropdownRow::SettingsDropdownRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-dropdown-row"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(4);
    // Fills title_ and info_ and returns their line, so that the dropdown can be added at its end.
    QHBoxLayout* line = InfoTooltipIcon::titledLine(this, title_, info_);
    dropdown_ = new QComboBox(this);
    dropdown_->setFont(TextStyle::of(13, 500, Qt::white).font());
    dropdown_->setStyleSheet(kDropdownStyle);
    dropdown_->setCursor(Qt::PointingHandCursor);
    line->addWidget(dropdown_);
    column->addLayout(line);
    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("settings-dropdown-description"));
    description_->setWordWrap(true);
    description_->setFont(TextStyle::of(12, 400, kit::secondaryText()).font());
    description_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    column->addWidget(description_);
    // Only the user's own choices; a null one (no item) is ignored.
    connect(dropdown_, &QComboBox::activated, this, [this](int index) { choose(index); });
}

void SettingsDropdownRow::setTexts(const QString& title, const QString& help, const QString& description) {
    title_->setText(title);
    info_->setHelp(help);
    dropdown_->setAccessibleName(title);
    description_->setText(description);
    // A hidden label takes no room in the layout, so an empty description leaves no blank line.
    description_->setVisible(!description.isEmpty());
}

void SettingsDropdownRow::setLabels(const QStringList& labels, int current, std::function<void(int)> onChosen) {
    // Replaced even when the labels are unchanged, because the callback carries the items that its
    // indexes refer to.
    onChosen_ = std::move(onChosen);
    const QSignalBlocker block(dropdown_);
    // Items are rebuilt only when the texts differ, so a refresh with equal labels leaves the list
    // in place.
    if (this->labels() != labels) {
        dropdown_->clear();
        dropdown_->addItems(labels);
    }
    // Set last because refilling the box moves its selection; -1 leaves the box blank.
    dropdown_->setCurrentIndex(current);
}

QString SettingsDropdownRow::currentLabel() const { return dropdown_->currentIndex() < 0 ? QString() : dropdown_->currentText(); }

QStringList SettingsDropdownRow::labels() const {
    QStringList out;
    for (int i = 0; i < dropdown_->count(); ++i) out << dropdown_->itemText(i);
    return out;
}

void SettingsDropdownRow::choose(int index) {
    if (index < 0 || !onChosen_) return;
    onChosen_(index);
}

}  // namespace varnel

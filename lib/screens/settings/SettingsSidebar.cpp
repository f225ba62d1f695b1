/*
 * Builds the settings navigation column from one static table and keeps its texts, highlight and
 * width in step with what the owner passes in. A tap on an entry or on the collapse button only
 * runs a callback; the look changes when the owner answers with setState(). That stores the three
 * values, starts the width animation if needed and ends in retranslate(), which pushes titles,
 * labels and highlight down to the groups and entries.
 */
#include "screens/settings/SettingsSidebar.h"

#include "screens/CubicCurve.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/settings/ClockTween.h"
#include "screens/settings/SettingsSidebarGroup.h"
#include "screens/settings/SettingsSidebarItem.h"
#include "screens/settings/SidebarCollapseButton.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel {

namespace {

struct Entry {
    int group;  // 0 General, 1 AI, 2 Service
    const char* english;
    const char* russian;
    char32_t icon;
    std::optional<SettingsSectionId> section;  // none: the advanced pane
};

// Material icon font code points.
constexpr char32_t kPalette = 0xE40A;
constexpr char32_t kLayers = 0xE53B;
constexpr char32_t kLanguage = 0xE894;
constexpr char32_t kMic = 0xE029;
constexpr char32_t kGraphicEq = 0xE1B8;
constexpr char32_t kKeyboard = 0xE312;
constexpr char32_t kMemory = 0xE322;
constexpr char32_t kAutoAwesome = 0xE65F;
constexpr char32_t kStorage = 0xE1DB;
constexpr char32_t kShield = 0xE9E0;
constexpr char32_t kVerifiedUser = 0xE8E8;
constexpr char32_t kFeedback = 0xE87F;
constexpr char32_t kSystemUpdate = 0xE62A;
constexpr char32_t kInfo = 0xE88E;
constexpr char32_t kTune = 0xE429;
constexpr char32_t kDoubleArrowLeft = 0xEAC3;
constexpr char32_t kDoubleArrowRight = 0xEAC9;

using S = SettingsSectionId;
// Rows must stay sorted by group, because retranslate() pairs the on-screen order with this table
// by index: rows 0 to 5 are General, 6 to 8 AI, 9 to 14 Service. A group 0 row appended at the end
// would be built as the seventh entry on screen and then be given the label and highlight of row
// 6, "LLM model", while keeping its own icon and tap.
const Entry kEntries[] = {
    {0, "Appearance", "Внешний вид", kPalette, S::appearance},
    {0, "Recording indicator", "Индикатор записи", kLayers, S::overlay},
    {0, "Language", "Язык", kLanguage, S::language},
    {0, "Audio", "Аудио", kMic, S::audio},
    {0, "Recognition", "Распознавание", kGraphicEq, S::recognition},
    {0, "Hotkeys and output", "Хоткеи и вывод", kKeyboard, S::hotkeys},
    {1, "LLM model", "LLM модель", kMemory, S::llmModel},
    {1, "LLM processing", "LLM обработка", kAutoAwesome, S::llmProcessing},
    {1, "LLM memory", "Память LLM", kStorage, S::llmMemory},
    {2, "Security", "Безопасность", kShield, S::security},
    {2, "Permissions", "Разрешения", kVerifiedUser, S::permissions},
    {2, "Feedback", "Обратная связь", kFeedback, S::feedback},
    {2, "Updates", "Обновления", kSystemUpdate, S::updates},
    {2, "About", "О приложении", kInfo, S::about},
    {2, "Advanced", "Продвинутые", kTune, std::nullopt},
};

// The number is both Entry::group and the index into groups_; anything but 0 and 1 gets the
// Service title.
QString groupTitle(const QWidget* w, int group) {
    if (group == 0) return KitPainter::text(w, QStringLiteral("General"), QStringLiteral("Основные"));
    if (group == 1) return KitPainter::text(w, QStringLiteral("AI"), QStringLiteral("ИИ"));
    return KitPainter::text(w, QStringLiteral("Service"), QStringLiteral("Сервис"));
}

}  // namespace

SettingsSidebar::SettingsSidebar(bool collapsed, std::optional<SettingsSectionId> highlighted, bool advancedSelected,
                                 Callbacks callbacks, UiClock& clock, QWidget* parent)
    : QWidget(parent), collapsed_(collapsed), highlighted_(highlighted), advancedSelected_(advancedSelected),
      callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("settings-sidebar"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 14, 12, 12);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(6, 0, 6, 0);
    top->setSpacing(10);
    collapse_ = new SidebarCollapseButton(kDoubleArrowLeft, QString(), [this] {
        if (callbacks_.toggleCollapse) callbacks_.toggleCollapse();
    }, clock, this);
    top->addWidget(collapse_);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("settings-sidebar-title"));
    title_->setFont(TextStyle::of(17, 600, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    title_->setMinimumWidth(0);
    // With the Ignored policy the title's text length does not count in the layout, so it takes
    // only the room left beside the button, also while the column is still growing.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(title_, 1);
    column->addLayout(top);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings-sidebar-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width and so follows the width animation; only vertical
    // scrolling remains for a low window.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("settings-sidebar-list"));
    list->setStyleSheet(QStringLiteral("#settings-sidebar-list { background: transparent; }"));
    auto* groups = new QVBoxLayout(list);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(6);
    // One pass over the table per group, so each group collects its entries in table order; the
    // three passes match the three group numbers.
    for (int g = 0; g < 3; ++g) {
        QList<SettingsSidebarItem*> items;
        for (const Entry& e : kEntries) {
            if (e.group != g) continue;
            const std::optional<SettingsSectionId> section = e.section;
            // Drawn as they open: only later changes animate.
            const bool on = section ? (!advancedSelected && highlighted == section) : advancedSelected;
            // Created without a parent: the SettingsSidebarGroup below takes the entries as its
            // children. The tap handler holds its own copy of the section, and an empty one means
            // the advanced entry.
            auto* item = new SettingsSidebarItem(
                e.icon, QString(), on, collapsed, [this, section] {
                    if (section) {
                        if (callbacks_.selectSection) callbacks_.selectSection(*section);
                    } else if (callbacks_.selectAdvanced) {
                        callbacks_.selectAdvanced();
                    }
                },
                clock);
            // sectionEntry() finds an entry by this name, so the prefix has to be the same in both
            // places.
            item->setObjectName(section ? QStringLiteral("settings-sidebar-") + enumName(*section)
                                        : QStringLiteral("settings-sidebar-advanced"));
            if (section) sectionEntries_.append(item);
            else advanced_ = item;
            items.append(item);
        }
        auto* group = new SettingsSidebarGroup(QString(), collapsed, items, list);
        groups_.append(group);
        groups->addWidget(group);
    }
    groups->addStretch(1);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // Each animation step sets a fixed width in whole pixels, so the layout around the sidebar
    // moves along with it. The first width is set directly, without a run from zero.
    width_ = new ClockTween(clock, [this](double w) { setFixedWidth(int(std::lround(w))); }, this);
    width_->jumpTo(targetWidth());
    // The values equal the stored ones, so no width animation starts; the call is here for its
    // retranslate(), which fills in the texts left empty above.
    setState(collapsed, highlighted, advancedSelected);
}

int SettingsSidebar::targetWidth() const { return collapsed_ ? kCollapsedWidth : kExpandedWidth; }

SettingsSidebarItem* SettingsSidebar::sectionEntry(SettingsSectionId section) const {
    // Goes by object name, since the entries do not store their section. A section without a table
    // row gives nullptr, so callers have to check.
    for (SettingsSidebarItem* item : sectionEntries_) {
        if (item->objectName() == QStringLiteral("settings-sidebar-") + enumName(section)) return item;
    }
    return nullptr;
}

QList<SettingsSidebarItem*> SettingsSidebar::entries() const {
    QList<SettingsSidebarItem*> all;
    // Joins the groups in display order; retranslate() relies on this being the order of kEntries.
    for (const SettingsSidebarGroup* g : groups_) all += g->entries();
    return all;
}

void SettingsSidebar::setState(bool collapsed, std::optional<SettingsSectionId> highlighted, bool advancedSelected) {
    // Compared before the members are overwritten, and the members are written before the
    // animation starts, because targetWidth() reads collapsed_.
    const bool widthChanges = collapsed != collapsed_;
    collapsed_ = collapsed;
    highlighted_ = highlighted;
    advancedSelected_ = advancedSelected;
    // Starts from the present width, not from the other end: a sidebar toggled back at 190 px on
    // its way from 286 to 96 grows again from 190 without a jump.
    if (widthChanges) width_->start(width(), targetWidth(), kWidthAnimationMs, CubicCurve::emphasizedEaseOut);
    retranslate();
}

void SettingsSidebar::retranslate() {
    collapse_->setState(collapsed_ ? kDoubleArrowRight : kDoubleArrowLeft,
                        collapsed_ ? KitPainter::text(this, QStringLiteral("Expand"), QStringLiteral("Развернуть"))
                                   : KitPainter::text(this, QStringLiteral("Collapse"), QStringLiteral("Свернуть")));
    title_->setText(KitPainter::text(this, QStringLiteral("Settings"), QStringLiteral("Настройки")));
    title_->setVisible(!collapsed_);
    // Item 0 is the button and title row, added first in the constructor. With the title hidden
    // the button stands alone and is centred; expanded, the empty alignment puts it back to its
    // normal place.
    if (auto* top = qobject_cast<QHBoxLayout*>(layout()->itemAt(0)->layout())) {
        top->setAlignment(collapse_, collapsed_ ? Qt::AlignHCenter : Qt::Alignment());
    }
    for (int g = 0; g < groups_.size(); ++g) groups_[g]->setState(groupTitle(this, g), collapsed_);
    const QList<SettingsSidebarItem*> all = entries();
    for (int i = 0; i < all.size(); ++i) {
        const Entry& e = kEntries[i];
        // The advanced entry wins over a section: with highlighted_ at audio and advancedSelected_
        // true only Advanced is lit, and Audio lights up again once the flag is cleared. The
        // constructor uses the same rule for the opening look.
        const bool on = e.section ? (!advancedSelected_ && highlighted_ == e.section) : advancedSelected_;
        all[i]->setState(KitPainter::text(this, QString::fromUtf8(e.english), QString::fromUtf8(e.russian)), on, collapsed_);
    }
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The background is painted here rather than by a style sheet: a dark fill at 82 % opacity,
    // then a faint line one pixel wide along the right edge.
    p.fillRect(rect(), kit::rgb(0x101012, 0.82));
    p.fillRect(QRectF(width() - 1, 0, 1, height()), kit::white(0.08));
}

void SettingsSidebar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel

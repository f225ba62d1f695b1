/*
 * Shows what the application accesses as a panel of icon rows. The constructor keeps the two
 * folders and calls rebuild(), which asks rows() for the texts in the current language and lays
 * them out in a fresh panel. rows() and shownFolder() are static and depend only on their
 * arguments, so the texts can be had without a widget. Nothing is updated in place: a language
 * change replaces the whole panel.
 */
#include "screens/settings/PrivacyList.h"

#include "screens/kit/DsPanel.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/TextStyle.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {
// These code points lie in Unicode's private use area, so they stand for a picture only in the
// icon font that draws them. Another font would need them checked again.
constexpr char32_t kStorageIcon = 0xE1DB;
constexpr char32_t kClipboardIcon = 0xE14F;
constexpr char32_t kWindowIcon = 0xE069;
constexpr char32_t kGlobeIcon = 0xE80B;
constexpr char32_t kSpeedIcon = 0xE9E4;

// The row's rounded tile in its tint with the icon.
class PrivacyTile : public QWidget {
public:
    // The fixed size keeps the layout from stretching the tile when the texts beside it grow.
    PrivacyTile(char32_t icon, QColor tint, QWidget* parent) : QWidget(parent), icon_(icon), tint_(std::move(tint)) {
        setFixedSize(32, 32);
    }

protected:
    // One tint serves twice: at 15% opacity for the rounded background and at full strength for
    // the 18 px icon on top.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kit::withAlpha(tint_, 0.15));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        MaterialIcons::paint(p, QRectF(rect()), icon_, 18, tint_);
    }

private:
    char32_t icon_;
    QColor tint_;
};
}  // namespace

// With home "/home/user", the folder "/home/user/data" becomes "~/data/" and the home folder
// itself becomes "~/". A folder outside home, such as "/srv/data", only gains the final slash.
// Both paths are cleaned first, so doubled or trailing slashes do not spoil the comparison.
QString PrivacyList::shownFolder(const QString& dataDir, const QString& home) {
    QString folder = QDir::cleanPath(dataDir);
    const QString h = QDir::cleanPath(home);
    // An empty home would make the prefix just "/", which every absolute path matches, and a root
    // home would turn "/" into "~/". The slash added to the prefix keeps a sibling such as
    // "/home/user2" from counting as part of "/home/user".
    if (!h.isEmpty() && h != QLatin1String("/") && (folder == h || folder.startsWith(h + u'/'))) {
        folder = u'~' + folder.mid(h.size());
    }
    // Cleaning strips a trailing slash except from the root, so the check adds one where needed
    // without turning "/" into "//".
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

QList<PrivacyList::Row> PrivacyList::rows(const QString& dataDir, const QString& home, bool ru) {
    // Computed once for the two rows that start their note with it. Their texts begin with a space
    // and a dash for that reason: "~/data/ — local only, no cloud".
    const QString folder = shownFolder(dataDir, home);
    const auto t = [ru](const QString& english, const QString& russian) { return ru ? russian : english; };
    // The list order is the order on the panel. Each entry fills Row by position: icon, tint,
    // title, purpose, note. The last three are all strings, so swapping them would compile without
    // complaint.
    return {
        {MaterialIcons::mic, kit::danger(), t(QStringLiteral("Microphone"), QStringLiteral("Микрофон")),
         t(QStringLiteral("Recording speech via PortAudio"), QStringLiteral("Запись речи через PortAudio")),
         t(QStringLiteral("only when you explicitly press the Record button"), QStringLiteral("только при явном нажатии кнопки записи"))},
        {MaterialIcons::folder, kit::amber(), t(QStringLiteral("File system"), QStringLiteral("Файловая система")),
         t(QStringLiteral("Reading/writing models and exporting files"), QStringLiteral("Чтение/запись моделей и экспорт файлов")),
         folder + t(QStringLiteral(" — models and DB; exports at your choice"), QStringLiteral(" — модели и БД; экспорт по выбору пользователя"))},
        {kStorageIcon, kit::accentStart(), t(QStringLiteral("Database"), QStringLiteral("База данных")),
         t(QStringLiteral("SQLite — transcription history and term dictionary"), QStringLiteral("SQLite — история транскрипций и словарь терминов")),
         folder + t(QStringLiteral(" — local only, no cloud"), QStringLiteral(" — только локально, без облака"))},
        {kClipboardIcon, kit::violet(), t(QStringLiteral("Clipboard"), QStringLiteral("Буфер обмена")),
         t(QStringLiteral("Reading the clipboard for LLM processing context"), QStringLiteral("Чтение буфера обмена для контекста LLM обработки")),
         t(QStringLiteral("only in \"Note\" and \"Message\" modes, not during dictation"),
           QStringLiteral("только при режимах «Заметка» и «Сообщение», не при диктовке"))},
        {kWindowIcon, kit::accentStart(), t(QStringLiteral("Active window"), QStringLiteral("Активное окно")),
         t(QStringLiteral("Varnel knows where to paste the finished text"), QStringLiteral("Varnel понимает, куда вставить готовый текст")),
         t(QStringLiteral("reads the focused X11 window (XWayland in a Wayland session)"),
           QStringLiteral("читает окно в фокусе X11 (XWayland в сеансе Wayland)"))},
        {kGlobeIcon, kit::success(), t(QStringLiteral("Network"), QStringLiteral("Сеть")),
         t(QStringLiteral("Only used to download models during setup"), QStringLiteral("Только для скачивания моделей при настройке")),
         t(QStringLiteral("no telemetry, no cloud APIs, no speech sent to servers"),
           QStringLiteral("без телеметрии, без облачных API, без передачи речи на серверы"))},
        {kSpeedIcon, kit::amber(), QStringLiteral("GPU"),
         t(QStringLiteral("Not used: speech and language models run on the CPU"),
           QStringLiteral("Не используется: модели речи и языка работают на CPU")),
         t(QStringLiteral("only its memory size is read (sysfs, NVML)"), QStringLiteral("читается только объём его памяти (sysfs, NVML)"))},
    };
}

PrivacyList::PrivacyList(QString dataDir, QString home, QWidget* parent)
    : QWidget(parent), dataDir_(std::move(dataDir)), home_(std::move(home)) {
    setObjectName(QStringLiteral("privacy-list"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Runs after the outer layout is installed, because rebuild() adds the panel through layout().
    rebuild();
}

void PrivacyList::rebuild() {
    // On the first call there is no panel yet. Later the old one is hidden at once, so that it
    // takes no space beside its successor while its deletion waits for the event loop.
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("privacy-list-rows"));
    // The selector limits the rule to this one widget. A style sheet without a selector would also
    // apply to its children.
    content->setStyleSheet(QStringLiteral("#privacy-list-rows { background: transparent; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(14);
    // Rendered once at the screen's pixel ratio, so that it stays sharp on dense displays, and
    // shared by all rows.
    const QPixmap lock = MaterialIcons::pixmap(MaterialIcons::lock, 11, kit::tertiaryText(), devicePixelRatioF());
    for (const Row& row : rows(dataDir_, home_, KitPainter::isRussian(this))) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        // Top alignment keeps the tile level with the title when the texts wrap to several lines.
        // The texts have the stretch factor and take the remaining width.
        line->addWidget(new PrivacyTile(row.icon, row.tint, content), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(row.title, content);
        title->setObjectName(QStringLiteral("privacy-title"));
        // Only the font is taken from the TextStyle here; the colour comes from the style sheet on
        // the next line. A colour changed in the TextStyle alone would have no effect, and the
        // same goes for the purpose and the note.
        title->setFont(TextStyle::of(14, 600, Qt::white).font());
        title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        auto* purpose = new QLabel(row.purpose, content);
        purpose->setObjectName(QStringLiteral("privacy-purpose"));
        purpose->setWordWrap(true);
        purpose->setFont(TextStyle::of(12, 400, kit::secondaryText()).font());
        purpose->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
        auto* noteLine = new QHBoxLayout;
        noteLine->setSpacing(4);
        auto* lockIcon = new QLabel(content);
        lockIcon->setPixmap(lock);
        lockIcon->setStyleSheet(QStringLiteral("background: transparent;"));
        auto* note = new QLabel(row.note, content);
        note->setObjectName(QStringLiteral("privacy-note"));
        note->setWordWrap(true);
        QFont italic = TextStyle::of(11, 400, kit::tertiaryText()).font();
        italic.setItalic(true);
        note->setFont(italic);
        note->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.45); background: transparent;"));
        // Aligned to the top so that the lock stays beside the first line of a wrapped note.
        noteLine->addWidget(lockIcon, 0, Qt::AlignTop);
        noteLine->addWidget(note, 1);
        texts->addWidget(title);
        texts->addWidget(purpose);
        texts->addLayout(noteLine);
        line->addLayout(texts, 1);
        column->addLayout(line);
    }
    DsPanel::Style style;
    // The rows' own layout already has margins of 16 and 12 px, so panel padding would double the
    // inset.
    style.padding = QMarginsF(0, 0, 0, 0);
    style.radius = 16;
    body_ = new DsPanel(content, style, this);
    layout()->addWidget(body_);
}

void PrivacyList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The texts are fixed in the labels when they are made, so a new language needs new rows.
    if (event->type() == QEvent::LocaleChange) rebuild();
}

}  // namespace varnel

/*
 * Builds the onboarding page where the user picks a speech model and, optionally, a local LLM, and
 * starts, cancels or deletes their downloads. The constructor lays out a fixed frame with three
 * slots, and rebuild() fills them with a tab bar, the current tab's cards and the button row from
 * the controller's state. Controller changes, language changes, tab switches and width changes
 * lead to rebuild(), while download figures take a cheaper path that swaps only the downloading
 * cards. Cards act through callbacks into the controller, whose changes then come back as another
 * rebuild. The static helpers hold the selection, matching and wording rules and touch no page
 * state.
 */
#include "screens/onboarding/EnginesModelsStep.h"

#include "core/UncaughtErrors.h"
#include "core/l10n/AppLocalizations.h"
#include "core/text/TextFormat.h"
#include "onboarding/OnboardingController.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelDownloadService.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/ResponsiveGrid.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/kit/SectionCaption.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/models/ConfirmDeleteDialog.h"
#include "screens/models/ModelCatalogCard.h"
#include "screens/onboarding/DownloadProgressState.h"
#include "screens/onboarding/DownloadProgressText.h"
#include "screens/theme/TextStyle.h"
#include "stt/SttEngineRegistry.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kNoticeMs = 4000;

// One of the two tabs: an icon, the label and, for a finished choice, a
// small green check; the selected tab has its label in the accent colour
// over a rounded accent indicator.
class EnginesTabButton : public KitControl {
public:
    // The look is fixed at construction: there are no setters, so a change of tab, readiness or
    // language shows up through the new button that rebuild() makes.
    EnginesTabButton(char32_t icon, const QString& label, bool selected, bool check, std::function<void()> onTap, QWidget* parent)
        : KitControl(parent), icon_(icon), label_(label), selected_(selected), check_(check), onTap_(std::move(onTap)) {
        setAccessibleName(label);
        setFixedHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Tint, hover fill and focus ring share this inset shape, so their edges line up.
        const QRectF shape = QRectF(rect()).adjusted(3, 3, -3, -3);
        if (selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(kit::withAlpha(kit::lightAccent(), 0.16));
            p.drawRoundedRect(shape, 10, 10);
        } else if (hoverProgress() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(kit::white(0.04 * hoverProgress()));
            p.drawRoundedRect(shape, 10, 10);
        }
        const QColor ink = selected_ ? kit::lightAccent() : kit::secondaryText();
        // The selected weight changes the text width, so the label is measured below with the same
        // style it is drawn in.
        const TextStyle style = TextStyle::of(14, selected_ ? 600 : 500, ink);
        const double textW = KitPainter::textSize(label_, style).width();
        // Icon 18, gap 8, label, then gap 6 and check 14 if there is one. With width 200, label
        // 100 and a check the total is 146, so the icon starts at 27, the label at 53 and the
        // check at 159. When the content is wider than the button it starts at 8 and runs over on
        // the right instead of hiding the icon.
        const double total = 18 + 8 + textW + (check_ ? 6 + 14 : 0);
        double x = std::max(8.0, (width() - total) / 2);
        MaterialIcons::paint(p, QRectF(x, 0, 18, height()), icon_, 18, ink);
        x += 26;
        KitPainter::drawText(p, QRectF(x, 0, textW + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, label_, style);
        x += textW + 6;
        if (check_) MaterialIcons::paint(p, QRectF(x, 0, 14, height()), MaterialIcons::checkCircle, 14, kit::success());
        paintFocusRing(p, shape, 10);
    }
    // The callback may replace the whole tab bar, this button included. That works because
    // emsReplace() defers the deletion until control is back in the event loop.
    void activate() override {
        KitControl::activate();
        if (onTap_) onTap_();
    }

private:
    char32_t icon_;
    QString label_;
    bool selected_;
    bool check_;
    std::function<void()> onTap_;
};

// A wrapping label in the style (font and palette: a style sheet per label
// would restyle on every rebuild).
QLabel* emsLabel(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(style.font());
    // Works on a copy of the label's palette, so only the text colour differs from what it
    // inherited.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
    return label;
}

// Replaces a slot's one widget; the old one goes once its events are done
// (a card or button may be running the handler that led here).
void emsReplace(QBoxLayout* slot, QWidget*& current, QWidget* next) {
    // Null on the first fill of a slot, when there is nothing to take out.
    if (current) {
        slot->removeWidget(current);
        // Leaving the layout does not hide a widget; without this the old one would stay painted
        // over the new one until its deferred deletion.
        current->hide();
        current->deleteLater();
    }
    // The pointer is taken by reference, so the caller's own field follows the swap and never
    // keeps the widget that is about to go.
    current = next;
    slot->addWidget(next);
}

// Gives no value while the total is unknown, so the card can tell that apart from 0 %. 50 of 200
// gives 0.25, and 210 of 200 is held at 1.0.
std::optional<double> emsFraction(const DownloadProgressState::Side& side) {
    if (side.total < 1) return std::nullopt;
    return std::clamp(double(side.received) / double(side.total), 0.0, 1.0);
}

}  // namespace

// Keeps the entries whose engine runs on this platform, in their given order. The platform lists
// come from platformsOf when it is set, otherwise from the engine registry.
QList<ModelCatalogEntry> EnginesModelsStep::sttEntriesForPlatform(const QList<ModelCatalogEntry>& visible,
                                                                  const PlatformsOf& platformsOf) {
    QList<ModelCatalogEntry> offered;
    for (const ModelCatalogEntry& entry : visible) {
        // Entries without an engine cannot be checked against a platform and are dropped; the
        // dereferences below rely on this.
        if (!entry.engineType) continue;
        const QList<SttTargetPlatform> platforms =
            platformsOf ? platformsOf(*entry.engineType) : SttEngineRegistry::spec(*entry.engineType).platforms;
        if (platforms.contains(SttEngineRegistry::kPlatform)) offered << entry;
    }
    return offered;
}

QList<ModelCatalogEntry> EnginesModelsStep::sttEntriesForPlatform() {
    return sttEntriesForPlatform(ModelCatalog::visibleSttEntries());
}

// Tries ever looser matches: engine and profile together, then profile alone, then engine alone,
// then the first entry. Fitting the device thus outranks the engine: with profile P and engine X,
// where the only X entry does not list P but a Y entry does, the Y entry wins. The result is empty
// only when nothing is offered.
std::optional<QString> EnginesModelsStep::recommendedSttId(const QList<ModelCatalogEntry>& offered,
                                                           std::optional<DeviceProfile> profile,
                                                           std::optional<SttEngineType> engine) {
    if (offered.isEmpty()) return std::nullopt;
    // Returns the earliest match, so the order of the offered list settles ties.
    auto first = [&offered](auto matches) -> std::optional<QString> {
        for (const ModelCatalogEntry& e : offered) {
            if (matches(e)) return e.id;
        }
        return std::nullopt;
    };
    // Dereferences the profile without a test, so it may only be used inside the branches that
    // have checked it.
    auto suits = [&profile](const ModelCatalogEntry& e) { return e.deviceProfiles.contains(*profile); };
    // Compares two optionals: with no engine given it would match entries that have none, hence
    // the check before each use.
    auto runs = [&engine](const ModelCatalogEntry& e) { return e.engineType == engine; };
    if (profile && engine) {
        if (auto id = first([&](const ModelCatalogEntry& e) { return runs(e) && suits(e); })) return id;
    }
    if (profile) {
        if (auto id = first(suits)) return id;
    }
    if (engine) {
        if (auto id = first(runs)) return id;
    }
    return offered.first().id;
}

// Prefers the local file whose path ends with the recommended name and otherwise takes the first
// one found, so a result is missing only for an empty list.
std::optional<LlmModelFile> EnginesModelsStep::pickLocalLlm(const QList<LlmModelFile>& local,
                                                            const std::optional<QString>& recommendedFileName) {
    if (local.isEmpty()) return std::nullopt;
    // Every path ends with an empty string, so an empty name would pass for a match on the first
    // file.
    if (recommendedFileName && !recommendedFileName->isEmpty()) {
        for (const LlmModelFile& m : local) {
            if (m.path.endsWith(*recommendedFileName)) return m;
        }
    }
    return local.first();
}

// Maps a file on disk back to its download entry by the end of its path: "/models/a.gguf" belongs
// to the entry with file name "a.gguf". Entries with no file name are passed over, as they would
// match any path.
std::optional<ModelFileEntry> EnginesModelsStep::downloadedLlmFile(const LlmModelFile& model,
                                                                   const QList<ModelFileEntry>& downloadable) {
    for (const ModelFileEntry& file : downloadable) {
        if (!file.fileName.isEmpty() && model.path.endsWith(file.fileName)) return file;
    }
    return std::nullopt;
}

// Both conditions are needed: a file found through another source stays out of reach of deletion
// even if its name matches one of the downloads.
bool EnginesModelsStep::isLocalLlmDeletable(const LlmModelFile& model, const QList<ModelFileEntry>& downloadable) {
    return model.source == u"app"_s && downloadedLlmFile(model, downloadable).has_value();
}

// Leaves out files already on disk under any source, so a model is not shown both as a local card
// and as a download.
QList<ModelFileEntry> EnginesModelsStep::llmDownloadsOffered(const QList<ModelFileEntry>& downloadable,
                                                             const QList<LlmModelFile>& local) {
    QList<ModelFileEntry> offered;
    for (const ModelFileEntry& file : downloadable) {
        bool present = false;
        for (const LlmModelFile& m : local) present = present || m.path.endsWith(file.fileName);
        if (!present) offered << file;
    }
    return offered;
}

// A source not listed here is shown as its raw identifier rather than hidden.
QString EnginesModelsStep::llmSourceLabel(const QString& source, const AppLocalizations& l10n) {
    if (source == u"app"_s) return l10n.pick(u"App"_s, u"Приложение"_s);
    if (source == u"ollama"_s) return u"Ollama"_s;
    if (source == u"lm-studio"_s) return u"LM Studio"_s;
    if (source == u"custom"_s) return l10n.pick(u"Custom"_s, u"Своя"_s);
    return source;
}

// The match is case-sensitive and q8 is tested first, so an id holding both marks reads as Q8. Ids
// with neither mark get the plain format name.
QString EnginesModelsStep::llmVariantLabel(const QString& fileId, const AppLocalizations& l10n) {
    if (fileId.contains(u"q8"_s)) return l10n.pick(u"Q8 — higher quality"_s, u"Q8 — выше качество"_s);
    if (fileId.contains(u"q4"_s)) return l10n.pick(u"Q4 — more compact"_s, u"Q4 — компактнее"_s);
    return u"GGUF"_s;
}

// Creates only the parts that live as long as the page; the slots stay empty until the rebuild()
// at the end. Without a controller the page still shows its tabs and buttons, but no cards and no
// action on Next.
EnginesModelsStep::EnginesModelsStep(OnboardingController* controller, UiClock& clock, std::function<void()> onNext,
                                     std::function<void()> onBack, std::function<QList<ModelCatalogEntry>()> offered,
                                     QWidget* parent)
    : QWidget(parent), controller_(controller), clock_(clock), onNext_(std::move(onNext)), onBack_(std::move(onBack)),
      offered_(std::move(offered)), progress_(std::make_unique<DownloadProgressState>(clock)),
      lifetime_(new ControlLifetime(this)) {
    setObjectName(u"onboarding-engines-models"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 32, 48, 24);
    column->setSpacing(0);
    // Title and subtitle start empty because rebuild() sets their text on each pass, which also
    // covers a change of language.
    title_ = emsLabel(QString(), TextStyle::of(26, 700, Qt::white), this);
    title_->setObjectName(u"engines-title"_s);
    column->addWidget(title_);
    column->addSpacing(8);
    subtitle_ = emsLabel(QString(), TextStyle::of(15, 400, kit::secondaryText()), this);
    column->addWidget(subtitle_);
    column->addSpacing(20);
    tabBarSlot_ = new QHBoxLayout;
    tabBarSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(tabBarSlot_);
    column->addSpacing(16);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(u"engines-tab-scroll"_s);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent over the page without a style sheet, which would restyle
    // every card of every rebuild.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    // This widget stays in the scroll area for the page's whole life; rebuild() swaps only the
    // body inside it.
    content_ = new QWidget(scroll_);
    content_->setObjectName(u"engines-tab-content"_s);
    auto* contentColumn = new QVBoxLayout(content_);
    contentColumn->setContentsMargins(0, 0, 0, 8);
    scroll_->setWidget(content_);
    content_->setAutoFillBackground(false);  // setWidget turned it on
    column->addWidget(scroll_, 1);
    column->addSpacing(16);
    buttonsSlot_ = new QVBoxLayout;
    buttonsSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(buttonsSlot_);

    if (controller_) {
        lifetime_->listen(controller_, &OnboardingController::changed, [this] { rebuild(); });
        if (const auto& downloads = controller_->downloadService()) {
            subscription_ = downloads->statusStream().listen(
                lifetime_->guard([this](const ModelDownloadStatusMap& map) { onDownloadProgress(map); }), {}, this);
            // The signal comes from the QObject destructor, when the page's own members are
            // already gone, so the subscription id is captured by value and the page is not
            // touched. The weak pointer keeps the page from prolonging the service's life and
            // makes this a no-op if the service went first.
            connect(this, &QObject::destroyed, [service = std::weak_ptr<ModelDownloadService>(downloads), id = subscription_] {
                if (auto s = service.lock()) s->statusStream().cancel(id);
            });
        }
    }
    // The layout has not yet given the page its real size, so the column count chosen here may be
    // provisional; resizeEvent() corrects it.
    rebuild();
}

// Defined here, where DownloadProgressState is a complete type, as the unique_ptr needs for
// deleting it.
EnginesModelsStep::~EnginesModelsStep() = default;

// A supplied source of entries replaces the catalogue filtered for this platform. It is asked
// again on each call, so its answer may change between rebuilds.
QList<ModelCatalogEntry> EnginesModelsStep::offeredEntries() const {
    return offered_ ? offered_() : sttEntriesForPlatform();
}

// Does two things: catches up on progress that arrived while the page was hidden, and on the first
// show starts the model searches and the automatic speech choice.
void EnginesModelsStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) {
        stale_ = false;
        rebuild();
    }
    // The pending flag is never cleared, so later shows get past the catch-up above and stop here.
    // A page left before the timer fires does not try again.
    if (autoSelectDone_ || autoSelectPending_ || !controller_) return;
    // The frame builds every page up front; what creating the page starts
    // runs when the user first reaches it.
    autoSelectPending_ = true;
    UncaughtErrors::detach(controller_->discoverLlmModels());
    UncaughtErrors::detach(controller_->recommendStt());
    UncaughtErrors::detach(controller_->refreshModelStates());
    // A choice made earlier stands, so no automatic one is scheduled.
    if (controller_->selectedSttModelId()) {
        autoSelectDone_ = true;
        return;
    }
    // After the page's first frame.
    QTimer::singleShot(0, this, [this] { selectAutomatically(); });
}

// Runs one event loop turn after the first show, so the conditions are tested again: the user may
// have left the page or picked a model meanwhile. The recommendation is read as it is at this
// moment; if there is none yet, the device profile or the list order decides.
void EnginesModelsStep::selectAutomatically() {
    autoSelectDone_ = true;
    if (!isVisible() || !controller_ || controller_->selectedSttModelId()) return;
    const QList<ModelCatalogEntry> offered = offeredEntries();
    const auto& recommendation = controller_->sttRecommendation();
    const std::optional<QString> id =
        recommendedSttId(offered, controller_->deviceProfile(),
                         recommendation ? std::optional<SttEngineType>(recommendation->engine) : std::nullopt);
    if (!id) return;
    // recommendedSttId() gives only an id while the controller wants the whole entry, so it is
    // looked up again in the same list.
    for (const ModelCatalogEntry& entry : offered) {
        if (entry.id == *id) {
            controller_->selectSttModel(entry);
            return;
        }
    }
}

void EnginesModelsStep::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // columns_ holds the count used by the last rebuild, so resizing within one range costs
    // nothing and only crossing the threshold rebuilds the page.
    if ((tabWidth() >= kTwoColumnsFrom ? 2 : 1) != columns_) rebuild();
}

void EnginesModelsStep::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Texts are chosen while building, so a new language needs a full rebuild rather than a
    // repaint.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) rebuild();
}

int EnginesModelsStep::tabWidth() const { return scroll_->width(); }

// Called from a tab button's own handler. The scroll position is reset because the two tabs share
// one scroll area and the new one should start at its top.
void EnginesModelsStep::setCurrentTab(Tab tab) {
    if (tab_ == tab) return;
    tab_ = tab;
    scroll_->verticalScrollBar()->setValue(0);
    rebuild();
}

QList<ModelCatalogCard*> EnginesModelsStep::cards() const { return cards_; }

QStringList EnginesModelsStep::tabTexts() const { return tabTexts_; }

// rebuild() clears the pointer before the old body is queued for deletion, so it is set only while
// the search card is part of the current tab.
bool EnginesModelsStep::showsSearchCard() const { return searchCard_ != nullptr; }

// Takes in new download figures. The progress state is updated first, even for a hidden page, so
// the rebuild on the next show works from current numbers.
void EnginesModelsStep::onDownloadProgress(const ModelDownloadStatusMap& statuses) {
    progress_->onDownloadProgress(statuses);
    // A page out of view (downloads go on after it is left) catches up when
    // it is shown again.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    // A map changes only the download figures: the downloading cards are
    // the only parts that differ from a whole rebuild.
    ++rebuilds_;
    const AppLocalizations& l10n = AppLocalizations::forLocale(KitPainter::isRussian(this) ? u"ru"_s : u"en"_s);
    for (qsizetype i = 0; i < cards_.size(); ++i) {
        ModelCatalogCard* old = cards_[i];
        if (!old->inputs().downloading) continue;
        // The object name set by the build methods tells the two kinds apart: speech cards start
        // with "stt-card-", LLM downloads with "llm-download-".
        const bool speech = old->objectName().startsWith(u"stt-card-"_s);
        const DownloadProgressState::Side& side = speech ? progress_->speech() : progress_->language();
        // Starting from the old inputs carries over the callbacks and all else the card shows;
        // only the two progress fields below are new.
        ModelCatalogCard::Inputs in = old->inputs();
        in.progressText = downloadProgressLabel(side.received, side.total, side.speed, l10n);
        in.progressFraction = emsFraction(side);
        // Updates that leave the card looking the same are dropped, which saves replacing the
        // widget for nothing.
        if (ModelCatalogCard::sameLook(old->inputs(), in)) continue;
        QWidget* holder = old->parentWidget();
        auto* fresh = new ModelCatalogCard(std::move(in), holder);
        fresh->setObjectName(old->objectName());
        // The holder depends on the column count: grid() makes a ResponsiveGrid for two columns
        // and a plain widget with a box layout for one.
        if (auto* grid = qobject_cast<ResponsiveGrid*>(holder)) {
            grid->replaceChild(old, fresh);
        } else if (holder && holder->layout()) {
            // replaceWidget() hands back the layout item of the old card, which the caller owns.
            // Deleting it frees the item only; the card itself goes through deleteLater() below.
            delete holder->layout()->replaceWidget(old, fresh);
        }
        // Read before hiding, because hiding a focused widget takes the focus away from it.
        const bool focused = old->hasFocus();
        old->hide();
        old->deleteLater();
        fresh->show();
        if (focused) fresh->setFocus(Qt::OtherFocusReason);
        // The list must follow the swap: the next progress update and the next rebuild both read
        // cards through it, and the old one is about to be deleted.
        cards_[i] = fresh;
    }
}

// Takes the size in bytes and formats it in the language of the message. The active model gets a
// second paragraph, since deleting it leaves the user without a chosen model.
QString EnginesModelsStep::sttDeleteMessage(const QString& shortName, qint64 sizeBytes, bool active, bool russian) {
    const QString size = ModelCatalogCard::sizeText(sizeBytes, russian);
    QString message = russian ? u"Удалить «"_s + shortName + u"»? Освободится "_s + size + u"."_s
                              : u"Delete \""_s + shortName + u"\"? This will free up "_s + size + u"."_s;
    if (active) {
        message += russian ? u"\n\nЭто активная модель — после удаления выберите другую."_s
                           : u"\n\nThis is the active model — pick another one after deleting it."_s;
    }
    return message;
}

// Unlike the speech message, this one gets its size as finished text from the model.
QString EnginesModelsStep::llmDeleteMessage(const QString& name, const QString& sizeText, bool russian) {
    return russian ? u"Удалить «"_s + name + u"» ("_s + sizeText + u")? Файл будет удалён с диска."_s
                   : u"Delete \""_s + name + u"\" ("_s + sizeText + u")? The file will be removed from disk."_s;
}

// Puts finished cards into a holder that suits columns_, so rebuild() must have set that before
// the tabs are built. The holder becomes the cards' parent, and onDownloadProgress() finds it that
// way.
QWidget* EnginesModelsStep::grid(const QList<QWidget*>& cards, QWidget* parent) const {
    if (columns_ > 1) return new ResponsiveGrid(columns_, cards, parent);
    // One column: every card as wide as the tab.
    auto* column = new QWidget(parent);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    for (QWidget* card : cards) stack->addWidget(card);
    return column;
}

// Replaces the tab bar, the body and the button row. The order matters: the old cards are noted
// first, the new body takes over those that still fit, and only then is the old body dropped.
// Focus comes last, once all the new controls exist.
void EnginesModelsStep::rebuild() {
    ++rebuilds_;
    const bool ru = KitPainter::isRussian(this);
    const AppLocalizations& l10n = AppLocalizations::forLocale(ru ? u"ru"_s : u"en"_s);
    // Keyboard focus inside the page comes back to the control of the same
    // name after the rebuild.
    QString focused;
    // Only the name is kept, because the control itself may be deleted by this pass.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) focused = f->objectName();

    title_->setText(l10n.pick(u"Engines and models"_s, u"Движки и модели"_s));
    subtitle_->setText(l10n.pick(
        u"The recognition engine was picked for your hardware — you can change it. LLM post-processing is optional."_s,
        u"Движок распознавания подобран по вашему железу — можно изменить. LLM-постобработка опциональна."_s));

    // Tab bar.
    const bool sttReady = controller_ && controller_->isSttModelReady();
    auto* bar = new QWidget(this);
    bar->setObjectName(u"engines-tab-bar"_s);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(4);
    auto* speechTab = new EnginesTabButton(MaterialIcons::recordVoiceOver, l10n.pick(u"Recognition (STT)"_s, u"Распознавание (STT)"_s),
                                           tab_ == Tab::speech, sttReady, [this] { setCurrentTab(Tab::speech); }, bar);
    speechTab->setObjectName(u"engines-tab-speech"_s);
    // The check is fixed to false here: post-processing is optional and has no part in whether
    // Next is available.
    auto* llmTab = new EnginesTabButton(MaterialIcons::psychology, l10n.pick(u"Post-processing (LLM)"_s, u"Постобработка (LLM)"_s),
                                        tab_ == Tab::postProcessing, false, [this] { setCurrentTab(Tab::postProcessing); }, bar);
    llmTab->setObjectName(u"engines-tab-llm"_s);
    barRow->addWidget(speechTab, 1);
    barRow->addWidget(llmTab, 1);
    emsReplace(tabBarSlot_, tabBar_, bar);
    // A child created under a parent that is already visible stays hidden until it is shown.
    bar->show();

    // The current tab.
    columns_ = tabWidth() >= kTwoColumnsFrom ? 2 : 1;
    previous_.clear();
    // The old cards become candidates for reuse, which card() looks up by name and look.
    for (ModelCatalogCard* c : std::as_const(cards_)) previous_ << c;
    cards_.clear();
    tabTexts_.clear();
    searchCard_ = nullptr;
    auto* body = new QWidget(content_);
    body->setObjectName(u"engines-tab-body"_s);
    auto* items = new QVBoxLayout(body);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(12);
    if (controller_) {
        if (tab_ == Tab::speech) {
            buildSpeechTab(items, body, l10n);
        } else {
            buildLanguageTab(items, body, l10n);
        }
    }
    // Takes up the spare height, so a short tab stays at the top.
    items->addStretch(1);
    auto* contentColumn = static_cast<QVBoxLayout*>(content_->layout());
    // The content column holds just the body, so item 0 is the one from the last pass, or nothing
    // on the first.
    QWidget* old = contentColumn->count() > 0 ? contentColumn->itemAt(0)->widget() : nullptr;
    // Reused cards have already moved to the new body, so dropping the old one deletes only the
    // cards that were not taken over.
    emsReplace(contentColumn, old, body);
    body->show();
    previous_.clear();

    // Button row.
    nextEnabled_ = controller_ && !controller_->isSttDownloading() && controller_->isSttModelReady();
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    auto* back = new SecondaryPillButton(l10n.pick(u"Back"_s, u"Назад"_s), [this] {
        if (onBack_) onBack_();
    }, MaterialIcons::arrowBack, buttons);
    back->setObjectName(u"engines-back"_s);
    row->addWidget(back);
    row->addStretch(1);
    // Stays empty while the speech model is not ready, which leaves the button with no action to
    // run.
    std::function<void()> next;
    if (nextEnabled_) {
        next = [this] {
            if (onNext_) onNext_();
        };
    }
    next_ = new PrimaryPillButton(l10n.pick(u"Next"_s, u"Далее"_s), next, MaterialIcons::arrowForward, false, buttons);
    next_->setObjectName(u"engines-next"_s);
    row->addWidget(next_);
    emsReplace(buttonsSlot_, buttons_, buttons);
    buttons->show();
    // The frame gives the page's first control the keyboard: Next.
    setFocusProxy(next_);

    if (!focused.isEmpty()) {
        // The search by name also finds old controls still waiting for deletion. They are hidden
        // themselves or sit in a hidden container, so isHidden() and isVisibleTo() rule them out;
        // the latter also works while the page itself is not on screen.
        for (QWidget* again : findChildren<QWidget*>(focused)) {
            if (!again->isHidden() && again->isVisibleTo(this) && (again->focusPolicy() & Qt::TabFocus)) {
                again->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

// Returns a card from the last pass if name and look are unchanged, otherwise a new one. A reused
// card keeps its old inputs and the new ones are discarded, callbacks included. The handlers must
// therefore not depend on a single rebuild: they capture the controller, the page or copies of
// entries. The names have to be unique within a tab.
ModelCatalogCard* EnginesModelsStep::card(const QString& name, ModelCatalogCard::Inputs inputs, QWidget* parent) {
    ModelCatalogCard* card = nullptr;
    for (const QPointer<ModelCatalogCard>& old : std::as_const(previous_)) {
        if (old && old->objectName() == name && ModelCatalogCard::sameLook(old->inputs(), inputs)) {
            card = old.data();
            // Takes the card out of the old body, which is about to be deleted. Changing the
            // parent hides a widget, hence the show() that follows.
            card->setParent(parent);
            card->show();
            break;
        }
    }
    if (!card) {
        card = new ModelCatalogCard(std::move(inputs), parent);
        card->setObjectName(name);
    }
    cards_ << card;
    return card;
}

// Sorts the offered models into downloaded and available cards, each group in list order. It uses
// the controller unchecked, as rebuild() calls it only when there is one.
void EnginesModelsStep::buildSpeechTab(QVBoxLayout* items, QWidget* content, const AppLocalizations& l10n) {
    const TextStyle note = TextStyle::of(13, 400, kit::secondaryText());
    const QString intro = l10n.pick(
        u"Choose a speech recognition model. Tapping a card selects the model (and downloads it if not present yet)."_s,
        u"Выберите модель распознавания речи. Нажатие на карточку выбирает модель (и скачивает, если её ещё нет)."_s);
    // The visible notes and captions are also collected here, which is what tabTexts() returns.
    tabTexts_ << intro;
    items->addWidget(emsLabel(intro, note, content));
    const QList<ModelCatalogEntry> offered = offeredEntries();
    if (offered.isEmpty()) {
        const QString none = l10n.pick(u"No models available"_s, u"Нет доступных моделей"_s);
        tabTexts_ << none;
        items->addWidget(emsLabel(none, note, content));
        return;
    }
    const auto& recommendation = controller_->sttRecommendation();
    // Same inputs and same rule as in selectAutomatically(), so the card marked as recommended is
    // the one the automatic choice would pick in the same state.
    const std::optional<QString> recommended =
        recommendedSttId(offered, controller_->deviceProfile(),
                         recommendation ? std::optional<SttEngineType>(recommendation->engine) : std::nullopt);
    const bool running = controller_->isSttDownloading();
    const std::optional<QString>& selected = controller_->selectedSttModelId();
    const QString language = l10n.pick(u"en"_s, u"ru"_s);
    const QMap<QString, ModelFileState>& states = controller_->modelStates();

    QList<QWidget*> downloaded;
    QList<QWidget*> available;
    for (const ModelCatalogEntry& entry : offered) {
        const bool isDownloaded = controller_->isSttEntryDownloaded(entry);
        const bool active = selected && *selected == entry.id;
        // The count includes the entry itself, so more than 1 means that another offered model
        // uses the same engine. The description is told so.
        int sameEngine = 0;
        for (const ModelCatalogEntry& other : offered) {
            if (other.engineType == entry.engineType) ++sameEngine;
        }
        // A missing file without a download address cannot be fetched.
        bool reachable = true;
        // One file that is neither valid nor has an address is enough to rule out the download; a
        // file absent from the state map counts as missing. A valid file needs no address.
        for (const ModelFileEntry& file : controller_->sttModelFiles(entry)) {
            if (states.value(file.id, ModelFileState::missing) != ModelFileState::valid && file.url.isEmpty()) reachable = false;
        }
        ModelCatalogCard::Inputs in;
        in.name = entry.displayName(language);
        in.description = entry.displayDescription(language, sameEngine > 1);
        in.wer = entry.wer;
        in.speed = entry.speed;
        in.languages = entry.languages;
        in.recommended = recommended && *recommended == entry.id;
        in.heavy = entry.isTooHeavyFor(controller_->deviceProfile());
        in.active = active;
        in.downloaded = isDownloaded;
        // The size is filled in only where a tap would start a download.
        if (!isDownloaded && reachable) in.sizeBytes = controller_->sttDownloadSize(entry);
        // A file without an address: the card says so, and a tap tells why.
        if (!isDownloaded && !reachable) in.unavailableReason = l10n.pick(u"Not available in this build"_s, u"Недоступна в этой сборке"_s);
        // The controller reports that a speech download runs but not for which model.
        // downloadStt() selects the entry before it starts, so the selected card is the one
        // downloading.
        in.downloading = active && running;
        if (in.downloading) {
            const DownloadProgressState::Side& side = progress_->speech();
            in.progressText = downloadProgressLabel(side.received, side.total, side.speed, l10n);
            in.progressFraction = emsFraction(side);
        }
        OnboardingController* c = controller_;
        // While a speech download runs no card gets a tap handler, so the selection cannot move
        // away from the model being fetched.
        if (!running) {
            if (isDownloaded) {
                // The entry is captured by copy because the list it comes from ends with this
                // method.
                in.onTap = [c, entry] { c->selectSttModel(entry); };
            } else if (reachable) {
                in.onTap = [this, entry] { downloadStt(entry); };
            } else {
                // The card stays tappable to explain itself: the tap shows a notice instead of
                // starting anything.
                in.onTap = [this] {
                    showNotice(KitPainter::text(this, u"This build has no download address for this model"_s,
                                                u"В этой сборке нет адреса загрузки этой модели"_s));
                };
            }
        }
        in.onCancel = [c] { c->cancelSttDownload(); };
        // Deleting is held back during a download, just like selecting.
        if (isDownloaded && !running && controller_->isSttModelDeletable(entry)) in.onDelete = [this, entry] { deleteStt(entry); };
        // The explicit this is needed because the new variable hides the method of the same name
        // in its own initialiser.
        ModelCatalogCard* card = this->card(u"stt-card-"_s + entry.id, std::move(in), content);
        (isDownloaded ? downloaded : available) << card;
    }
    if (!downloaded.isEmpty()) {
        const QString caption = l10n.pick(u"Downloaded models"_s, u"Загруженные модели"_s);
        tabTexts_ << caption;
        items->addWidget(new SectionCaption(caption, content));
        items->addWidget(grid(downloaded, content));
    }
    if (!available.isEmpty()) {
        // The extra gap separates two groups, so it is left out when this group is the only one.
        if (!downloaded.isEmpty()) items->addSpacing(16);
        const QString caption = l10n.pick(u"Available to download"_s, u"Доступны для загрузки"_s);
        tabTexts_ << caption;
        items->addWidget(new SectionCaption(caption, content));
        items->addWidget(grid(available, content));
    }
}

// Has three faces: a search card while the local models are unknown, then local files and
// downloads as two groups of cards. Like the speech tab, it needs a controller.
void EnginesModelsStep::buildLanguageTab(QVBoxLayout* items, QWidget* content, const AppLocalizations& l10n) {
    const QString intro = l10n.pick(
        u"LLM post-processing improves text after recognition. Optional — you can skip it and download later from Settings."_s,
        u"LLM-постобработка улучшает текст после распознавания. Необязательна — можно пропустить и докачать позже из Настроек."_s);
    tabTexts_ << intro;
    items->addWidget(emsLabel(intro, TextStyle::of(13, 400, kit::secondaryText()), content));
    const std::optional<QList<LlmModelFile>>& known = controller_->localLlmModels();
    // No value means the search has not delivered yet, which differs from an empty list, where
    // nothing was found and the downloads are still shown.
    if (!known) {
        auto* card = new QFrame(content);
        card->setObjectName(u"local-model-search-card"_s);
        // The selector names this one object, so the border and background do not spread to the
        // label inside it, which is a QFrame as well.
        card->setStyleSheet(u"QFrame#local-model-search-card { background: rgba(255,255,255,0.04); border: 1px solid "
                            u"rgba(255,255,255,0.08); border-radius: 14px; }"_s);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(20, 18, 20, 18);
        row->setSpacing(12);
        auto* ring = new ProgressRing(20, card);
        ring->setClock(clock_);
        ring->setColor(kit::lightAccent());
        row->addWidget(ring);
        const QString searching = l10n.pick(u"Searching for local models..."_s, u"Поиск локальных моделей..."_s);
        tabTexts_ << searching;
        auto* text = emsLabel(searching, TextStyle::of(14, 500, Qt::white), card);
        row->addWidget(text, 1);
        searchCard_ = card;
        items->addWidget(card);
        return;
    }
    const QList<LlmModelFile>& local = *known;
    const std::optional<QString>& selected = controller_->selectedLlmPath();
    // The automatic choice is put off to the event loop, as making it here would change the
    // controller's state in the middle of a rebuild. The flag keeps a run of rebuilds from
    // queueing several choices.
    if (!selected && !local.isEmpty() && !llmPickScheduled_) {
        llmPickScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the checks, so a choice skipped because the page was hidden can be
            // scheduled again by a later rebuild. The state is read afresh, since it may have
            // changed since the timer was set.
            llmPickScheduled_ = false;
            if (!isVisible() || controller_->selectedLlmPath() || !controller_->localLlmModels()) return;
            if (auto pick = pickLocalLlm(*controller_->localLlmModels(), controller_->recommendedLlmFileName())) {
                controller_->selectLlmModel(pick->path);
            }
        });
    }
    const QList<ModelFileEntry> downloadable = controller_->downloadableLlmModels();
    const QList<ModelFileEntry> offered = llmDownloadsOffered(downloadable, local);
    const std::optional<QString> recommendedFile = controller_->recommendedLlmFileName();
    const bool running = controller_->isLlmDownloading();
    OnboardingController* c = controller_;

    QList<QWidget*> localCards;
    for (const LlmModelFile& model : local) {
        ModelCatalogCard::Inputs in;
        in.name = model.name;
        in.description = llmSourceLabel(model.source, l10n) + u" · "_s + model.sizeText();
        // Local models are compared by the end of their path, while the downloads below carry a
        // bare file name and are compared for equality.
        in.recommended = recommendedFile && model.path.endsWith(*recommendedFile);
        in.active = selected && *selected == model.path;
        in.downloaded = true;
        // As on the speech tab, a running download leaves the cards without tap and delete
        // handlers.
        if (!running) in.onTap = [c, path = model.path] { c->selectLlmModel(path); };
        if (!running && isLocalLlmDeletable(model, downloadable)) in.onDelete = [this, model] { deleteLlm(model); };
        ModelCatalogCard* card = this->card(u"llm-card-"_s + model.path, std::move(in), content);
        localCards << card;
    }
    QList<QWidget*> downloadCards;
    for (const ModelFileEntry& file : offered) {
        ModelCatalogCard::Inputs in;
        in.name = file.name;
        in.description = llmVariantLabel(file.id, l10n);
        in.sizeBytes = file.sizeBytes;
        in.recommended = recommendedFile && file.fileName == *recommendedFile;
        // The file being fetched is known from the id that downloadLlm() stores in the progress
        // state, not from the controller. An unset id equals no file, so no card shows as
        // downloading.
        in.downloading = progress_->languageFileId() == file.id;
        if (in.downloading) {
            const DownloadProgressState::Side& side = progress_->language();
            in.progressText = downloadProgressLabel(side.received, side.total, side.speed, l10n);
            in.progressFraction = emsFraction(side);
        }
        if (!running) in.onTap = [this, file] { downloadLlm(file); };
        in.onCancel = [c] { c->cancelLlmDownload(); };
        ModelCatalogCard* card = this->card(u"llm-download-"_s + file.id, std::move(in), content);
        downloadCards << card;
    }
    if (!localCards.isEmpty()) {
        const QString caption = l10n.pick(u"Downloaded models"_s, u"Загруженные модели"_s);
        tabTexts_ << caption;
        items->addWidget(new SectionCaption(caption, content));
        items->addWidget(grid(localCards, content));
    }
    if (!downloadCards.isEmpty()) {
        if (!localCards.isEmpty()) items->addSpacing(16);
        const QString caption = l10n.pick(u"Available to download"_s, u"Доступны для загрузки"_s);
        tabTexts_ << caption;
        items->addWidget(new SectionCaption(caption, content));
        items->addWidget(grid(downloadCards, content));
    }
    // Tops the layout's spacing up to 12; with the 12 that rebuild() sets this adds 0.
    items->addSpacing(12 - items->spacing());
    const QString skip = l10n.pick(
        u"LLM post-processing can be skipped — \"Next\" is available without it; you can download it later from Settings."_s,
        u"LLM-постобработку можно пропустить — «Далее» доступна и без неё; докачать можно позже из Настроек."_s);
    tabTexts_ << skip;
    items->addWidget(emsLabel(skip, TextStyle::of(13, 400, kit::white(0.30)), content));
}

// Selects first, because downloadSttModel() takes no entry and so goes by the selection. Old
// figures are cleared before the start, so that the card does not open with those of an earlier
// download.
void EnginesModelsStep::downloadStt(const ModelCatalogEntry& entry) {
    if (controller_->isSttDownloading()) return;
    controller_->selectSttModel(entry);
    progress_->resetSpeech();
    lifetime_->whenDone(controller_->downloadSttModel(), [this](DownloadOutcome outcome) {
        // The download may end long after the user has moved on; the notice is then left out.
        if (!isVisible()) return;
        if (auto text = downloadOutcomeText(outcome, DownloadedModelKind::speech, AppLocalizations::forLocale(
                                                KitPainter::isRussian(this) ? u"ru"_s : u"en"_s))) {
            showNotice(*text);
        }
    });
}

void EnginesModelsStep::downloadLlm(const ModelFileEntry& file) {
    if (controller_->isLlmDownloading()) return;
    // Stored before the rebuild, because buildLanguageTab() reads it to decide which card shows
    // progress.
    progress_->setLanguageFileId(file.id);
    rebuild();
    progress_->resetLanguage();
    lifetime_->whenDone(controller_->downloadLlmModel(file), [this](DownloadOutcome outcome) {
        // The card must not stay in its downloading face on a page the
        // user comes back to; only the notice needs the page in view.
        progress_->setLanguageFileId(std::nullopt);
        rebuild();
        if (!isVisible()) return;
        if (auto text = downloadOutcomeText(outcome, DownloadedModelKind::language, AppLocalizations::forLocale(
                                                KitPainter::isRussian(this) ? u"ru"_s : u"en"_s))) {
            showNotice(*text);
        }
    });
}

// Asks first, then deletes, in two waits. The entry is captured by copy, as the reference may
// belong to a card that a rebuild replaces while the dialog is open.
void EnginesModelsStep::deleteStt(const ModelCatalogEntry& entry) {
    const bool ru = KitPainter::isRussian(this);
    // Used only for the wording of the question. An unset selection compares unequal to any id.
    const bool active = controller_->selectedSttModelId() == entry.id;
    const QString message = sttDeleteMessage(entry.displayName(ru ? u"ru"_s : u"en"_s), controller_->sttDownloadSize(entry), active, ru);
    lifetime_->whenDone(confirmDeleteDialog(this, KitPainter::text(this, u"Delete model?"_s, u"Удалить модель?"_s), message),
                        [this, entry](bool confirmed) {
                            // Leaving the page while the question is open counts as a refusal.
                            if (!confirmed || !isVisible()) return;
                            lifetime_->whenDone(controller_->deleteSttModel(entry), [this] {
                                if (isVisible()) showNotice(KitPainter::text(this, u"Model deleted"_s, u"Модель удалена"_s));
                            });
                        });
}

void EnginesModelsStep::deleteLlm(const LlmModelFile& model) {
    // The controller deletes by download entry, so the local model is mapped back to one. Without
    // a match there is nothing it could be asked to delete, and the call ends before any dialog.
    const std::optional<ModelFileEntry> file = downloadedLlmFile(model, controller_->downloadableLlmModels());
    if (!file) return;
    const QString message = llmDeleteMessage(model.name, model.sizeText(), KitPainter::isRussian(this));
    lifetime_->whenDone(confirmDeleteDialog(this, KitPainter::text(this, u"Delete model?"_s, u"Удалить модель?"_s), message),
                        [this, file = *file](bool confirmed) {
                            if (!confirmed || !isVisible()) return;
                            lifetime_->whenDone(controller_->deleteLlmModel(file), [this] {
                                if (isVisible()) showNotice(KitPainter::text(this, u"Model deleted"_s, u"Модель удалена"_s));
                            });
                        });
}

void EnginesModelsStep::showNotice(const QString& text) {
    // Without a host around the page the notice is dropped silently, so nothing essential should
    // be told this way alone.
    if (SnackBarHost* host = SnackBarHost::of(this)) host->showMessage(text, kNoticeMs);
}

}  // namespace varnel

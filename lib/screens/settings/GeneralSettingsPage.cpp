/*
 * Lays out the settings sections in one scrolling column and connects their widgets to the shared
 * screen state. Construction goes in two passes: the first creates a header and a body for each
 * section, with the security and audio bodies built on the spot, and the second puts widgets into
 * some of the bodies left empty. The bodies are kept by section id, which is how the second pass
 * finds them. Afterwards refresh() carries the state's device and encryption into the widgets, and
 * a locale change rewrites the page's own texts.
 */
#include "screens/settings/GeneralSettingsPage.h"

#include "core/AppPaths.h"
#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "platform/AppPathsPort.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/settings/AutoSubmitSection.h"
#include "screens/settings/FeedbackSection.h"
#include "screens/settings/InputDevicePicker.h"
#include "screens/settings/MicSensitivitySection.h"
#include "screens/settings/PrivacyList.h"
#include "screens/settings/SaveMemoryToggle.h"
#include "screens/settings/SettingsGroupLabel.h"
#include "screens/settings/SettingsOptionRow.h"
#include "screens/settings/SettingsScreenState.h"
#include "screens/settings/SettingsSectionHeader.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/screens/MasterPasswordSection.h"

#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace varnel {

// The state and the anchors are kept as references, so both must outlive the page.
GeneralSettingsPage::GeneralSettingsPage(SettingsScreenState& state, Anchors& anchors, QWidget* parent)
    : QScrollArea(parent), state_(state), anchors_(anchors) {
    setObjectName(QStringLiteral("general-settings-page"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("general-settings-content"));
    content->setStyleSheet(QStringLiteral("#general-settings-content { background: transparent; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 8, 24, 0);
    column->setSpacing(0);
    const bool russian = KitPainter::isRussian(this);
    // The order of the enum's values is the order of the sections on the page.
    for (SettingsSectionId section : enumValues<SettingsSectionId>()) {
        auto* header = new SettingsSectionHeader(section, SettingsSectionHeader::titleOf(section, russian), content);
        // Looked up with find(), which adds nothing: a section the caller left out of the map gets
        // a header but no anchor.
        const auto anchor = anchors_.find(section);
        if (anchor != anchors_.end()) anchor->second = header;
        column->addWidget(header);
        column->addSpacing(12);
        // The other sections start as empty widgets, which still take their place and spacing in
        // the column.
        QWidget* body = section == SettingsSectionId::security ? buildSecurity(content)
                        : section == SettingsSectionId::audio  ? buildAudio(content)
                                                               : new QWidget(content);
        body->setObjectName(QStringLiteral("settings-body-") + enumName(section));
        bodies_[section] = body;
        column->addWidget(body);
        column->addSpacing(24);
    }
    // Added to the 24 px after the last section, so 64 px follow its content.
    column->addSpacing(40);
    column->addStretch(1);
    setWidget(content);
    // Keeps the viewport from painting a palette background over what lies behind the page.
    viewport()->setAutoFillBackground(false);
    // Has to follow the loop: it reads bodies_ with at(), which throws for a section that has no
    // body yet.
    addMemoryOutputAndPrivacy();
    // The encryption row was built with empty texts and no icon; this first refresh fills them in.
    refresh();
}

void GeneralSettingsPage::addMemoryOutputAndPrivacy() {
    const auto& services = state_.services();
    DsPanel::Style style;
    style.padding = QMarginsF(4, 4, 4, 4);
    style.radius = 16;
    // Gives a body its column on first use and adds to it afterwards, so a second child would go
    // below the first. The cast relies on these bodies having either no layout or a QVBoxLayout.
    const auto fill = [this](SettingsSectionId section, QWidget* child) {
        QWidget* body = bodies_.at(section);
        auto* column = body->layout() ? static_cast<QVBoxLayout*>(body->layout()) : new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(child);
    };
    // Without the LLM service the section stays empty and saveMemoryToggle() returns null.
    if (services.llm) {
        saveMemory_ = new SaveMemoryToggle(services.llm, bodies_.at(SettingsSectionId::llmMemory));
        fill(SettingsSectionId::llmMemory, saveMemory_);
    }
    autoSubmit_ = new AutoSubmitSection(services.settings);
    fill(SettingsSectionId::hotkeys, new DsPanel(autoSubmit_, style, bodies_.at(SettingsSectionId::hotkeys)));
    autoSubmit_->refresh();  // in the page's language, now that it is placed
    // The paths service takes precedence when there is one; otherwise the data and home
    // directories come from the application's and Qt's defaults.
    const QString dataDir = services.paths ? services.paths->appDataDir() : AppPaths::dataDir();
    const QString home = services.paths ? services.paths->home() : QDir::homePath();
    privacy_ = new PrivacyList(dataDir, home, bodies_.at(SettingsSectionId::permissions));
    fill(SettingsSectionId::permissions, privacy_);
    feedback_ = new FeedbackSection(bodies_.at(SettingsSectionId::feedback));
    fill(SettingsSectionId::feedback, feedback_);
}

// Null for a section without a body, where at() would throw.
QWidget* GeneralSettingsPage::sectionBody(SettingsSectionId section) const {
    const auto it = bodies_.find(section);
    return it == bodies_.end() ? nullptr : it->second;
}

QWidget* GeneralSettingsPage::buildSecurity(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Made without a parent, since the row takes it as its trailing widget; the page keeps the
    // pointer to swap the pixmap in retranslate().
    encryptionIcon_ = new QLabel;
    encryptionIcon_->setObjectName(QStringLiteral("encryption-lock"));
    encryptionIcon_->setStyleSheet(QStringLiteral("background: transparent;"));
    encryptionRow_ = new SettingsOptionRow(QString(), QString(), encryptionIcon_);
    encryptionRow_->setObjectName(QStringLiteral("encryption-row"));
    DsPanel::Style style;
    style.padding = QMarginsF(4, 4, 4, 4);
    style.radius = 16;
    column->addWidget(new DsPanel(encryptionRow_, style, body));
    // The card needs both services registered at construction; otherwise masterPasswordSection()
    // stays null for the life of the page.
    if (ServiceLocator::isRegistered<MasterPasswordService>() && ServiceLocator::isRegistered<MasterPasswordMigrationService>()) {
        column->addSpacing(12);
        masterPassword_ = new MasterPasswordSection(body);
        column->addWidget(masterPassword_);
    }
    return body;
}

QWidget* GeneralSettingsPage::buildAudio(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A copy, so the fallback set on the next line does not change the state's own services.
    AudioInputServices audio = state_.services().audioInput;
    // Captures the orchestrator as it is now, by value; replacing it in the state later does not
    // reach this getter.
    if (!audio.orchestrator) audio.orchestrator = [o = state_.services().orchestrator] { return o; };
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The picker reports the choice and the state applies it. The returned future is detached, so
    // the callback does not wait for the change.
    inputDevicePicker_ = new InputDevicePicker(audio, state_.audioInputDevice, [this](const std::optional<QString>& id) {
        UncaughtErrors::detach(state_.setAudioInputDevice(id));
    });
    rows->addWidget(inputDevicePicker_);
    // Starts from the same device as the picker; refresh() keeps the two in step.
    micSensitivity_ = new MicSensitivitySection(audio, state_.audioInputDevice);
    rows->addWidget(micSensitivity_);
    DsPanel::Style style;
    style.padding = QMarginsF(4, 4, 4, 4);
    style.radius = 16;
    column->addWidget(new DsPanel(inner, style, body));
    return body;
}

// Call after the state changes: the page copies the device id into both audio widgets and reads
// the encryption again, as nothing here observes the state.
void GeneralSettingsPage::refresh() {
    if (inputDevicePicker_) inputDevicePicker_->setSelectedDeviceId(state_.audioInputDevice);
    if (micSensitivity_) micSensitivity_->setDeviceId(state_.audioInputDevice);
    if (!encryptionRow_) return;
    retranslate();
}

void GeneralSettingsPage::retranslate() {
    const bool russian = KitPainter::isRussian(this);
    for (auto& [section, header] : anchors_) {
        // The map holds QPointers, so an entry with no header, or whose header has been destroyed,
        // reads as null and is skipped.
        if (header) header->label()->setText(SettingsSectionHeader::titleOf(section, russian));
    }
    const auto& encryption = state_.encryption;
    // The null test comes first because the state may have no encryption service yet; that case
    // counts as inactive and gets the open lock.
    const bool active = encryption && encryption->hasKey();
    QString hint;
    // Three cases: no service yet, a service without a key, and a service holding a key. Only the
    // last is shown as active.
    if (!encryption) hint = KitPainter::text(this, QStringLiteral("Loading..."), QStringLiteral("Загрузка..."));
    else if (!active) hint = KitPainter::text(this, QStringLiteral("Not initialized"), QStringLiteral("Не инициализировано"));
    else hint = KitPainter::text(this, QStringLiteral("AES-256-GCM — active"), QStringLiteral("AES-256-GCM — активно"));
    encryptionRow_->setTexts(KitPainter::text(this, QStringLiteral("Data encryption"), QStringLiteral("Шифрование данных")), hint);
    // Rendered for the widget's pixel ratio, so the 20 px icon stays sharp on scaled displays.
    encryptionIcon_->setPixmap(MaterialIcons::pixmap(active ? MaterialIcons::lock : MaterialIcons::lockOpen, 20,
                                                     active ? kit::success() : kit::secondaryText(), devicePixelRatioF()));
    encryptionIcon_->setProperty("active", active);
}

void GeneralSettingsPage::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel

/*
 * Builds the block of paste settings once and then redraws it from the settings service. The
 * constructor makes all rows except the script field, subscribes to the service and to InputRoads,
 * and calls refresh(). refresh() reads the current options and derives texts, choices and
 * visibility from them. A user's pick runs a callback that only writes to the service; the
 * resulting change signal leads back to refresh(), so the rows follow the stored settings. A
 * language change takes the same path.
 */
#include "screens/settings/PasteOptionsSection.h"

#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "core/settings/SettingsService.h"
#include "platform/InputRoads.h"
#include "platform/PastePort.h"
#include "screens/kit/KitPainter.h"
#include "screens/settings/PasteDelayControl.h"
#include "screens/settings/PasteOptionTexts.h"
#include "screens/settings/ScriptPathField.h"
#include "screens/settings/SettingsBlockCaption.h"
#include "screens/settings/SettingsDropdownRow.h"
#include "screens/settings/SettingsSwitchRow.h"
#include "screens/kit/KitColors.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

namespace {
// Fire and forget: the service logs a failed write and notifies anyway.
void pasteWrite(QFuture<bool> write) { UncaughtErrors::detach(std::move(write)); }
}  // namespace

PasteCapabilities PasteOptionsSection::registryCapabilities() {
    if (ServiceLocator::isRegistered<PastePort>()) return ServiceLocator::get<PastePort>()->capabilities();
    // With no port registered only the methods are filled in. The tool list stays empty, which
    // keeps the typing tool row hidden in refresh().
    PasteCapabilities all;
    const auto& methods = enumValues<PasteMethod>();
    all.methods = QList<PasteMethod>(methods.begin(), methods.end());
    return all;
}

// The service may be null: refresh() then shows default PasteOptions and the write callbacks do
// nothing. The capabilities are taken once, so a later change in what the port offers does not
// reach this section.
PasteOptionsSection::PasteOptionsSection(std::shared_ptr<SettingsService> settings, PasteCapabilities capabilities,
                                         QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), capabilities_(std::move(capabilities)) {
    setObjectName(QStringLiteral("paste-options-section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(0);
    caption_ = new SettingsBlockCaption(QString(), this);
    roads_ = new QLabel(this);
    roads_->setObjectName(QStringLiteral("paste-roads-line"));
    roads_->setWordWrap(true);
    roads_->setFont(TextStyle::of(12, 400, kit::secondaryText()).font());
    roads_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent; padding: 0 0 8px 0;"));
    method_ = new SettingsDropdownRow(this);
    method_->setObjectName(QStringLiteral("paste-method-row"));
    typingTool_ = new SettingsDropdownRow(this);
    typingTool_->setObjectName(QStringLiteral("typing-tool-row"));
    typingSpeed_ = new SettingsDropdownRow(this);
    typingSpeed_->setObjectName(QStringLiteral("typing-speed-row"));
    clipboard_ = new SettingsDropdownRow(this);
    clipboard_->setObjectName(QStringLiteral("clipboard-handling-row"));
    // Capturing this is sound because the row is a child of the section and is destroyed with it.
    trailingSpace_ = new SettingsSwitchRow([this](bool on) {
        if (settings_) pasteWrite(settings_->setAppendTrailingSpace(on));
    }, this);
    trailingSpace_->setObjectName(QStringLiteral("trailing-space-row"));
    delay_ = new PasteDelayControl([this](int ms) {
        if (settings_) pasteWrite(settings_->setPasteDelayMs(ms));
    }, this);
    // The order in this list is the order on screen. The script field is missing here because
    // refresh() inserts it after the typing speed row when it is needed.
    for (QWidget* w : std::initializer_list<QWidget*>{caption_, roads_, method_, typingTool_, typingSpeed_, clipboard_, trailingSpace_, delay_}) {
        column->addWidget(w);
    }
    // Passing this as the context object ends the connection when the section is destroyed,
    // although the shared service may live on. The same holds for InputRoads below.
    if (settings_) connect(settings_.get(), &SettingsService::changed, this, [this] { refresh(); });
    connect(&InputRoads::instance(), &InputRoads::changed, this, [this] { refresh(); });
    // Has to come last: refresh() uses the rows without null checks, so all of them must exist by
    // now.
    refresh();
}

void PasteOptionsSection::refresh() {
    const PasteOptions o = settings_ ? settings_->pasteOptions() : PasteOptions{};
    const bool ru = KitPainter::isRussian(this);
    caption_->setText(KitPainter::text(this, QStringLiteral("TEXT OUTPUT"), QStringLiteral("ВЫВОД ТЕКСТА")));
    const QString roads = InputRoads::instance().text(ru);
    roads_->setText(roads);
    // An empty line is hidden, since its 8 px bottom padding would otherwise leave a gap under the
    // caption.
    roads_->setVisible(!roads.isEmpty());

    QList<std::pair<PasteMethod, QString>> methods;
    // Going through the enum keeps the choices in enum order, whatever order the port lists them
    // in. A stored method that the port does not offer is left out of the list, yet it is still
    // passed as the current one and still decides which rows appear below.
    for (PasteMethod m : enumValues<PasteMethod>()) {
        if (capabilities_.offers(m)) methods.append({m, PasteOptionTexts::label(m, ru)});
    }
    method_->setTexts(KitPainter::text(this, QStringLiteral("Paste method"), QStringLiteral("Метод вставки")),
                      KitPainter::text(this, QStringLiteral("How Varnel pastes the finished text."),
                                       QStringLiteral("Как Varnel вставляет готовый текст.")),
                      PasteOptionTexts::description(o.method, ru));
    method_->setChoices<PasteMethod>(methods, o.method, [this](const PasteMethod& m) {
        if (settings_) pasteWrite(settings_->setPasteMethod(m));
    });

    const bool direct = o.method == PasteMethod::direct;
    // The tool row needs both direct typing and at least one available tool. With direct typing
    // and an empty tool list, only the speed row appears.
    const bool tools = direct && !capabilities_.typingTools.isEmpty();
    typingTool_->setVisible(tools);
    if (tools) {
        QList<std::pair<TypingTool, QString>> offered;
        for (TypingTool t : enumValues<TypingTool>()) {
            if (capabilities_.typingTools.contains(t)) offered.append({t, PasteOptionTexts::label(t, ru)});
        }
        typingTool_->setTexts(
            KitPainter::text(this, QStringLiteral("Typing tool"), QStringLiteral("Инструмент ввода")),
            KitPainter::text(this, QStringLiteral("What emulates typing for the \"Direct\" method (depends on the X11/Wayland session)."),
                             QStringLiteral("Чем эмулировать набор при «Прямом» методе (зависит от сессии X11/Wayland).")),
            PasteOptionTexts::description(o.typingTool, ru));
        typingTool_->setChoices<TypingTool>(offered, o.typingTool, [this](const TypingTool& t) {
            if (settings_) pasteWrite(settings_->setTypingTool(t));
        });
    }

    typingSpeed_->setVisible(direct);
    if (direct) {
        // XTest types for the shell on X11 and XWayland; no outside tool.
        const int shown = PasteOptionTexts::typingSpeedShown(o.directTypeDelayMs);
        QList<std::pair<int, QString>> speeds;
        for (int ms : PasteOptionTexts::typingSpeeds()) speeds.append({ms, PasteOptionTexts::typingSpeedLabel(ms, ru)});
        typingSpeed_->setTexts(
            KitPainter::text(this, QStringLiteral("Typing speed"), QStringLiteral("Скорость печати")),
            KitPainter::text(this,
                             QStringLiteral("Delay between characters when typing directly. 0 = instant. Higher = a visible "
                                            "letter-by-letter typing effect (for video/demo recording)."),
                             QStringLiteral("Задержка между символами при прямом наборе. 0 = мгновенно. Больше = видимый эффект "
                                            "печати по буквам (для записи видео/демо).")),
            PasteOptionTexts::typingSpeedDescription(shown, ru));
        // The selected entry is the shown value, not the stored one. With 25 stored, 0 is
        // selected, but nothing is written until the user picks a speed.
        typingSpeed_->setChoices<int>(speeds, shown, [this](const int& ms) {
            if (settings_) pasteWrite(settings_->setDirectTypeDelayMs(ms));
        });
    }

    // The script field lives while the method is the external script; it is
    // made from the stored path once and then keeps the text being edited.
    const bool script = o.method == PasteMethod::externalScript;
    // There are three cases: on entering the script method the field is made, while the method
    // stays the field is left alone, and on leaving it is removed. Leaving it alone matters
    // because each write from the field can bring refresh() back, and rebuilding it then would
    // drop the focus and cursor during typing.
    if (script && !script_) {
        script_ = new ScriptPathField(o.externalScriptPath.value_or(QString()), [this](const QString& path) {
            if (settings_) pasteWrite(settings_->setExternalScriptPath(path));
        }, this);
        // The position is looked up, not fixed, so it stays right if rows are added above. The
        // cast is valid because the constructor installs a QVBoxLayout; the plain QLayout returned
        // by layout() has no insertWidget.
        static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->indexOf(typingSpeed_) + 1, script_);
        // A child made after its parent became visible starts out hidden, so it is shown
        // explicitly.
        script_->show();
    } else if (!script && script_) {
        // Hiding takes the field out of the layout at once, while deleteLater waits for the event
        // loop, so the field is not destroyed while one of its own handlers may be running. The
        // pointer is cleared by hand because QPointer resets itself only on the actual deletion,
        // and until then a return to the script method would find the old field.
        script_->hide();
        script_->deleteLater();
        script_ = nullptr;
    }

    // These three methods paste from the clipboard, so only for them does it matter what is left
    // there afterwards.
    const bool clipboardMethod = o.method == PasteMethod::clipboardCtrlV || o.method == PasteMethod::shiftInsert ||
                                 o.method == PasteMethod::ctrlShiftV;
    clipboard_->setVisible(clipboardMethod);
    if (clipboardMethod) {
        QList<std::pair<ClipboardHandling, QString>> handlings;
        for (ClipboardHandling h : enumValues<ClipboardHandling>()) handlings.append({h, PasteOptionTexts::label(h, ru)});
        clipboard_->setTexts(KitPainter::text(this, QStringLiteral("Clipboard handling"), QStringLiteral("Обработка буфера")),
                             KitPainter::text(this, QStringLiteral("Whether to restore the original clipboard contents after pasting."),
                                              QStringLiteral("Восстанавливать ли исходный буфер обмена после вставки.")),
                             PasteOptionTexts::description(o.clipboardHandling, ru));
        clipboard_->setChoices<ClipboardHandling>(handlings, o.clipboardHandling, [this](const ClipboardHandling& h) {
            if (settings_) pasteWrite(settings_->setClipboardHandling(h));
        });
    }

    trailingSpace_->setTexts(KitPainter::text(this, QStringLiteral("Trailing space"), QStringLiteral("Пробел в конце")),
                             KitPainter::text(this, QStringLiteral("Add a space after the pasted text."),
                                              QStringLiteral("Добавлять пробел после вставленного текста.")));
    // The trailing space and the delay are set without a visibility check: they are shown for
    // every method, "Don't paste" included.
    trailingSpace_->setValue(o.appendTrailingSpace);
    delay_->setValue(o.pasteDelayMs);
}

void PasteOptionsSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The texts are chosen inside refresh(), so a full refresh is enough to switch the language.
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel

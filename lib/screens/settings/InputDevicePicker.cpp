/*
 * Shows the chosen audio input in a settings row and lets the user pick another one in a dialog. A
 * tap runs open(), which waits for loadDevices() to refresh the device list and the name table,
 * then has buildDialog() make the entries from them. The dialog answers with a QVariant: an
 * invalid one means no choice, an empty string the default device, other text a device id. A
 * choice is only reported through the callback; the row keeps its old selection until the owner
 * calls setSelectedDeviceId().
 */
#include "screens/settings/InputDevicePicker.h"

#include "core/Async.h"
#include "core/UncaughtErrors.h"
#include "platform/AudioDevicePort.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/ProgressRing.h"
#include "screens/settings/DeviceLevelBar.h"
#include "screens/settings/InputDeviceEntry.h"
#include "screens/settings/SettingsOptionRow.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QLabel>
#include <QPromise>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr int kPickerDialogWidth = 460;
}  // namespace

InputDevicePicker::InputDevicePicker(AudioInputServices services, std::optional<QString> selectedDeviceId,
                                     OnChanged onChanged, QWidget* parent)
    : QWidget(parent),
      services_(services.completed()),
      selected_(std::move(selectedDeviceId)),
      onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("input-device-picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    trailing_ = new QStackedWidget;
    trailing_->setFixedSize(20, 20);
    trailing_->setStyleSheet(QStringLiteral("background: transparent;"));
    chevron_ = new QLabel;
    chevron_->setObjectName(QStringLiteral("input-device-chevron"));
    chevron_->setAlignment(Qt::AlignCenter);
    chevron_->setPixmap(MaterialIcons::pixmap(MaterialIcons::chevronRight, 20, kit::secondaryText(), devicePixelRatioF()));
    // The chevron must be added first and the ring second, because setLoading() switches between
    // them by index 0 and 1.
    trailing_->addWidget(chevron_);
    auto* ringBox = new QWidget;
    auto* ringLayout = new QVBoxLayout(ringBox);
    // The 16 px ring with 2 px on each side fills the 20 px of the stack, so the row does not
    // shift when the two swap.
    ringLayout->setContentsMargins(2, 2, 2, 2);
    ring_ = new ProgressRing(16);
    ring_->setClock(*services_.clock);
    ring_->setColor(kit::secondaryText());
    ringLayout->addWidget(ring_);
    trailing_->addWidget(ringBox);
    // The texts start empty because retranslate() sets both at the end of the constructor, once
    // the row exists.
    row_ = new SettingsOptionRow(QString(), QString(), trailing_, [this] {
        // Taps during a load are ignored. Nobody waits for the result of a tap, so its future is
        // handed to UncaughtErrors.
        if (!loading_) UncaughtErrors::detach(open());
    });
    row_->setObjectName(QStringLiteral("input-device-row"));
    column->addWidget(row_);
    retranslate();
}

// Does not run the callback, so an owner may call this from its own change handler without a loop.
void InputDevicePicker::setSelectedDeviceId(const std::optional<QString>& deviceId) {
    if (deviceId == selected_) return;
    selected_ = deviceId;
    retranslate();
}

QString InputDevicePicker::deviceLabel(const std::optional<QString>& deviceId) const {
    if (!deviceId || deviceId->isEmpty()) return KitPainter::text(this, QStringLiteral("Default"), QStringLiteral("По умолчанию"));
    // The name table is empty until the first successful load, so a stored id is shown in its
    // short form until then. For example, an unlisted "abc.1.2" has its first dot at index 3 and
    // reads "abc".
    if (const auto it = names_.constFind(*deviceId); it != names_.constEnd()) return *it;
    const qsizetype dot = deviceId->indexOf(u'.');
    return dot < 0 ? *deviceId : deviceId->left(dot);
}

void InputDevicePicker::setLoading(bool loading) {
    loading_ = loading;
    trailing_->setCurrentIndex(loading ? 1 : 0);
    // The plain arrow cursor matches the tap handler, which does nothing while loading.
    row_->setCursor(loading ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

// Without a device service the lists are emptied and the returned future is already finished; the
// ring does not appear.
QFuture<void> InputDevicePicker::loadDevices() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (!services_.devices) {
        devices_.clear();
        names_.clear();
        promise->finish();
        return promise->future();
    }
    setLoading(true);
    QFuture<QList<AudioDeviceInfo>> listing = services_.devices->listInputDevices();
    // With this widget as context, the continuation runs in its thread and not at all once it is
    // destroyed. Taking the future instead of its value lets a failed listing reach the catch
    // below.
    listing.then(this, [this, promise](QFuture<QList<AudioDeviceInfo>> done) {
        try {
            const QList<AudioDeviceInfo> all = finishedFutureResult(done);
            QList<AudioDeviceInfo> inputs;
            QHash<QString, QString> names;
            for (const AudioDeviceInfo& d : all) {
                if (d.kind() != AudioDeviceKind::input) continue;
                inputs << d;
                names.insert(d.id(), d.name());
            }
            // Both are replaced only after the whole listing has been read, so a failure leaves
            // the earlier devices and names in place.
            devices_ = inputs;
            names_ = names;
            setLoading(false);
            // The chosen device may now have a name, which replaces the shortened id in the row.
            retranslate();
            promise->finish();
        } catch (...) {
            setLoading(false);
            promise->setException(std::current_exception());
            promise->finish();
        }
    });
    return promise->future();
}

// The returned future ends when the dialog has been requested, not when the user has chosen. A
// call made while another is still loading finishes at once and opens nothing.
QFuture<void> InputDevicePicker::open() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (opening_) {
        promise->finish();
        return promise->future();
    }
    opening_ = true;
    loadDevices().then(this, [this, promise](QFuture<void> loaded) {
        try {
            finishedFutureResult(loaded);
        } catch (...) {
            // Cleared on failure too, otherwise no later call could open the dialog.
            opening_ = false;
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        QFuture<QVariant> chosen = showDsDialog(
            this, [this](const DsDialogClose& close) { return buildDialog(close); }, kPickerDialogWidth);
        opening_ = false;
        promise->finish();
        chosen.then(this, [this](const QVariant& result) {
            // An invalid result carries no choice, so the callback does not run.
            if (!result.isValid()) return;
            const QString id = result.toString();
            // After the dialog has gone from the screen.
            QMetaObject::invokeMethod(
                this,
                [this, id] {
                    // Turns the dialog's answer back into the selection's form: "" becomes no
                    // value, which stands for the default device, and "mic1" stays "mic1".
                    if (onChanged_) onChanged_(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
                },
                Qt::QueuedConnection);
        });
    });
    return promise->future();
}

QWidget* InputDevicePicker::buildDialog(const std::function<void(const QVariant&)>& close) {
    const bool russian = KitPainter::isRussian(this);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("input-device-dialog"));
    // The QPointer becomes null when the dialog deletes its content, so dialogContent() does not
    // return a dead widget.
    dialog_ = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(4);
    auto* title = new QLabel(russian ? QStringLiteral("Устройство ввода") : QStringLiteral("Input device"));
    title->setObjectName(QStringLiteral("input-device-dialog-title"));
    title->setFont(TextStyle::of(17, 600, Qt::white).font());
    title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    column->addWidget(title);
    column->addSpacing(8);
    // The default entry closes with a valid QVariant that holds an empty string. A bare QVariant()
    // would be invalid, and open() would drop it as no choice.
    column->addWidget(new InputDeviceEntry(russian ? QStringLiteral("По умолчанию") : QStringLiteral("Default"), nullptr,
                                           !selected_.has_value(), [close] { close(QVariant(QString())); }));
    if (devices_.isEmpty()) {
        auto* none = new QLabel(russian ? QStringLiteral("Устройства не найдены") : QStringLiteral("No devices found"));
        none->setObjectName(QStringLiteral("input-device-none"));
        none->setFont(TextStyle::of(13, 400, kit::secondaryText()).font());
        none->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent; padding: 8px 16px;"));
        column->addWidget(none);
    }
    for (const AudioDeviceInfo& d : devices_) {
        auto* bar = new DeviceLevelBar(d.id(), services_.meter, *services_.clock);
        // The tap gets its own copy of the id, since it runs long after this loop and its
        // reference d have ended.
        const QString id = d.id();
        column->addWidget(new InputDeviceEntry(d.name(), bar, selected_ == id, [close, id] { close(QVariant(id)); }));
    }
    column->addStretch(1);
    return content;
}

// Sets the row's title and value together, so it must run after every change of the selection, the
// name table or the language.
void InputDevicePicker::retranslate() {
    row_->setTexts(KitPainter::text(this, QStringLiteral("Input device"), QStringLiteral("Устройство ввода")), deviceLabel(selected_));
}

void InputDevicePicker::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel

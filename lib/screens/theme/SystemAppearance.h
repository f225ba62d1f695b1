#pragma once

#include "core/enums/Enums.h"

#include <QObject>

#include <QDBusMessage>

namespace varnel {

// The desktop's light or dark preference, for the theme mode "system": the
// XDG desktop portal's "org.freedesktop.appearance" "color-scheme" (1 dark,
// 2 light), followed through its SettingChanged signal. No preference (0),
// no portal or an error: the lightness of the platform palette's window
// colour, followed when the application palette changes.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    // Asks the portal at once (without blocking); preset() answers from the
    // palette until the portal has replied.
    explicit SystemAppearance(QObject* parent = nullptr);

    AppThemePreset preset() const { return preset_; }
    // True once the portal replied or failed.
    bool isResolved() const { return resolved_; }
    // Where the answer came from: "portal" or "palette".
    QString source() const { return fromPortal_ ? QStringLiteral("portal") : QStringLiteral("palette"); }

    static AppThemePreset fromPalette();

Q_SIGNALS:
    // The first answer (portal or fallback) is known.
    void resolved();
    // The preference changed afterwards.
    void changed();

private Q_SLOTS:
    // (namespace, key, value) of the portal's SettingChanged.
    void onSettingChanged(const QDBusMessage& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(std::optional<uint> scheme, bool initial);

    AppThemePreset preset_;
    bool resolved_ = false;
    bool fromPortal_ = false;
};

}  // namespace varnel

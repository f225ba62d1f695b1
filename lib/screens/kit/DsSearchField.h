#pragma once

#include <QLineEdit>
#include <functional>
#include <optional>

namespace varnel {

// A single-line search field on the current theme tokens: an 18 px
// magnifier in textSecondary at the start, the hint ("Search" / "Поиск"
// unless given) in the muted style, typed text in the body style, the
// inputFill fill, padding md across and 10 (compact) or 13 (comfortable)
// px down, radius md with a border that turns borderFocus while focused,
// the caret in the accent. Every edit reports the whole text.
class DsSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit DsSearchField(std::function<void(const QString&)> onChanged, std::optional<QString> hint = std::nullopt,
                           QWidget* parent = nullptr);

    // Reads the tokens and the language again (after a reparent or a theme change).
    void restyle();
    // A new hint (a screen's own text in the current language).
    void setHint(std::optional<QString> hint);

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::optional<QString> hint_;
    bool styling_ = false;
};

}  // namespace varnel

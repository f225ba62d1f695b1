/*
 * Collects the parts of a text form in call order and joins them only in toString(), which leaves
 * the object unchanged and open for more parts.
 */
#include "core/text/TextForm.h"

namespace varnel {

TextForm::TextForm(QString className, Style style, QString separator)
    : className_(std::move(className)), style_(style), separator_(std::move(separator)) {}

// field(), fixed() and quoted() all end here, so the style is applied in one place.
TextForm& TextForm::named(const QString& name, const QString& value) {
    parts_ << name + (style_ == Style::equals ? QStringLiteral("=") : QStringLiteral(": ")) + value;
    return *this;
}

TextForm& TextForm::fixed(const QString& name, double value, int decimals, const QString& unit) {
    return named(name, formatFixed(value, decimals) + unit);
}

TextForm& TextForm::quoted(const QString& name, const QString& text) {
    return named(name, quotedText(text));
}

TextForm& TextForm::quotedItem(const QString& text) {
    parts_ << quotedText(text);
    return *this;
}

// Without parts this gives the class name and "()".
QString TextForm::toString() const {
    return className_ + QLatin1Char('(') + parts_.join(separator_) + QLatin1Char(')');
}

QString quotedText(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace varnel

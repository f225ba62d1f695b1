#pragma once

// Builds the one-line text form of a value or exception class:
//
//   TextForm("AudioMetricsV3")
//       .fixed("rms", rms, 3)
//       .fixed("snr", snrDb, 1, "dB")
//       .fixed("clip", clipRatio * 100, 1, "%")
//       .toString();                  // AudioMetricsV3(rms=0.125, snr=12.0dB, clip=0.5%)
//
//   TextForm("PartialResult").quotedItem(text).fixed("conf", c, 2).field("stable", s)
//                                                   // PartialResult("hi", conf=0.90, stable=true)
//
// field() writes a value by textOf() (TextFormat.h); item() writes a value
// without a name; quoted()/quotedItem() put text between double quotes; fixed()
// writes a real with exactly n decimals and an optional unit. The style gives
// "name=value" (default) or "name: value"; the separator between parts is ", "
// unless given (some forms use " ").

#include "core/text/TextFormat.h"

#include <QString>
#include <QStringList>

namespace varnel {

class TextForm {
public:
    enum class Style { equals, colon };

    explicit TextForm(QString className, Style style = Style::equals,
                      QString separator = QStringLiteral(", "));

    template <typename T>
    TextForm& field(const QString& name, const T& value) {
        return named(name, textOf(value));
    }
    template <typename T>
    TextForm& item(const T& value) {
        parts_ << textOf(value);
        return *this;
    }
    TextForm& fixed(const QString& name, double value, int decimals, const QString& unit = {});
    TextForm& quoted(const QString& name, const QString& text);
    TextForm& quotedItem(const QString& text);

    QString toString() const;
    operator QString() const { return toString(); }

private:
    TextForm& named(const QString& name, const QString& value);

    QString className_;
    Style style_;
    QString separator_;
    QStringList parts_;
};

// "<q>text<q>"
QString quotedText(const QString& text);

}  // namespace varnel

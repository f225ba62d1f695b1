#pragma once

#include <QFuture>
#include <QString>

class QWidget;

namespace varnel {

// "Long file": the file's length in hours with one decimal and the question
// whether to go on; true only for "Continue" ("Cancel", Escape and a click
// outside give false).
class LongFileDialog {
public:
    static constexpr int kMaxWidth = 440;
    static QFuture<bool> ask(QWidget* context, double seconds);
    // "3.5" for 12,600 s.
    static QString hoursText(double seconds);
    static QString message(double seconds, bool russian);
};

}  // namespace varnel

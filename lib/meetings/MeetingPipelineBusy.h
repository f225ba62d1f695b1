#pragma once

#include <QObject>

namespace varnel {

// True while a meeting's recording is being transcribed; the dictation does
// not start meanwhile. Setting the value it has tells nobody.
class MeetingPipelineBusy : public QObject {
    Q_OBJECT
public:
    explicit MeetingPipelineBusy(QObject* parent = nullptr) : QObject(parent) {}

    bool value() const { return value_; }
    void setValue(bool value) {
        if (value == value_) return;
        value_ = value;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    bool value_ = false;
};

}  // namespace varnel

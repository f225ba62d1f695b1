#pragma once

#include <QObject>

namespace varnel {

// One change-notifying flag for the whole program: the GPU hint asks the
// settings' GPU section to scroll itself into view. changed() follows every
// set, also of the same value.
class GpuRevealFlag : public QObject {
    Q_OBJECT
public:
    static GpuRevealFlag& instance();
    bool value() const { return value_; }
    void setValue(bool value);

Q_SIGNALS:
    void changed();

private:
    GpuRevealFlag() = default;
    bool value_ = false;
};

}  // namespace varnel

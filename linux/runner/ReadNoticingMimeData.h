#pragma once

#include <QMimeData>

namespace varnel {

// Clipboard data that tells when someone fetches it. On X11 the clipboard
// holds no copy: a pasting program asks the owner for the data when it
// handles the paste, and Qt answers from retrieveData.
class ReadNoticingMimeData : public QMimeData {
    Q_OBJECT
public:
    using QMimeData::QMimeData;

Q_SIGNALS:
    void dataRead() const;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;
};

}  // namespace varnel

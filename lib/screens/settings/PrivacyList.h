#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

namespace varnel {

// What Varnel touches on this machine and why, as one panel of rows: a
// tinted tile with the icon, the title, the purpose and a lock line with
// where or when it happens. The file rows name the data folder with the
// home folder written "~".
class PrivacyList : public QWidget {
    Q_OBJECT
public:
    struct Row {
        char32_t icon;
        QColor tint;
        QString title;
        QString purpose;
        QString note;
    };
    // dataDir: the application data folder; home: the user's home folder.
    PrivacyList(QString dataDir, QString home, QWidget* parent = nullptr);

    // The rows in one language.
    static QList<Row> rows(const QString& dataDir, const QString& home, bool russian);
    // The folder as shown: home written "~", ending with "/".
    static QString shownFolder(const QString& dataDir, const QString& home);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    QString dataDir_;
    QString home_;
    QWidget* body_ = nullptr;
};

}  // namespace varnel

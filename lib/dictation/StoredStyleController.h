#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace varnel {

class PreferencesStore;

// A change-notifying choice among named values, kept in the preferences
// store under one key by the value's name: the common part of the visual
// style controllers. changed() is emitted on every change, before the
// write; the lines are "[<tag>] loaded: <name>" and "[<tag>] changed to:
// <name>". Main loop only.
class StoredStyleController : public QObject {
    Q_OBJECT
public:
    // The stored name of the current choice.
    QString currentName() const { return names_.value(current_); }
    const QString& key() const { return key_; }

    // Reads the stored name: a known one becomes the choice, an unknown one
    // gives the fallback, none keeps the current choice. Prints the loaded
    // line; tells no listener.
    QFuture<void> load();

Q_SIGNALS:
    void changed();

protected:
    StoredStyleController(std::shared_ptr<PreferencesStore> prefs, QString key, QString tag, QStringList names,
                          int fallback, int initial, QObject* parent);
    int currentIndex() const { return current_; }
    // Nothing when it is the current choice. Otherwise sets it, notifies,
    // then writes; a failed write fails the future after the change was
    // announced (no "changed to" line).
    QFuture<void> select(int index);

private:
    std::shared_ptr<PreferencesStore> prefs_;
    QString key_;
    QString tag_;
    QStringList names_;
    int fallback_;
    int current_;
};

}  // namespace varnel

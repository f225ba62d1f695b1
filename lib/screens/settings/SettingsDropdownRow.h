#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <utility>

class QComboBox;
class QLabel;

namespace varnel {

class InfoTooltipIcon;

// A settings line: the title, an info icon with the help text, a flexible
// gap and a dropdown of (value, label) items showing the current value;
// below it the description of the current choice. A current value that is
// not among the items leaves the dropdown blank. A null choice is ignored;
// any other choice of the user is handed to the callback.
class SettingsDropdownRow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDropdownRow(QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& help, const QString& description);
    // The items of one option type, the current value and the callback.
    template <typename T>
    void setChoices(const QList<std::pair<T, QString>>& items, const T& current, std::function<void(const T&)> onChange) {
        QStringList labels;
        int at = -1;
        for (qsizetype i = 0; i < items.size(); ++i) {
            labels << items[i].second;
            if (items[i].first == current) at = static_cast<int>(i);
        }
        setLabels(labels, at, [items, onChange = std::move(onChange)](int index) {
            if (index >= 0 && index < items.size() && onChange) onChange(items[index].first);
        });
    }

    QComboBox* dropdown() const { return dropdown_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* descriptionLabel() const { return description_; }
    InfoTooltipIcon* info() const { return info_; }
    // What the dropdown shows ("" when blank).
    QString currentLabel() const;
    QStringList labels() const;
    // As a user's choice: the item at index (a null choice for -1).
    void choose(int index);

private:
    void setLabels(const QStringList& labels, int current, std::function<void(int)> onChosen);

    QLabel* title_;
    InfoTooltipIcon* info_;
    QComboBox* dropdown_;
    QLabel* description_;
    std::function<void(int)> onChosen_;
};

}  // namespace varnel

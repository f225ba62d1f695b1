#pragma once

#include "storage/TermReplacement.h"

#include <QList>
#include <QWidget>
#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace varnel {

class AddTermForm;
class ControlLifetime;
class TermDictionary;
class TermDictionarySummary;
class TermRow;

// The panel of the term dictionary: the count and the prompt-token
// estimate, the terms newest first (at most 240 high, scrolling), or a
// line saying the dictionary is empty, and the add form. Each build reads
// the dictionary's entries; the panel keeps no copy. An addition with a
// blank field does nothing; a failing one leaves the fields as they were
// and goes to the handler of uncaught errors.
class TermDictionaryEditor : public QWidget {
    Q_OBJECT
public:
    explicit TermDictionaryEditor(std::shared_ptr<TermDictionary> dictionary, QWidget* parent = nullptr);

    // ceil(length("Словарь: " + replacements joined by ", " + ". ") / 3),
    // 0 without entries: the dictionary's share of the engine's prompt.
    static int promptTokens(const QList<TermReplacement>& entries);

    void add();
    void remove(const TermReplacement& entry);
    bool isBusy() const { return busy_; }

    TermDictionarySummary* summary() const { return summary_; }
    AddTermForm* form() const { return form_; }
    QList<TermRow*> rows() const { return rows_; }
    QLabel* emptyText() const { return empty_; }
    QScrollArea* list() const { return list_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<TermDictionary> dictionary_;
    ControlLifetime* lifetime_;
    TermDictionarySummary* summary_;
    QScrollArea* list_;
    QWidget* listBody_;
    QVBoxLayout* listLayout_;
    QLabel* empty_;
    AddTermForm* form_;
    QList<TermRow*> rows_;
    bool busy_ = false;
};

}  // namespace varnel

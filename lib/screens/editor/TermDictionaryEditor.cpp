/*
 * Lists the terms of a shared dictionary and lets the user add and remove them. The dictionary
 * holds the data: rebuild reads its entries and recreates the summary, the rows and the empty
 * notice from them, and no row is ever changed in place. Adding and removing run as futures, and
 * the view is rebuilt when they are done. busy_ blocks a second add while one is running, and
 * rebuild passes it on to the form.
 */
#include "screens/editor/TermDictionaryEditor.h"

#include "core/UncaughtErrors.h"
#include "screens/editor/AddTermForm.h"
#include "screens/editor/TermDictionarySummary.h"
#include "screens/editor/TermRow.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitPainter.h"
#include "storage/TermDictionary.h"

#include <QEvent>
#include <QFrame>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel {

TermDictionaryEditor::TermDictionaryEditor(std::shared_ptr<TermDictionary> dictionary, QWidget* parent)
    : QWidget(parent), dictionary_(std::move(dictionary)), lifetime_(new ControlLifetime(this)) {
    setObjectName(QStringLiteral("term-dictionary-editor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 20);
    column->setSpacing(0);
    summary_ = new TermDictionarySummary(this);
    column->addWidget(summary_);
    column->addSpacing(12);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("term-list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMaximumHeight(240);
    list_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    listBody_ = new QWidget;
    listBody_->setObjectName(QStringLiteral("term-list-body"));
    // The id selector limits the transparent background to the body, so the rows and dividers
    // inside do not inherit the rule.
    listBody_->setStyleSheet(QStringLiteral("#term-list-body { background: transparent; }"));
    listLayout_ = new QVBoxLayout(listBody_);
    listLayout_->setContentsMargins(0, 0, 18, 0);
    listLayout_->setSpacing(0);
    list_->setWidget(listBody_);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_);

    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("term-list-empty"));
    empty_->setWordWrap(true);
    empty_->setContentsMargins(0, 8, 0, 8);
    empty_->setStyleSheet(QStringLiteral("color: #9CA3AF; font-size: 13px; background: transparent;"));
    column->addWidget(empty_);
    column->addSpacing(16);

    form_ = new AddTermForm([this] { add(); }, this);
    column->addWidget(form_);
    // Has to come last, since it uses the summary, the list, the empty notice and the form.
    rebuild();
}

// Estimates the tokens as a third of the prompt's length, rounded up. Only the replacements count,
// not the patterns. For "Qt" and "CMake" the length is 9 + 2 + 2 + 5 + 2 = 20, and (20 + 2) / 3
// gives 7. An empty dictionary is 0, without the cost of the surrounding words.
int TermDictionaryEditor::promptTokens(const QList<TermReplacement>& entries) {
    if (entries.isEmpty()) return 0;
    QStringList replacements;
    for (const TermReplacement& e : entries) replacements << e.replacement;
    const qsizetype length = (QStringLiteral("Словарь: ") + replacements.join(QStringLiteral(", ")) + QStringLiteral(". ")).size();
    return static_cast<int>((length + 2) / 3);
}

void TermDictionaryEditor::rebuild() {
    const QList<TermReplacement> entries = dictionary_->entries();
    summary_->setValues(static_cast<int>(entries.size()), promptTokens(entries));
    // The pointers are dropped before the widgets they point to are deleted below.
    rows_.clear();
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted. For the stretch at the end
        // widget() is null, and deleting null does nothing.
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame(listBody_);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.2); border: none;"));
            listLayout_->addWidget(divider);
            if (listBody_->isVisible()) divider->show();
        }
        const TermReplacement entry = entries[i];
        // The handler keeps its own copy of the entry, because the list read above ends with this
        // method.
        auto* row = new TermRow(entry, [this, entry] { remove(entry); }, listBody_);
        rows_ << row;
        listLayout_->addWidget(row);
        // A child added to a parent that is already visible stays hidden until shown, and a hidden
        // widget takes no room in a layout. Showing it here comes before the height is measured
        // below.
        if (listBody_->isVisible()) row->show();
    }
    listLayout_->addStretch();
    const bool any = !entries.isEmpty();
    list_->setVisible(any);
    // The list is as tall as its rows, up to 240.
    listBody_->adjustSize();
    // Rows of 150 in total give a list 150 high, while 400 gives 240 and the rest scrolls.
    list_->setFixedHeight(std::min(240, listBody_->sizeHint().height()));
    empty_->setVisible(!any);
    empty_->setText(KitPainter::text(this, QStringLiteral("The dictionary is empty. Add terms that often get misrecognized."),
                                     QStringLiteral("Словарь пуст. Добавьте термины, которые часто искажаются.")));
    // Passed on at each rebuild, so one caused by a language change during an add leaves the form
    // busy.
    form_->setBusy(busy_);
}

// Starts an add and returns at once. Blank input is ignored, as is any call while an earlier add
// is running. The form's text is cleared only on success, so after a failure the user can try
// again without retyping.
void TermDictionaryEditor::add() {
    const QString pattern = form_->patternField()->text().trimmed();
    const QString replacement = form_->replacementField()->text().trimmed();
    if (pattern.isEmpty() || replacement.isEmpty() || busy_) return;
    busy_ = true;
    // Shows the busy state; the entries themselves are read again once the add has finished.
    rebuild();
    QFuture<void> added = dictionary_->add(pattern, replacement);
    UncaughtErrors::detach(added);
    // Being a child of the editor, the watcher goes with it, and the handler cannot run on a
    // destroyed editor.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        bool failed = false;
        try {
            // The future has finished, so this does not block; it is called because it rethrows an
            // exception stored in the future.
            watcher->future().waitForFinished();
        } catch (...) {
            failed = true;  // reported through the detached future
        }
        busy_ = false;
        if (!failed) {
            form_->patternField()->clear();
            form_->replacementField()->clear();
        }
        // Runs after busy_ is reset, so the form is released and the new term listed before the
        // focus returns to the first field.
        rebuild();
        form_->patternField()->setFocus(Qt::OtherFocusReason);
    });
    // Set after connecting, so that the finished signal of a future that is already done is not
    // missed.
    watcher->setFuture(added);
}

void TermDictionaryEditor::remove(const TermReplacement& entry) {
    // Removal goes by id, so an entry without one is left alone.
    if (!entry.id) return;
    QFuture<void> removed = dictionary_->removeTerm(*entry.id);
    UncaughtErrors::detach(removed);
    // The row stays visible until the removal is done, and only then is the list read again.
    lifetime_->whenDone(removed, [this] { rebuild(); });
}

void TermDictionaryEditor::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The notice text is chosen inside rebuild, so a language change needs a full rebuild.
    if (event->type() == QEvent::LocaleChange) rebuild();
}

}  // namespace varnel

#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <memory>

namespace varnel {

// The transcript preview's text: the committed words and the hypothesis in
// their two styles, laid out once per update at the preview's width.
class OverlayTranscriptText {
public:
    static constexpr qreal kWidth = 224;

    struct Piece {
        QString text;
        QColor color;
        bool operator==(const Piece&) const = default;
    };

    // The committed text, a space and the hypothesis (the hypothesis alone
    // when nothing is committed). Nothing is trimmed.
    static QString mergeTranscript(const QString& committedText, const QString& hypothesisText);
    // The styled pieces: committed text and the joining space in the main
    // colour, the hypothesis in the main colour when stable, else in the
    // secondary one; the fallback text in the main colour when both are empty.
    static QList<Piece> transcriptAttributedString(const QString& committedText, const QString& hypothesisText,
                                                   const QString& fallbackText, bool isStable);
    // DejaVu Sans 12 px semibold (the nearest installed weight).
    static QFont font();

    OverlayTranscriptText();

    // Replaces the text and lays it out at kWidth.
    void setPieces(const QList<Piece>& pieces);
    void clear();

    const QList<Piece>& pieces() const { return pieces_; }
    QString text() const;
    bool isEmpty() const { return pieces_.isEmpty(); }
    // The laid-out height, leading included, rounded up, at least 1.
    int height() const { return height_; }
    int lineCount() const;
    const QTextLayout& layout() const { return *layout_; }

private:
    QList<Piece> pieces_;
    // Shared so the state that holds the text stays copyable.
    std::shared_ptr<QTextLayout> layout_;
    int height_ = 1;
};

}  // namespace varnel

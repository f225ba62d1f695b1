#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>

class QPagedPaintDevice;

namespace varnel {

// Content laid out top to bottom on the pages of a paged device, in points
// (the device runs at 72 dpi): texts wrapped to the page's width, vertical
// spaces and horizontal rules. What does not fit on the page goes on a new
// one; a space never starts a page.
class PdfFlow {
public:
    explicit PdfFlow(QPagedPaintDevice* device);
    ~PdfFlow();
    PdfFlow(const PdfFlow&) = delete;
    PdfFlow& operator=(const PdfFlow&) = delete;

    bool isActive() const { return painter_.isActive(); }
    // A paragraph per line of the text, wrapped; an empty line keeps its height.
    void text(const QString& text, const QFont& font, const QColor& color, double extraLineSpacing = 0);
    void space(double points);
    // A black rule of the given thickness, centred in a band of the given height.
    void rule(double thickness, double band);
    int pageCount() const { return pages_; }
    void finish();

private:
    void ensureRoom(double height);

    QPagedPaintDevice* device_;
    QPainter painter_;
    double width_ = 0;
    double height_ = 0;
    double y_ = 0;
    int pages_ = 1;
};

}  // namespace varnel

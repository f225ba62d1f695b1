#pragma once

#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "storage/PdfFont.h"
#include "storage/TranscriptionRecord.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;
class PdfFlow;
class SystemFontPort;

// Renders history records as plain text, Markdown or PDF and writes the
// result to the file the user chose. Labels are Russian whatever the
// interface language; only the date follows it. Every line goes to the app
// log under the tag "ExportService". The PDF is laid out and files are
// written off the main loop; the service lives as long as the registry.
class ExportService {
public:
    // The interface language code: "en" or "ru".
    using LanguageSource = std::function<QString()>;

    ExportService(std::shared_ptr<SystemFontPort> fonts, std::shared_ptr<FileLogger> log, LanguageSource language);

    QString formatAsTxt(const TranscriptionRecord& record) const;
    QString formatAllAsTxt(const QList<TranscriptionRecord>& records) const;
    QString formatAsMarkdown(const TranscriptionRecord& record) const;
    QString formatAllAsMarkdown(const QList<TranscriptionRecord>& records) const;
    // One flowing A4 document; fails when a found font file cannot be used.
    QFuture<QByteArray> formatAsPdf(const TranscriptionRecord& record);
    QFuture<QByteArray> formatAllAsPdf(const QList<TranscriptionRecord>& records);

    // "transcriptions_<yyyy-MM-dd>" + the format's extension.
    static QString defaultFileName(ExportFormat format, QDate today = QDate::currentDate());
    // Writes the text (UTF-8) or the bytes over path as a whole: the old file
    // stays as it was when the write fails. A new file gets the mode the
    // user's umask gives. Fails with the reason, which is logged too.
    QFuture<void> saveToFile(const QString& path, const QString& text);
    QFuture<void> saveToFile(const QString& path, const QByteArray& bytes);

    // The PDF face of a weight, looked up once and kept for the service's life.
    QFuture<PdfFont> loadPdfFont(bool bold);

    static QString modeLabel(const QString& mode);
    // "d MMM yyyy, HH:mm" in the interface language.
    QString dateFormat(const QDateTime& when) const;
    static QString dateFormatIn(const QDateTime& when, const QString& languageCode);
    // "mm:ss", minutes not wrapped into hours.
    static QString formatDuration(qint64 seconds);
    // The title, the mode and duration line of one record in the PDF.
    static void pdfRecordHeader(PdfFlow& flow, const TranscriptionRecord& record, const PdfFont& regular,
                                const PdfFont& bold, const QString& languageCode);

    static constexpr double kPageMargin = 56.69;  // 2 cm in points

private:
    static QString bodyOf(const TranscriptionRecord& record);
    QString recordTxt(const TranscriptionRecord& record) const;
    QString recordMarkdown(const TranscriptionRecord& record) const;
    QString languageCode() const;
    CoResult<QByteArray> renderPdf(QList<TranscriptionRecord> records, QString operation);
    CoTask writeFile(QString path, QByteArray bytes);
    // Runs off the main loop: the fonts are registered before.
    static QByteArray pdfBytes(const QList<TranscriptionRecord>& records, const PdfFont& regular, const PdfFont& bold,
                               const QString& languageCode);
    void log(const QString& message) const;

    std::shared_ptr<SystemFontPort> fonts_;
    std::shared_ptr<FileLogger> log_;
    LanguageSource language_;
    std::optional<PdfFont> regular_;
    std::optional<PdfFont> bold_;
};

}  // namespace varnel

/*
 * Turns transcription records into text, Markdown or PDF and writes the results to disk. Text and
 * Markdown are built synchronously from per-record helpers that the single and the multi-record
 * forms share. PDF export first resolves both font weights and the language code, then hands the
 * layout to a worker through QtConcurrent; saving likewise works out the file mode first and
 * writes on a worker. The workers hand back plain structs with an error string, which the awaiting
 * coroutine turns into a VarnelError again.
 */
#include "storage/ExportService.h"

#include "core/AtomicFile.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "platform/SystemFontPort.h"
#include "storage/PdfFlow.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace varnel {

namespace {

const QString kTag = QStringLiteral("ExportService");
const QColor kHeaderGrey(97, 97, 97);

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The mode a new file gets: 0666 less the process's umask.
unsigned newFileMode() {
    // umask() has no form that just reads, so the mask is set to 0 to learn the old value and put
    // back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644, with 077 it gives 0600.
    return 0666 & ~mask;
}

// What the PDF worker hands back. A non-empty error means the render failed and bytes is to be
// ignored.
struct Rendered {
    QByteArray bytes;
    QString error;
};

// What the file worker hands back. size is filled in only when ok is true, error is read only when
// it is false.
struct Written {
    bool ok = false;
    qint64 size = 0;
    QString error;
};

// Used for log lines: a record that has no id yet shows up as "null".
QString idText(const TranscriptionRecord& record) {
    return record.id ? QString::number(*record.id) : QStringLiteral("null");
}

}  // namespace

// Any of the three may be empty: without fonts the PDF falls back to Helvetica, without a logger
// the messages are dropped, and without a language source the code is "en".
ExportService::ExportService(std::shared_ptr<SystemFontPort> fonts, std::shared_ptr<FileLogger> log,
                             LanguageSource language)
    : fonts_(std::move(fonts)), log_(std::move(log)), language_(std::move(language)) {}

void ExportService::log(const QString& message) const {
    if (log_) log_->log(kTag, message);
}

// A mode not listed here is returned as it stands, so the export shows the stored id instead of an
// empty label.
QString ExportService::modeLabel(const QString& mode) {
    if (mode == QLatin1String("dictation")) return QStringLiteral("Диктовка");
    if (mode == QLatin1String("note")) return QStringLiteral("Заметка");
    if (mode == QLatin1String("message")) return QStringLiteral("Сообщение");
    if (mode == QLatin1String("planning")) return QStringLiteral("Планирование");
    return mode;
}

QString ExportService::languageCode() const { return language_ ? language_() : QStringLiteral("en"); }

QString ExportService::dateFormat(const QDateTime& when) const { return dateFormatIn(when, languageCode()); }

// Any code other than "ru" gives US English. The pattern is fixed, so the locale decides the month
// name and not the order of the parts: "5 Mar 2024, 09:07" in English.
QString ExportService::dateFormatIn(const QDateTime& when, const QString& code) {
    const QLocale locale = code == QLatin1String("ru") ? QLocale(QLocale::Russian, QLocale::Russia)
                                                       : QLocale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(when, QStringLiteral("d MMM yyyy, HH:mm"));
}

QString ExportService::formatDuration(qint64 seconds) {
    // A negative duration counts as zero. 75 gives "01:15", 3725 gives "62:05", and 6000 gives
    // "100:00", as two digits is a minimum width and not a limit.
    const qint64 s = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString ExportService::defaultFileName(ExportFormat format, QDate today) {
    // The date is written year first, so files sorted by name are also sorted by day. Nothing is
    // put between the date and the extension here.
    return QStringLiteral("transcriptions_") + today.toString(QStringLiteral("yyyy-MM-dd")) + exportFormatExtension(format);
}

// The processed text wins as soon as it is set, even when it is an empty string; the raw text is
// used only when there is no processed text at all.
QString ExportService::bodyOf(const TranscriptionRecord& record) {
    return record.processedText ? *record.processedText : record.text;
}

// Does no logging, so an export of many records logs its totals and not a line per record. The
// text ends in exactly one added newline, which the separator in formatAllAsTxt counts on.
QString ExportService::recordTxt(const TranscriptionRecord& record) const {
    return QStringLiteral("Дата: ") + dateFormat(record.createdAt.toDateTime()) + QLatin1Char('\n') +
           QStringLiteral("Режим: ") + modeLabel(record.mode) + QLatin1Char('\n') + QStringLiteral("Длительность: ") +
           formatDuration(record.durationSeconds) + QStringLiteral("\n\n") + bodyOf(record) + QLatin1Char('\n');
}

QString ExportService::recordMarkdown(const TranscriptionRecord& record) const {
    // The blank line before "---" matters: directly under a line of text, Markdown would read the
    // dashes as a heading underline and not as a rule.
    return QStringLiteral("# Транскрипция — ") + dateFormat(record.createdAt.toDateTime()) + QStringLiteral("\n\n") +
           QStringLiteral("**Режим:** ") + modeLabel(record.mode) + QStringLiteral(" | **Длительность:** ") +
           formatDuration(record.durationSeconds) + QStringLiteral("\n\n---\n\n") + bodyOf(record) + QLatin1Char('\n');
}

QString ExportService::formatAsTxt(const TranscriptionRecord& record) const {
    log(QStringLiteral("formatAsTxt: id=") + idText(record) + QStringLiteral(", mode=") + record.mode);
    const QString text = recordTxt(record);
    // The size counts UTF-16 units, so it differs from the byte count that saveToFile logs: a
    // Cyrillic letter is one here and two bytes in UTF-8.
    log(QStringLiteral("formatAsTxt: ") + QString::number(text.size()) + QStringLiteral(" символов"));
    return text;
}

QString ExportService::formatAllAsTxt(const QList<TranscriptionRecord>& records) const {
    log(QStringLiteral("formatAllAsTxt: ") + QString::number(records.size()) + QStringLiteral(" записей"));
    // The record before ends in a newline, so the leading one here makes a blank line; then come
    // 60 equals signs and another blank line.
    const QString separator = QStringLiteral("\n") + QString(60, QLatin1Char('=')) + QStringLiteral("\n\n");
    QString text;
    for (qsizetype i = 0; i < records.size(); ++i) {
        // The separator goes between records, so one record gives the same text as formatAsTxt and
        // an empty list gives an empty string.
        if (i > 0) text += separator;
        text += recordTxt(records[i]);
    }
    log(QStringLiteral("formatAllAsTxt: ") + QString::number(text.size()) + QStringLiteral(" символов"));
    return text;
}

QString ExportService::formatAsMarkdown(const TranscriptionRecord& record) const {
    log(QStringLiteral("formatAsMarkdown: id=") + idText(record) + QStringLiteral(", mode=") + record.mode);
    const QString text = recordMarkdown(record);
    log(QStringLiteral("formatAsMarkdown: ") + QString::number(text.size()) + QStringLiteral(" символов"));
    return text;
}

QString ExportService::formatAllAsMarkdown(const QList<TranscriptionRecord>& records) const {
    log(QStringLiteral("formatAllAsMarkdown: ") + QString::number(records.size()) + QStringLiteral(" записей"));
    QString text;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0) text += QStringLiteral("\n---\n\n");
        text += recordMarkdown(records[i]);
    }
    log(QStringLiteral("formatAllAsMarkdown: ") + QString::number(text.size()) + QStringLiteral(" символов"));
    return text;
}

QFuture<PdfFont> ExportService::loadPdfFont(bool bold) {
    // A reference to the member of this weight, so the assignment at the end fills the cache.
    std::optional<PdfFont>& cached = bold ? bold_ : regular_;
    if (cached) return readyFuture(*cached);
    PdfFont font;
    font.bold = bold;
    const std::optional<QByteArray> bytes = fonts_ ? fonts_->findCyrillicFont(bold) : std::nullopt;
    // A missing font is no error: the family stays at PdfFont's default, the export goes on, and
    // this outcome is cached like a found font.
    if (!bytes) {
        log(QStringLiteral("WARN: системный шрифт с кириллицей не найден, fallback на Helvetica"));
    } else {
        const int id = QFontDatabase::addApplicationFontFromData(*bytes);
        // Qt reports a font it cannot load with the id -1; a loaded one may still name no family,
        // and both cases end in the failure below.
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            // Returns before the cache is filled, so a later export looks the font up again.
            return failedFuture<PdfFont>(std::make_exception_ptr(
                VarnelError(QStringLiteral("the font file could not be read (bold=") + flag(bold) + QLatin1Char(')'))));
        }
        log(QStringLiteral("Загружен кириллический шрифт (bold=") + flag(bold) + QLatin1Char(')'));
        font.family = families.first();
        font.cyrillic = true;
    }
    cached = font;
    return readyFuture(font);
}

// Static, with the language code passed in, because it runs on the worker and must not reach into
// the service's members.
void ExportService::pdfRecordHeader(PdfFlow& flow, const TranscriptionRecord& record, const PdfFont& regular,
                                    const PdfFont& bold, const QString& languageCode) {
    flow.text(QStringLiteral("Транскрипция — ") + dateFormatIn(record.createdAt.toDateTime(), languageCode), bold.at(16),
              Qt::black);
    flow.space(4);
    flow.text(QStringLiteral("Режим: ") + modeLabel(record.mode) + QStringLiteral("  |  Длительность: ") +
                  formatDuration(record.durationSeconds),
              regular.at(10), kHeaderGrey);
}

QByteArray ExportService::pdfBytes(const QList<TranscriptionRecord>& records, const PdfFont& regular,
                                   const PdfFont& bold, const QString& languageCode) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys flow and then writer before bytes is returned. The buffer and
        // its byte array are declared outside because they have to outlive the writer that fills
        // them.
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one device unit is one point, so page margins, gaps and font sizes
        // share a single unit.
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("Varnel"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kPageMargin, kPageMargin, kPageMargin, kPageMargin),
                                         QPageLayout::Point));
        PdfFlow flow(&writer);
        // Thrown on the worker and caught by the job in renderPdf, which passes it on as text.
        if (!flow.isActive()) throw VarnelError(QStringLiteral("the PDF writer could not start"));
        for (qsizetype i = 0; i < records.size(); ++i) {
            // The gap and rule come before every record but the first, so the document neither
            // starts nor ends with a separator.
            if (i > 0) {
                flow.space(24);
                flow.rule(1, 16);
                flow.space(16);
            }
            pdfRecordHeader(flow, records[i], regular, bold, languageCode);
            flow.space(8);
            flow.rule(0.5, 16);
            flow.space(12);
            flow.text(bodyOf(records[i]), regular.at(12), Qt::black, 6);
        }
        flow.finish();
    }
    return bytes;
}

// The parameters are taken by value because a coroutine outlives its call: a reference to the
// caller's list could dangle once the first await suspends.
CoResult<QByteArray> ExportService::renderPdf(QList<TranscriptionRecord> records, QString operation) {
    const PdfFont regular = co_await loadPdfFont(false);
    const PdfFont bold = co_await loadPdfFont(true);
    // Read once before the job starts, so every header in the document uses the same language even
    // if the user switches it meanwhile.
    const QString code = languageCode();
    // A named job: GCC 12 destroys a lambda temporary inside co_await twice.
    auto job = [records, regular, bold, code] {
        try {
            return Rendered{pdfBytes(records, regular, bold, code), {}};
        } catch (const std::exception& e) {
            return Rendered{{}, errorText(e)};
        }
    };
    QFuture<Rendered> running = QtConcurrent::run(std::move(job));
    const Rendered rendered = co_await running;
    // The worker's failure becomes an exception again here, so callers see it through the future.
    if (!rendered.error.isEmpty()) throw VarnelError(rendered.error);
    log(operation + QStringLiteral(": ") + QString::number(rendered.bytes.size()) + QStringLiteral(" байт"));
    co_return rendered.bytes;
}

QFuture<QByteArray> ExportService::formatAsPdf(const TranscriptionRecord& record) {
    log(QStringLiteral("formatAsPdf: id=") + idText(record) + QStringLiteral(", mode=") + record.mode);
    return renderPdf({record}, QStringLiteral("formatAsPdf"));
}

QFuture<QByteArray> ExportService::formatAllAsPdf(const QList<TranscriptionRecord>& records) {
    log(QStringLiteral("formatAllAsPdf: ") + QString::number(records.size()) + QStringLiteral(" записей"));
    return renderPdf(records, QStringLiteral("formatAllAsPdf"));
}

QFuture<void> ExportService::saveToFile(const QString& path, const QString& text) {
    // The text is encoded without a byte order mark.
    return saveToFile(path, text.toUtf8());
}

QFuture<void> ExportService::saveToFile(const QString& path, const QByteArray& bytes) { return writeFile(path, bytes); }

CoTask ExportService::writeFile(QString path, QByteArray bytes) {
    log(QStringLiteral("saveToFile: path=") + path);
    // Worked out before the job starts, because umask is state of the whole process; the worker
    // gets just the resulting number.
    const unsigned mode = newFileMode();
    auto job = [path, bytes, mode] {
        Written w;
        w.ok = AtomicFile::write(path, bytes, mode, &w.error);
        // Read back from the disk, so the log reports what the file really holds and not what was
        // asked for.
        if (w.ok) w.size = QFileInfo(path).size();
        return w;
    };
    QFuture<Written> running = QtConcurrent::run(std::move(job));
    const Written written = co_await running;
    if (!written.ok) {
        log(QStringLiteral("saveToFile: ОШИБКА ") + written.error);
        throw VarnelError(written.error);
    }
    log(QStringLiteral("saveToFile: записано ") + QString::number(written.size) + QStringLiteral(" байт → ") + path);
}

}  // namespace varnel

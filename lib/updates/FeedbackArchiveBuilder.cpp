/*
 * Turns a feedback report into named byte entries and packs them with libzip into a ZIP archive
 * held in memory. buildZip calls entries and then zip, and logs before and after. A libzip failure
 * is thrown as VarnelError, while ZipWriter's destructor releases whatever is still held at that
 * point.
 */
#include "updates/FeedbackArchiveBuilder.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/FileLogger.h"

#include <zip.h>

#include <vector>

namespace varnel {

namespace {
const QString kZipTag = QStringLiteral("feedback-zip");

QByteArray indented(const OrderedJson& j) { return QByteArray::fromStdString(j.dump(2)); }

QString zipErrorText(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

// Owns an archive under construction and its in-memory source.
struct ZipWriter {
    zip_source_t* buffer = nullptr;
    zip_t* archive = nullptr;
    ~ZipWriter() {
        // Discarding drops the archive's own reference to the buffer without writing anything; the
        // next line gives up ours.
        if (archive) zip_discard(archive);
        if (buffer) zip_source_free(buffer);
    }
};
}  // namespace

FeedbackArchiveBuilder::FeedbackArchiveBuilder(std::shared_ptr<FileLogger> log) : log_(std::move(log)) {}

QList<std::pair<QString, QByteArray>> FeedbackArchiveBuilder::entries(const FeedbackReport& report) {
    // The report, system information and config entries are present in each archive, while errors
    // and the user message get one only when not empty. A report with two logs and neither of
    // those gives 5 entries.
    QList<std::pair<QString, QByteArray>> out;
    out.append({QStringLiteral("report.json"), indented(report.toJson())});
    QString info;
    for (const auto& [key, value] : report.systemInfo()) {
        info += QStringLiteral("=== ") + key + QStringLiteral(" ===\n") + value + QStringLiteral("\n\n");
    }
    out.append({QStringLiteral("system_info.txt"), info.toUtf8()});
    for (const auto& [name, text] : report.logs()) out.append({QStringLiteral("logs/") + name, text.toUtf8()});
    if (!report.errors().isEmpty()) {
        out.append({QStringLiteral("error_summary.txt"), report.errors().join(QLatin1Char('\n')).toUtf8()});
    }
    if (!report.userMessage().isEmpty()) out.append({QStringLiteral("user_message.txt"), report.userMessage().toUtf8()});
    // An empty config is written as an empty object, so config.json holds a JSON object in that
    // case too.
    out.append({QStringLiteral("config.json"), report.config().empty() ? QByteArray("{}") : indented(report.config())});
    return out;
}

QByteArray FeedbackArchiveBuilder::zip(const QList<std::pair<QString, QByteArray>>& entries) {
    ZipWriter w;
    zip_error_t error;
    zip_error_init(&error);
    w.buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!w.buffer) {
        // The text must be copied before zip_error_fini, which may free the string that the error
        // hands out.
        const QString why = zipErrorText(&error);
        zip_error_fini(&error);
        throw VarnelError(QStringLiteral("ZIP: ") + why);
    }
    // The archive takes a reference; the buffer stays ours to read back.
    zip_source_keep(w.buffer);
    w.archive = zip_open_from_source(w.buffer, ZIP_TRUNCATE, &error);
    if (!w.archive) {
        zip_source_free(w.buffer);  // the reference the archive did not take
        const QString why = zipErrorText(&error);
        zip_error_fini(&error);
        throw VarnelError(QStringLiteral("ZIP: ") + why);
    }
    zip_error_fini(&error);
    // Does not return, so the code after a failed check can rely on its result. It reads the
    // message from w.archive, which therefore has to stay set until the close has succeeded.
    auto fail = [&w](const QString& what) {
        throw VarnelError(QStringLiteral("ZIP: %1: %2").arg(what, QString::fromUtf8(zip_strerror(w.archive))));
    };
    for (const auto& [name, bytes] : entries) {
        // The entry reads the bytes when the archive is closed; `entries`
        // outlives that.
        zip_source_t* source = zip_source_buffer(w.archive, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
        if (!source) fail(name);
        const zip_int64_t index = zip_file_add(w.archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            fail(name);
        }
        if (zip_set_file_compression(w.archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) fail(name);
    }
    // The entries are read, compressed and written into the buffer here, so errors in that work
    // surface only now. After a failed close the archive still exists and is left to the
    // destructor.
    if (zip_close(w.archive) != 0) fail(QStringLiteral("close"));
    // A successful close has freed the archive, and the destructor must not discard it again.
    w.archive = nullptr;

    zip_stat_t st;
    zip_stat_init(&st);
    // The size counts only if its valid bit is set, and the source has to be open before it can be
    // read. The buffer is still there after the close because of the extra reference taken above.
    if (zip_source_stat(w.buffer, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(w.buffer) != 0) {
        throw VarnelError(QStringLiteral("ZIP: ") + QString::fromUtf8(zip_error_strerror(zip_source_error(w.buffer))));
    }
    QByteArray out(static_cast<qsizetype>(st.size), Qt::Uninitialized);
    const zip_int64_t read = zip_source_read(w.buffer, out.data(), st.size);
    zip_source_close(w.buffer);
    // The array starts uninitialised, so a short read has to throw; otherwise the result would end
    // in bytes that were never written.
    if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) {
        throw VarnelError(QStringLiteral("ZIP: ") + QString::fromUtf8(zip_error_strerror(zip_source_error(w.buffer))));
    }
    return out;
}

QByteArray FeedbackArchiveBuilder::buildZip(const FeedbackReport& report) const {
    // The builder must have been given a logger, since log_ is used here without a null test.
    log_->log(kZipTag, QStringLiteral("Создание ZIP-архива для ") + enumId(report.type()));
    AppLog::debugPrint(QStringLiteral("[feedback-zip] Генерация ZIP..."));
    const auto list = entries(report);
    const QByteArray bytes = zip(list);
    log_->log(kZipTag, QStringLiteral("ZIP создан: %1 байт, %2 файлов").arg(bytes.size()).arg(list.size()));
    AppLog::debugPrint(QStringLiteral("[feedback-zip] ZIP готов: %1 байт").arg(bytes.size()));
    return bytes;
}

}  // namespace varnel

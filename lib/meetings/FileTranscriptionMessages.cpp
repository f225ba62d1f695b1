/*
 * Converts the workers' results, metadata and failures to plain QVariantMaps and back, so that
 * only basic Qt values cross between threads. Where a writer has a reader here, the two share
 * their key names and value types, and a change to one needs the same change in the other. Enums
 * travel as their index, and an absent optional travels as an invalid QVariant. Exceptions are
 * reduced to a "kind" string with the few fields needed to build them again. The functions keep no
 * state, so they may be called in any order.
 */
#include "meetings/FileTranscriptionMessages.h"

#include "core/Errors.h"
#include "core/enums/EnumSupport.h"
#include "meetings/FileTranscriptionErrors.h"

#include <QVariantList>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// Each writer below sets this key, sliceProgress() through progress().
const QString kType = u"type"_s;

// None becomes an invalid QVariant, which textOrNone() turns back into none. A present but empty
// string stays present, because in Qt 6 QVariant::isNull() does not look inside the string.
QVariant optionalText(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

std::optional<QString> textOrNone(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

// The check comes first because toInt() would turn an absent value into 0, which is also a
// possible track index. A key missing from the map reads as none too, since QVariantMap::value()
// then gives an invalid QVariant.
std::optional<int> intOrNone(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toInt();
}

FileTranscriptionPhase phaseOf(int index) {
    const auto values = enumValues<FileTranscriptionPhase>();
    return index >= 0 && index < int(values.size()) ? values[std::size_t(index)] : FileTranscriptionPhase::extracting;
}

}  // namespace

// The phase is sent as its index, so the order of the enumerators is part of the message format.
QVariantMap FileTranscriptionMessages::progress(FileTranscriptionPhase phase, double value) {
    return {{kType, u"progress"_s}, {u"phase"_s, enumIndex(phase)}, {u"value"_s, value}};
}

// Has the same "type" as progress(); the extra "index" key is what tells the two apart.
QVariantMap FileTranscriptionMessages::sliceProgress(int index, FileTranscriptionPhase phase, double value) {
    QVariantMap message = progress(phase, value);
    message.insert(u"index"_s, index);
    return message;
}

// An unknown duration or size is sent as an invalid QVariant, not as 0, so that metadataFrom() can
// tell "unknown" from an empty file.
QVariantMap FileTranscriptionMessages::metadata(const FileMediaMetadata& metadata) {
    return {{kType, u"metadata"_s},
            {u"durationSeconds"_s, metadata.durationSeconds ? QVariant(*metadata.durationSeconds) : QVariant()},
            {u"durationIsEstimated"_s, metadata.durationIsEstimated},
            {u"fileSizeBytes"_s, metadata.sizeBytes ? QVariant(*metadata.sizeBytes) : QVariant()}};
}

FileMediaMetadata FileTranscriptionMessages::metadataFrom(const QVariantMap& message) {
    FileMediaMetadata metadata;
    const QVariant duration = message.value(u"durationSeconds"_s);
    if (duration.isValid() && !duration.isNull()) metadata.durationSeconds = duration.toDouble();
    metadata.durationIsEstimated = message.value(u"durationIsEstimated"_s).toBool();
    // Read as 64 bits, since media files can exceed the 2 GiB that an int can count.
    const QVariant size = message.value(u"fileSizeBytes"_s);
    if (size.isValid() && !size.isNull()) metadata.sizeBytes = size.toLongLong();
    return metadata;
}

QVariantMap FileTranscriptionMessages::log(const QString& line) { return {{kType, u"log"_s}, {u"message"_s, line}}; }

QVariantMap FileTranscriptionMessages::result(const FileTranscriptionResult& result) {
    // The starts are boxed one by one into a QVariantList, which resultFrom() unboxes in the same
    // order. Entry i belongs to segment i, as with starts 0 and 30000 for two segments.
    QVariantList starts;
    for (qint64 start : result.segmentStartsMs) starts << start;
    return {{kType, u"result"_s},
            {u"text"_s, result.text},
            {u"segments"_s, result.segments},
            {u"durationSeconds"_s, result.durationSeconds},
            {u"filePath"_s, result.filePath},
            {u"fileName"_s, result.fileName},
            {u"sourceKind"_s, enumIndex(result.sourceKind)},
            {u"audioTrackIndex"_s, result.audioTrackIndex ? QVariant(*result.audioTrackIndex) : QVariant()},
            {u"segmentStartsMs"_s, starts}};
}

// Does not check "type". Missing keys give the defaults of the QVariant conversions, such as empty
// text and duration 0.
FileTranscriptionResult FileTranscriptionMessages::resultFrom(const QVariantMap& message) {
    FileTranscriptionResult result;
    result.text = message.value(u"text"_s).toString();
    result.segments = message.value(u"segments"_s).toStringList();
    result.durationSeconds = message.value(u"durationSeconds"_s).toInt();
    result.filePath = message.value(u"filePath"_s).toString();
    result.fileName = message.value(u"fileName"_s).toString();
    // Compared with the index of video instead of being cast, so an unexpected number gives audio
    // and never an invalid enumerator.
    result.sourceKind = message.value(u"sourceKind"_s).toInt() == enumIndex(MediaKind::video) ? MediaKind::video
                                                                                             : MediaKind::audio;
    result.audioTrackIndex = intOrNone(message.value(u"audioTrackIndex"_s));
    for (const QVariant& start : message.value(u"segmentStartsMs"_s).toList()) result.segmentStartsMs << start.toLongLong();
    return result;
}

QVariantMap FileTranscriptionMessages::batchResult(const QList<FileTranscriptionResult>& results) {
    QVariantList maps;
    // Each entry is a complete result() map with its own "type", so batchResultFrom() can hand it
    // to resultFrom() unchanged. The order of the files is kept.
    for (const FileTranscriptionResult& r : results) maps << result(r);
    return {{kType, u"batchResult"_s}, {u"results"_s, maps}};
}

QList<FileTranscriptionResult> FileTranscriptionMessages::batchResultFrom(const QVariantMap& message) {
    QList<FileTranscriptionResult> results;
    for (const QVariant& r : message.value(u"results"_s).toList()) results << resultFrom(r.toMap());
    return results;
}

// Finds the type by rethrowing and catching, as an exception_ptr cannot be inspected directly. The
// pointer must not be null, because std::rethrow_exception() requires an exception. A new typed
// failure needs a handler here, before catch (...), and a branch in errorFrom(); otherwise it
// arrives as "other".
QVariantMap FileTranscriptionMessages::error(const std::exception_ptr& error) {
    QVariantMap message{{kType, u"error"_s}};
    try {
        std::rethrow_exception(error);
    } catch (const FileTranscriptionCancelled&) {
        message.insert(u"kind"_s, u"cancelled"_s);
    } catch (const UnsupportedMediaFormatException& e) {
        message.insert(u"kind"_s, u"unsupportedFormat"_s);
        message.insert(u"path"_s, e.path());
    } catch (const DurationWarningException& e) {
        message.insert(u"kind"_s, u"durationWarning"_s);
        message.insert(u"durationSeconds"_s, e.seconds());
    } catch (const MultipleAudioTracksException& e) {
        QVariantList tracks;
        for (const AudioTrackInfo& t : e.tracks()) {
            tracks << QVariantMap{{u"index"_s, t.index},
                                  {u"codec"_s, optionalText(t.codec)},
                                  {u"language"_s, optionalText(t.language)},
                                  {u"channels"_s, t.channels ? QVariant(*t.channels) : QVariant()}};
        }
        message.insert(u"kind"_s, u"multipleAudioTracks"_s);
        message.insert(u"tracks"_s, tracks);
    } catch (const NoAudioTrackException& e) {
        message.insert(u"kind"_s, u"noAudioTrack"_s);
        message.insert(u"message"_s, e.message());
    } catch (...) {
        // Only the text survives here: errorFrom() rebuilds such a failure as a StateError,
        // whatever its type was.
        message.insert(u"kind"_s, u"other"_s);
        message.insert(u"message"_s, currentErrorText());
    }
    return message;
}

// Tests the kinds in turn; "other", an unknown kind and a missing one all fall through to the
// StateError at the end. The result is therefore never a null pointer.
std::exception_ptr FileTranscriptionMessages::errorFrom(const QVariantMap& message) {
    const QString kind = message.value(u"kind"_s).toString();
    if (kind == u"cancelled"_s) return std::make_exception_ptr(FileTranscriptionCancelled());
    if (kind == u"unsupportedFormat"_s)
        return std::make_exception_ptr(UnsupportedMediaFormatException(message.value(u"path"_s).toString()));
    if (kind == u"durationWarning"_s)
        return std::make_exception_ptr(DurationWarningException(message.value(u"durationSeconds"_s).toDouble()));
    if (kind == u"multipleAudioTracks"_s) {
        AudioTrackList tracks;
        for (const QVariant& v : message.value(u"tracks"_s).toList()) {
            const QVariantMap t = v.toMap();
            // Codec, language and channels stay none when they were not known, so the main side
            // does not see an empty name or 0 channels in their place.
            tracks << AudioTrackInfo{t.value(u"index"_s).toInt(), textOrNone(t.value(u"codec"_s)),
                                     textOrNone(t.value(u"language"_s)), intOrNone(t.value(u"channels"_s))};
        }
        return std::make_exception_ptr(MultipleAudioTracksException(tracks));
    }
    if (kind == u"noAudioTrack"_s) {
        // The fallback text is used only when "message" is absent; an empty message is kept as it
        // is.
        return std::make_exception_ptr(
            NoAudioTrackException(textOrNone(message.value(u"message"_s)).value_or(u"В файле не найдена аудиодорожка"_s)));
    }
    return std::make_exception_ptr(StateError(
        textOrNone(message.value(u"message"_s)).value_or(u"File transcription isolate вернул неизвестную ошибку"_s)));
}

}  // namespace varnel

/*
 * Turns a method name and a loosely typed argument into a call on MainWindowShell, its paste
 * object or its overlay panel. handleWindowCall() picks the branch by name, checks and copies the
 * argument, and hands a closure to posted(), which queues it on the application object and returns
 * a future. The closure finishes that future through its Answer, for most methods with an empty
 * value as soon as the work is done, for the two paste methods when the paste reports back. The
 * shell is held weakly and tested both on arrival and again when the queued turn starts.
 */
#include "WindowChannelDispatcher.h"

#include "MainWindowShell.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/MethodChannel.h"

#include <QCoreApplication>
#include <QPromise>
#include <climits>
#include <memory>

namespace varnel {

namespace {

// Looks at the stored type and converts nothing: 3.0 and "3" both fail. Every type listed fits a
// qint64, so toLongLong() loses nothing after this test.
bool isInt(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong: return true;
    default: return false;
    }
}
// An integer passes where a double is expected.
bool isNumber(const QVariant& v) { return v.metaType().id() == QMetaType::Double || isInt(v); }
// A key absent from a map yields an invalid QVariant, which fails this and the neighbouring tests,
// so callers treat missing and mistyped values alike.
bool isString(const QVariant& v) { return v.metaType().id() == QMetaType::QString; }
bool isBool(const QVariant& v) { return v.metaType().id() == QMetaType::Bool; }
bool isMap(const QVariant& v) { return v.metaType().id() == QMetaType::QVariantMap; }
bool isBytes(const QVariant& v) { return v.metaType().id() == QMetaType::QByteArray; }

QFuture<QVariant> badArgs(const QString& message) { return MethodChannel::error(QStringLiteral("BAD_ARGS"), message); }

using Answer = std::function<void(const QVariant&)>;

// Runs the work on a later main-loop turn; the call is answered when the
// work calls its answer (once).
QFuture<QVariant> posted(const QPointer<MainWindowShell>& shell, std::function<void(MainWindowShell&, Answer)> work) {
    // Shared because QPromise can only be moved, while the std::function that holds it must be
    // copyable. If all copies of the answer are dropped uncalled, the promise's destructor cancels
    // the future, so the caller is not left waiting.
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QFuture<QVariant> future = promise->future();
    // The application object is the context, not the shell: Qt discards queued calls whose context
    // is deleted, and the caller would then get a cancelled future instead of an empty answer. One
    // receiver for all calls also keeps them in the order they were posted.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shell, work = std::move(work), promise] {
            // Copies of the answer share this flag, so whichever is called first wins and later
            // calls do nothing.
            auto answered = std::make_shared<bool>(false);
            Answer answer = [promise, answered](const QVariant& value) {
                if (*answered) return;
                *answered = true;
                promise->addResult(value);
                promise->finish();
            };
            // The shell may have been destroyed between the post and this turn. The call then
            // succeeds with an empty value, not with NO_WINDOW.
            if (!shell) {
                answer(QVariant());
                return;
            }
            work(*shell, answer);
        },
        Qt::QueuedConnection);
    return future;
}

QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
}  // namespace

void WindowChannelDispatcher::install(const QString& channelName, MainWindowShell* shell) {
    // The handler can outlive the shell: the QPointer becomes null and handleWindowCall() answers
    // NO_WINDOW.
    MethodChannel::setPlatformHandler(channelName, [weak = QPointer<MainWindowShell>(shell)](
                                                       const QString& method, const QVariant& arguments) {
        return handleWindowCall(weak, method, arguments);
    });
}

// Accepts a bare string, which leaves the options at PasteRequest's defaults, or a map in which
// only "text" is required. An option of the wrong type is ignored and does not fail the call:
// {text: "hi", appendSpace: true, pasteDelayMs: "50"} gives the text "hi " and the default delay.
std::optional<PasteRequest> WindowChannelDispatcher::pasteRequestFrom(const QVariant& arguments) {
    PasteRequest r;
    bool appendSpace = false;
    if (isString(arguments)) {
        r.text = arguments.toString();
    } else if (isMap(arguments)) {
        const QVariantMap m = arguments.toMap();
        if (!isString(m.value(QStringLiteral("text")))) return std::nullopt;
        r.text = m.value(QStringLiteral("text")).toString();
        if (const QVariant v = m.value(QStringLiteral("method")); isString(v)) r.method = v.toString();
        if (const QVariant v = m.value(QStringLiteral("clipboardHandling")); isString(v)) r.clipboardHandling = v.toString();
        if (const QVariant v = m.value(QStringLiteral("autoSubmit")); isString(v)) r.autoSubmit = v.toString();
        if (const QVariant v = m.value(QStringLiteral("appendSpace")); isBool(v)) appendSpace = v.toBool();
        if (const QVariant v = m.value(QStringLiteral("pasteDelayMs")); isInt(v)) {
            // Clamped before the narrowing, so 3000000000 becomes 2147483647 and does not wrap to
            // a negative number. Negative delays are kept here, whereas typeDelayMs below turns -5
            // into 0.
            r.pasteDelayMs = static_cast<int>(qBound(qint64(INT_MIN), v.toLongLong(), qint64(INT_MAX)));
        }
        if (const QVariant v = m.value(QStringLiteral("typeDelayMs")); isInt(v)) {
            r.typeDelayMs = static_cast<int>(qBound(qint64(0), v.toLongLong(), qint64(INT_MAX)));
        }
        if (const QVariant v = m.value(QStringLiteral("methodsByClass")); isMap(v)) {
            const QVariantMap rows = v.toMap();
            for (auto it = rows.begin(); it != rows.end(); ++it) {
                // Class names are stored in lower case, so a lookup has to lower its key too. A
                // row whose value is not a string is skipped and the others still count.
                if (isString(*it)) r.methodsByClass.insert(it.key().toLower(), it->toString());
            }
        }
    } else {
        return std::nullopt;
    }
    // Added after the text is read, so an empty text with appendSpace becomes a single space.
    if (appendSpace) r.text += u' ';
    return r;
}

// Cannot fail: {visible: true, revision: 7.0} sets visible and leaves revision at its default,
// because a double is not taken for an integer.
TranscriptPreviewUpdate WindowChannelDispatcher::transcriptUpdateFrom(const QVariantMap& m) {
    TranscriptPreviewUpdate u;
    if (const QVariant v = m.value(QStringLiteral("visible")); isBool(v)) u.visible = v.toBool();
    if (const QVariant v = m.value(QStringLiteral("committedText")); isString(v)) u.committedText = v.toString();
    if (const QVariant v = m.value(QStringLiteral("hypothesisText")); isString(v)) u.hypothesisText = v.toString();
    if (const QVariant v = m.value(QStringLiteral("revision")); isInt(v)) u.revision = v.toLongLong();
    if (const QVariant v = m.value(QStringLiteral("isStable")); isBool(v)) u.isStable = v.toBool();
    if (const QVariant v = m.value(QStringLiteral("lineBucket")); isInt(v)) u.lineBucket = v.toLongLong();
    return u;
}

// The closures run after this function has returned, so they capture values and never references
// to the arguments. A BAD_ARGS answer is returned directly, without a posted turn, and can
// therefore arrive before the answers of calls queued earlier.
QFuture<QVariant> WindowChannelDispatcher::handleWindowCall(const QPointer<MainWindowShell>& shell,
                                                            const QString& method, const QVariant& args) {
    if (!shell || !shell->window()) {
        return MethodChannel::error(QStringLiteral("NO_WINDOW"), QStringLiteral("Window не доступен"));
    }

    if (method == QLatin1String("showRecordingOverlay")) {
        // A mode that is not a string is passed on as an empty one, not refused.
        const QString mode = isString(args) ? args.toString() : QString();
        AppLog::debugPrint(QStringLiteral("[overlay-channel] showRecordingOverlay: mode=") + mode);
        return posted(shell, [mode](MainWindowShell& s, Answer answer) {
            s.showRecordingOverlay(mode);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("hideRecordingOverlay")) {
        AppLog::debugPrint(QStringLiteral("[overlay-channel] hideRecordingOverlay"));
        return posted(shell, [](MainWindowShell& s, Answer answer) {
            s.hideRecordingOverlay();
            answer(QVariant());
        });
    }
    if (method == QLatin1String("finishRecordingAndPaste")) {
        const auto request = pasteRequestFrom(args);
        if (!request) return badArgs(QStringLiteral("Ожидается String или {text}"));
        // The log gets the text's length and the options, not the text itself.
        AppLog::debugPrint(QStringLiteral("[overlay-channel] finishRecordingAndPaste: ") +
              QString::number(MainWindowShell::characterCount(request->text)) + QStringLiteral(" символов, method=") +
              request->method + QStringLiteral(", submit=") + request->autoSubmit + QStringLiteral(", delayMs=") +
              QString::number(request->pasteDelayMs));
        // The future stays open until finish() calls back, however many turns that takes; the
        // answer is copied into the callback for this.
        return posted(shell, [r = *request](MainWindowShell& s, Answer answer) {
            // Answered with the outcome: App records whether the text arrived.
            s.paste().finish(s, r, [answer](PasteOutcome outcome) { answer(QVariant(enumId(outcome))); });
        });
    }
    if (method == QLatin1String("replaceRecentPaste")) {
        // An argument that is not a map gives an invalid QVariant, so the one string test below
        // covers a wrong argument, a missing key and a wrong value.
        const QVariant text = isMap(args) ? args.toMap().value(QStringLiteral("newText")) : QVariant();
        if (!isString(text)) return badArgs(QStringLiteral("Ожидается {newText}"));
        return posted(shell, [newText = text.toString()](MainWindowShell& s, Answer answer) {
            s.paste().replaceRecentPaste(s, newText, [answer](bool replaced) { answer(QVariant(replaced)); });
        });
    }
    if (method == QLatin1String("showOverlayProcessing")) {
        AppLog::debugPrint(QStringLiteral("[overlay-channel] showOverlayProcessing"));
        return posted(shell, [](MainWindowShell& s, Answer answer) {
            // Without a panel the call does nothing and still answers with an empty value, as in
            // the other overlay calls that go through overlayPanel().
            if (OverlayPanel* panel = s.overlayPanel()) panel->showProcessing();
            answer(QVariant());
        });
    }
    if (method == QLatin1String("setOverlayDecodesBehind")) {
        if (!isBool(args)) return badArgs(QStringLiteral("Ожидается Bool behind"));
        AppLog::debugPrint(QStringLiteral("[overlay-channel] setOverlayDecodesBehind: ") +
                           (args.toBool() ? QStringLiteral("true") : QStringLiteral("false")));
        return posted(shell, [behind = args.toBool()](MainWindowShell& s, Answer answer) {
            if (OverlayPanel* panel = s.overlayPanel()) panel->setDecodesBehind(behind);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("updateOverlayTimer")) {
        // Whole seconds only: 5.0 gets BAD_ARGS.
        if (!isInt(args)) return badArgs(QStringLiteral("Ожидается Int seconds"));
        return posted(shell, [seconds = args.toLongLong()](MainWindowShell& s, Answer answer) {
            if (OverlayPanel* panel = s.overlayPanel()) panel->updateTimer(seconds);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("updateOverlayWaveform")) {
        if (args.metaType().id() != QMetaType::QVariantList) return badArgs(QStringLiteral("Ожидается [Double] levels"));
        QList<double> levels;
        for (const QVariant& v : args.toList()) {
            // One bad element refuses the whole list before anything is posted. Integers may be
            // mixed in, so [0, 0.5] becomes 0.0 and 0.5, and an empty list passes.
            if (!isNumber(v)) return badArgs(QStringLiteral("Ожидается [Double] levels"));
            levels << v.toDouble();
        }
        return posted(shell, [levels](MainWindowShell& s, Answer answer) {
            if (OverlayPanel* panel = s.overlayPanel()) panel->updateWaveform(levels);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("setOverlayModeIcon")) {
        // Unlike the other calls this one checks its argument inside the posted turn and never
        // answers BAD_ARGS. Whatever fails, the icon stays a null image and the panel is still
        // updated with it.
        return posted(shell, [args](MainWindowShell& s, Answer answer) {
            QImage icon;
            const QVariantMap m = args.toMap();
            const QVariant rgba = m.value(QStringLiteral("rgba"));
            const QVariant w = m.value(QStringLiteral("width"));
            const QVariant h = m.value(QStringLiteral("height"));
            // The limit of 4096 per side keeps the byte count at 67108864 or less and makes the
            // later casts to int lossless.
            if (isMap(args) && isBytes(rgba) && isInt(w) && isInt(h) && w.toLongLong() > 0 && h.toLongLong() > 0 &&
                w.toLongLong() <= 4096 && h.toLongLong() <= 4096) {
                // Four bytes per pixel, without row padding: a 32 by 32 icon needs exactly 4096
                // bytes, and any other length is logged and leaves the icon null.
                const qint64 expected = w.toLongLong() * h.toLongLong() * 4;
                const qint64 received = rgba.toByteArray().size();
                if (received != expected) {
                    AppLog::debugPrint(QStringLiteral("[overlay-channel] setOverlayModeIcon: размер данных не совпадает (") +
                          QString::number(received) + QStringLiteral(" != ") + QString::number(expected) + u')');
                } else {
                    icon = MainWindowShell::imageFromRGBA(rgba.toByteArray(), int(w.toLongLong()), int(h.toLongLong()));
                }
            }
            if (OverlayPanel* panel = s.overlayPanel()) panel->updateModeIcon(icon);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("updateOverlayTranscript")) {
        if (!isMap(args)) {
            AppLog::debugPrint(QStringLiteral("[overlay-channel] updateOverlayTranscript: BAD_ARGS not a map"));
            return badArgs(QStringLiteral("Ожидается map transcript preview"));
        }
        // Converted before posting, so the log line and the queued update describe the same
        // values.
        const TranscriptPreviewUpdate u = transcriptUpdateFrom(args.toMap());
        AppLog::debugPrint(QStringLiteral("[overlay-channel] updateOverlayTranscript: visible=") + flag(u.visible) +
              QStringLiteral(" revision=") + QString::number(u.revision) + QStringLiteral(" stable=") + flag(u.isStable) +
              QStringLiteral(" bucket=") + QString::number(u.lineBucket) + QStringLiteral(" committedLen=") +
              QString::number(MainWindowShell::characterCount(u.committedText)) + QStringLiteral(" hypothesisLen=") +
              QString::number(MainWindowShell::characterCount(u.hypothesisText)));
        return posted(shell, [u](MainWindowShell& s, Answer answer) {
            if (OverlayPanel* panel = s.overlayPanel()) panel->updateTranscript(u);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("setWindowTypeHint")) {
        if (!isString(args)) return badArgs(QStringLiteral("Ожидается String hint"));
        return posted(shell, [hint = args.toString()](MainWindowShell& s, Answer answer) {
            s.applyWindowTypeHint(hint);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("setDecorated")) {
        if (!isBool(args)) return badArgs(QStringLiteral("Ожидается Bool"));
        return posted(shell, [decorated = args.toBool()](MainWindowShell& s, Answer answer) {
            s.applyDecorated(decorated);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("setMinimumSize")) {
        // toMap() gives an empty map for any other type, so the two reads are harmless before
        // isMap() is tested. Integers pass as well: {width: 800, height: 600.5} arrives as 800.0
        // and 600.5.
        const QVariantMap m = args.toMap();
        const QVariant w = m.value(QStringLiteral("width"));
        const QVariant h = m.value(QStringLiteral("height"));
        if (!isMap(args) || !isNumber(w) || !isNumber(h)) return badArgs(QStringLiteral("Ожидается {width, height}"));
        return posted(shell, [width = w.toDouble(), height = h.toDouble()](MainWindowShell& s, Answer answer) {
            s.applyMinimumSize(width, height);
            answer(QVariant());
        });
    }
    if (method == QLatin1String("checkAccessibilityPermission")) {
        // Runs in the caller's turn, right after the shell was tested, so it needs no second test.
        // It can also overtake work that was posted earlier and has not run yet.
        return readyFuture(QVariant(shell->checkAccessibilityPermission()));
    }
    if (method == QLatin1String("openAccessibilitySettings")) {
        // No desktop offers a pane that grants synthetic keys.
        AppLog::debugPrint(QStringLiteral("[autopaste] openAccessibilitySettings → opened=false"));
        return readyFuture(QVariant(false));
    }
    return MethodChannel::notImplemented();
}

}  // namespace varnel

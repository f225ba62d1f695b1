/*
 * Runs a language model on a worker thread and answers the commands that arrive through a
 * WorkerContext. llamaIsolateMain announces itself, checks and opens the library, loads the model,
 * then hands messages one after another to llamaIsolateHandle until that returns false or the port
 * closes. LlamaIsolateState carries the bindings, the model and the shared abort marks between the
 * two, and its destructor frees the model on paths without a dispose command. Failures go back as
 * "error" messages; a failed start leaves the worker idle instead of ending it.
 */
#include "llm/LlamaIsolate.h"

#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/WorkerPort.h"
#include "llm/LlamaConsole.h"
#include "llm/LlamaGenerationAborts.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFileName.h"
#include "runtime/LibraryIntegrityException.h"
#include "runtime/LibraryIntegrityVerifier.h"
#include "runtime/LlmBindings.h"
#include "runtime/RuntimePathResolver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>

namespace varnel {

namespace {
const QString kIsolatePrefix = QStringLiteral("[llama-isolate] ");
const QString kIsolateType = QStringLiteral("type");
const QString kIsolateId = QStringLiteral("id");
const QString kIsolateMessage = QStringLiteral("message");

void isolateSay(const QString& text) { llamaConsole(kIsolatePrefix + text); }

std::shared_ptr<LibraryIntegrityVerifier> defaultVerifier(const QString& baseDir) {
    return LibraryIntegrityVerifier::fromManifestsSync(baseDir, AppPaths::dataDir(), AppPaths::runtimeDir(), {})
        .verifier;
}

// A library the program downloaded into its runtime folder, rather than the
// copy installed with it.
bool isDownloaded(const QString& path) {
    const QString libs = QFileInfo(AppPaths::runtimeDir() + QStringLiteral("/libs")).absoluteFilePath();
    const QString file = QFileInfo(path).absoluteFilePath();
    // The added slash keeps a sibling such as libs-old from passing as the folder itself. The
    // paths are compared as text, made absolute first.
    return file.startsWith(libs + u'/');
}

// The checksum test of step 3 and the library of step 4; throws on either.
std::unique_ptr<LlmBindings> loadGrebe(FfiLoader& loader, const LlamaIsolateArgs& args, const QString& path) {
    std::shared_ptr<LibraryIntegrityVerifier> verifier;
    try {
        verifier = args.buildVerifier ? args.buildVerifier() : defaultVerifier(loader.baseDir());
        // A null verifier is turned into an exception so that it takes the same way as a builder
        // that threw.
        if (!verifier) throw StateError(QStringLiteral("no verifier"));
    } catch (...) {
        const QString error = currentErrorText();
        isolateSay(QStringLiteral("T5 integrity wiring пропущен: ") + error);
        // Without the test only the installed copy may run: a downloaded one
        // is exactly what the test is there for.
        if (isDownloaded(path)) {
            throw StateError(QStringLiteral("проверка целостности недоступна (") + error +
                             QStringLiteral("), загруженная библиотека не открывается: ") + path);
        }
    }
    // Empty here means that the test could not be set up and that path lies outside the download
    // folder; the library then opens without it.
    if (verifier) {
        loader.attachIntegrityVerifier(verifier);
        const LibraryIntegrityResult r = verifier->verifySync(path);
        loader.recordIntegrity(r);
        // Must come before loadLlama: opening a shared library can already run its initialisers,
        // so a file that failed the test may not get that far.
        if (r.isFailure()) throw LibraryIntegrityException(r);
        isolateSay(QStringLiteral("T5 integrity: ") + path + QStringLiteral(" — ") + enumName(r.status));
    }
    isolateSay(QStringLiteral("Загрузка библиотеки из: ") + args.libraryFolder);
    loader.loadLlama(path);
    isolateSay(libraryFileName(QStringLiteral("grebe")) + QStringLiteral(" загружена"));
    auto bindings = std::make_unique<LlmBindings>(loader, path);
    isolateSay(QStringLiteral("FFI функции привязаны"));
    return bindings;
}

// The library's question before each token: has the client given up on
// this request?
struct AbortAsk {
    const LlamaGenerationAborts* aborts;
    qint64 id;
};

int32_t askAborted(void* data) {
    // data is the AbortAsk that llamaIsolateHandle passed along; 1 tells the library to stop.
    const auto* ask = static_cast<const AbortAsk*>(data);
    return ask->aborts->isAborted(ask->id) ? 1 : 0;
}

// After a failed start the worker answers nothing until its port closes.
void idleUntilClosed(WorkerContext& ctx) {
    while (ctx.receive()) {
    }
}
}  // namespace

LlamaIsolateState::~LlamaIsolateState() {
    // Members are destroyed after this body, so bindings can still be called. A start that failed
    // leaves model null, and there is nothing to free.
    if (model && bindings && !disposed) bindings->free(model);
}

void llamaIsolateMain(WorkerContext& ctx, const LlamaIsolateArgs& args) {
    // Posted before the slow loading, so that the client can already queue commands, a dispose
    // among them, while the library and the model are being opened.
    ctx.post({{kIsolateType, QStringLiteral("sendPort")}});

    const QString path = args.libraryFolder + u'/' + libraryFileName(QStringLiteral("grebe"));
    // Declared before state and so destroyed after it: the state's destructor may still call into
    // the library that loader opened.
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(AppPaths::runtimeDir(), AppPaths::assetBaseDir()));
    LlamaIsolateState state;
    state.aborts = args.aborts;
    try {
        state.bindings = loadGrebe(loader, args, path);
    } catch (...) {
        const QString error = currentErrorText();
        isolateSay(QStringLiteral("ОШИБКА загрузки библиотеки: ") + error);
        ctx.post({{kIsolateType, QStringLiteral("error")}, {kIsolateMessage, QStringLiteral("Ошибка загрузки llama: ") + error}});
        idleUntilClosed(ctx);
        return;
    }

    isolateSay(QStringLiteral("Загрузка модели: ") + args.modelPath);
    QElapsedTimer clock;
    clock.start();
    const QByteArray model = args.modelPath.toUtf8();
    // Blocks this thread until the model is loaded or has failed; commands sent meanwhile wait in
    // the port.
    state.model = state.bindings->init(model.constData(), args.gpuLayers, args.contextSize);
    if (!state.model) {
        isolateSay(QStringLiteral("ОШИБКА: модель не загрузилась"));
        ctx.post({{kIsolateType, QStringLiteral("error")},
                  {kIsolateMessage, QStringLiteral("Не удалось загрузить LLM модель: ") + args.modelPath}});
        idleUntilClosed(ctx);
        return;
    }
    isolateSay(QStringLiteral("Модель загружена за %1мс").arg(clock.elapsed()));
    ctx.post({{kIsolateType, QStringLiteral("ready")}});

    while (std::optional<QVariantMap> message = ctx.receive()) {
        // Once the client let go, nothing queued is waited for any more.
        if (ctx.isClosed()) break;
        if (!llamaIsolateHandle(ctx, state, *message)) return;
    }
    // The port closed: the client let this worker go (maybe while a
    // generation ran). The state frees the model on the way out.
}

bool llamaIsolateHandle(WorkerContext& ctx, LlamaIsolateState& state, const QVariantMap& message) {
    const QVariant cmdValue = message.value(QStringLiteral("cmd"));
    if (cmdValue.typeId() != QMetaType::QString) return true;
    const QString cmd = cmdValue.toString();
    if (cmd == QLatin1String("generate")) {
        const QVariant id = message.value(kIsolateId);
        const QString prompt = message.value(QStringLiteral("prompt")).toString();
        const int maxTokens = message.value(QStringLiteral("maxTokens")).toInt();
        const double temperature = message.value(QStringLiteral("temperature")).toDouble();
        const qint64 requestId = id.toLongLong();
        // Runs on every way out of this branch, after the reply is posted, so that ended requests
        // do not pile up in the set. The checks below rely on the mark lasting until then.
        const auto forget = qScopeGuard([&state, requestId] {
            if (state.aborts) state.aborts->forget(requestId);
        });
        // Commands run one at a time, so a request can be given up while it waits behind another.
        // Without this check the library would start on a prompt whose answer nobody wants.
        if (state.aborts && state.aborts->isAborted(requestId)) {
            isolateSay(QStringLiteral("Генерация id=%1 отменена до начала").arg(id.toString()));
            ctx.post({{kIsolateType, QStringLiteral("error")}, {kIsolateId, id}, {kIsolateMessage, QStringLiteral("LLM генерация прервана")}});
            return true;
        }
        isolateSay(QStringLiteral("Генерация id=%1, промпт=%2 символов...").arg(id.toString()).arg(prompt.size()));
        QElapsedTimer clock;
        clock.start();
        try {
            const QByteArray utf8 = prompt.toUtf8();
            // Lives on this stack frame, so the library may use it only until the call returns.
            AbortAsk ask{state.aborts.get(), requestId};
            // generateAbortable may be null. Plain generate then runs to its end even for a
            // request given up meanwhile, and its text is still posted, for the client to drop.
            char* out = state.aborts && state.bindings->generateAbortable
                            ? state.bindings->generateAbortable(state.model, utf8.constData(), maxTokens,
                                                                static_cast<float>(temperature), &askAborted, &ask)
                            : state.bindings->generate(state.model, utf8.constData(), maxTokens,
                                                       static_cast<float>(temperature));
            // Null can mean a stop as well as a failure; the abort mark tells them apart, so this
            // test comes before the general one.
            if (!out && state.aborts && state.aborts->isAborted(requestId)) {
                isolateSay(QStringLiteral("Генерация id=%1 прервана через %2мс").arg(id.toString()).arg(clock.elapsed()));
                ctx.post({{kIsolateType, QStringLiteral("error")}, {kIsolateId, id}, {kIsolateMessage, QStringLiteral("LLM генерация прервана")}});
                return true;
            }
            if (!out) {
                isolateSay(QStringLiteral("Генерация id=%1 вернула null").arg(id.toString()));
                ctx.post({{kIsolateType, QStringLiteral("error")}, {kIsolateId, id}, {kIsolateMessage, QStringLiteral("LLM генерация вернула null")}});
                return true;
            }
            // Copied into a QString before the library's buffer is given back; out must not be
            // read after freeText.
            const QString text = QString::fromUtf8(out);
            state.bindings->freeText(out);
            isolateSay(QStringLiteral("Генерация id=%1: %2мс, результат %3 символов")
                    .arg(id.toString())
                    .arg(clock.elapsed())
                    .arg(text.size()));
            ctx.post({{kIsolateType, QStringLiteral("result")}, {kIsolateId, id}, {QStringLiteral("text"), text}});
        } catch (...) {
            // The worker outlives a generation that throws: the client gets an error for this id
            // and the next command is served.
            const QString error = currentErrorText();
            // A C++ exception carries no stack trace; the line break stays.
            isolateSay(QStringLiteral("generate throw id=%1: %2\n").arg(id.toString(), error));
            ctx.post({{kIsolateType, QStringLiteral("error")}, {kIsolateId, id}, {kIsolateMessage, QStringLiteral("LLM generate threw: ") + error}});
        }
        return true;
    }
    if (cmd == QLatin1String("count")) {
        const QByteArray utf8 = message.value(QStringLiteral("prompt")).toString().toUtf8();
        // A library without countTokens yields -1, which reaches the client as an ordinary count.
        const int tokens = state.bindings->countTokens ? state.bindings->countTokens(state.model, utf8.constData()) : -1;
        ctx.post({{kIsolateType, QStringLiteral("count")}, {kIsolateId, message.value(kIsolateId)}, {QStringLiteral("tokens"), tokens}});
        return true;
    }
    if (cmd == QLatin1String("dispose")) {
        isolateSay(QStringLiteral("Dispose: освобождаю ресурсы"));
        // Clearing model and setting disposed keep the state's destructor from freeing it a second
        // time. The reply is posted after the free, so the client hears "disposed" only once the
        // model is gone.
        if (state.model) state.bindings->free(state.model);
        state.model = nullptr;
        state.disposed = true;
        isolateSay(QStringLiteral("GPU-память освобождена"));
        ctx.post({{kIsolateType, QStringLiteral("disposed")}});
        return false;
    }
    return true;  // any other command is ignored
}

}  // namespace varnel

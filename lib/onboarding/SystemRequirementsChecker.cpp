/*
 * Judges whether a Linux machine is fit to run the program, giving one RequirementCheck per
 * subject. The public methods hand most of the work to coroutines in the unnamed namespace, which
 * wait on the ports, turn the answers into a status with a text for the user, and log on the way.
 * checkAll starts the single checks and then collects them, so each can also run alone. A missing
 * required library is the one finding that gives a failed status; GPU and disk trouble gives
 * warnings. Coroutines given a raw checker pointer use it only before their first wait.
 */
#include "onboarding/SystemRequirementsChecker.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "platform/GpuInfoPort.h"
#include "platform/NativeLoaderPort.h"
#include "platform/SystemInfoPort.h"
#include "platform/SystemInfoText.h"
#include "runtime/LibraryFileName.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace varnel {

namespace {

void logRequirements(const QString& message) {
    AppLog::log(QStringLiteral("[SystemRequirementsChecker] ") + message, QStringLiteral("setup"));
}

const QString kDiskCheckName = QStringLiteral("Место на диске");
const QString kDiskCheckDescription =
    QStringLiteral("Минимум 1.0 ГБ для bundle (точная проверка моделей — на шаге загрузки файлов приложения)");
const QString kDiskUnknown = QStringLiteral("Не удалось определить свободное место");

// The first entry of the loader's list counts as the backend in use; an empty list means cpu.
GpuBackend requirementsBackend(NativeLoaderPort& loader) {
    const QList<GpuBackend> backends = loader.availableGpuBackends();
    return backends.isEmpty() ? GpuBackend::cpu : backends.first();
}

// Takes the port by value, so the coroutine frame shares ownership and the port outlives both
// waits even if the checker is destroyed meanwhile. Having no GPU is a warning, since the program
// can still work on the CPU.
CoResult<RequirementCheck> requirementsGpu(std::shared_ptr<GpuInfoPort> gpu, GpuBackend backend) {
    const QString name = QStringLiteral("GPU");
    const QString description = QStringLiteral("GPU с поддержкой аппаратного ускорения");
    logRequirements(QStringLiteral("Проверка GPU..."));
    try {
        QFuture<std::optional<QString>> askName = gpu->gpuName();
        const std::optional<QString> gpuName = co_await askName;
        QFuture<int> askVram = gpu->vramMb();
        const int vram = co_await askVram;
        if (!gpuName || gpuName->isEmpty()) {
            logRequirements(QStringLiteral("GPU не обнаружен"));
            co_return RequirementCheck{name, description, RequirementStatus::warning,
                                       QStringLiteral("GPU не обнаружен. Будет использован CPU (медленнее, но рабочий режим).")};
        }
        // A memory figure below 1 MB is left out of the text instead of being shown as 0MB. With
        // 8192 the brackets hold "8192MB" and the backend, with 0 the backend alone.
        const QString details = vram < 1 ? QStringLiteral("%1 (%2)").arg(*gpuName, enumTextForm(backend))
                                         : QStringLiteral("%1 (%2MB, %3)").arg(*gpuName).arg(vram).arg(enumTextForm(backend));
        logRequirements(QStringLiteral("GPU найден: ") + details);
        co_return RequirementCheck{name, description, RequirementStatus::passed, details};
    } catch (...) {
        // An exception from either port call ends here and falls through to the warning below, so
        // a failed probe does not make the returned future fail.
        logRequirements(QStringLiteral("Ошибка проверки GPU: ") + currentErrorText());
    }
    co_return RequirementCheck{name, description, RequirementStatus::warning,
                               QStringLiteral("Ошибка определения GPU. Будет использован CPU.")};
}

// Sorts the names from libraryPresence into present, missing required and missing optional, then
// lets the worst group decide the status.
CoResult<RequirementCheck> requirementsLibraries(SystemRequirementsChecker* self) {
    logRequirements(QStringLiteral("Проверка Нативные библиотеки..."));
    // The checker is not touched after the wait: it may be gone by then.
    const QStringList required = self->requiredLibraryFileNames();
    QFuture<QList<std::pair<QString, bool>>> presence = self->libraryPresence();
    const QList<std::pair<QString, bool>> found = co_await presence;
    QStringList present, missingRequired, missingOptional;
    for (const auto& [file, there] : found) {
        if (there) {
            present << file;
        } else if (required.contains(file)) {
            // Membership in the required list is the only thing that separates the two missing
            // groups, so a name new to libraryPresence counts as optional until
            // requiredLibraryFileNames has it too.
            missingRequired << file;
        } else {
            missingOptional << file;
        }
    }
    logRequirements(QStringLiteral("Библиотеки: %1 найдено, %2 обязательных отсутствует, %3 опциональных отсутствует")
                        .arg(present.size())
                        .arg(missingRequired.size())
                        .arg(missingOptional.size()));
    const QString name = QStringLiteral("Нативные библиотеки");
    const QString description = QStringLiteral("Скомпилированные .so для audio/STT/LLM");
    // Tested before the optional files so that a missing required file is not reported as a mere
    // warning. When both kinds are missing, the optional ones show up only as a number in the log.
    if (!missingRequired.isEmpty()) {
        co_return RequirementCheck{name, description, RequirementStatus::failed,
                                   QStringLiteral("Отсутствуют: ") + missingRequired.join(QStringLiteral(", "))};
    }
    // With two of the six files missing, both optional, the text says 4 were found and lists the
    // two names.
    if (!missingOptional.isEmpty()) {
        co_return RequirementCheck{name, description, RequirementStatus::warning,
                                   QStringLiteral("Найдено %1 библиотек. Отсутствуют опциональные: ").arg(present.size()) +
                                       missingOptional.join(QStringLiteral(", "))};
    }
    co_return RequirementCheck{name, description, RequirementStatus::passed,
                               QStringLiteral("Все %1 библиотек найдены").arg(present.size())};
}

// Asks df for the file system that holds the data folder. The -P option keeps each file system on
// one line and -k counts in 1024-byte blocks; the parsing below relies on both. df needs a path
// that exists, hence nearestExistingFolder.
CoResult<std::optional<double>> requirementsFreeDisk(std::shared_ptr<SystemInfoPort> system) {
    QFuture<QString> df = system->runCommand(QStringLiteral("df"), {QStringLiteral("-Pk"), nearestExistingFolder(AppPaths::dataDir())});
    const QString out = co_await df;
    if (out.isEmpty()) co_return std::nullopt;
    const QStringList lines = out.split(u'\n');
    // A lone header line carries no figures.
    if (lines.size() < 2) co_return std::nullopt;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Row 0 is the header. The first later row with a whole number in its fourth column, the
    // available blocks, wins; short rows, such as the empty one after the final line break, are
    // skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].trimmed().split(blanks);
        if (fields.size() < 4) continue;
        bool ok = false;
        const qint64 blocks = fields[3].toLongLong(&ok);
        if (!ok) continue;
        // 1048576 blocks of 1 KiB make 1 GiB, so 5242880 available blocks give 5.0.
        co_return std::optional<double>(double(blocks) / 1048576.0);
    }
    co_return std::nullopt;
}

// Too little space and an unreadable figure both end as warnings, so the disk check alone cannot
// make noneFailed return false.
CoResult<RequirementCheck> requirementsDisk(SystemRequirementsChecker* self) {
    logRequirements(QStringLiteral("Проверка Место на диске (threshold=1.0ГБ, launcher=true)..."));
    try {
        QFuture<std::optional<double>> asking = self->freeDiskGb();
        const std::optional<double> free = co_await asking;
        if (!free) co_return RequirementCheck{kDiskCheckName, kDiskCheckDescription, RequirementStatus::warning, kDiskUnknown};
        logRequirements(QStringLiteral("Свободно: ") + formatReal(*free) + QStringLiteral("ГБ"));
        // The limit is inclusive and compared before rounding: exactly 1.0 passes, 0.5 warns.
        if (*free >= 1.0) {
            co_return RequirementCheck{kDiskCheckName, kDiskCheckDescription, RequirementStatus::passed,
                                       formatFixed(*free, 1) + QStringLiteral(" ГБ свободно")};
        }
        co_return RequirementCheck{kDiskCheckName, kDiskCheckDescription, RequirementStatus::warning,
                                   formatFixed(*free, 1) + QStringLiteral(" ГБ свободно (рекомендуется ≥ 1.0 ГБ)")};
    } catch (...) {
        logRequirements(QStringLiteral("Ошибка проверки диска: ") + currentErrorText());
    }
    co_return RequirementCheck{kDiskCheckName, kDiskCheckDescription, RequirementStatus::warning, kDiskUnknown};
}

// Informative only: it passes with the system's description, or with a fixed text when the port
// throws.
CoResult<RequirementCheck> requirementsOs(std::shared_ptr<SystemInfoPort> system) {
    const QString name = QStringLiteral("linux");
    const QString description = QStringLiteral("Linux (x86_64/arm64)");
    logRequirements(QStringLiteral("Проверка linux..."));
    try {
        QFuture<QString> asking = system->getOsInfo();
        const QString info = co_await asking;
        logRequirements(QStringLiteral("Система: ") + info);
        co_return RequirementCheck{name, description, RequirementStatus::passed, info};
    } catch (...) {
        logRequirements(QStringLiteral("Ошибка проверки ОС: ") + currentErrorText());
    }
    co_return RequirementCheck{name, description, RequirementStatus::passed, QStringLiteral("linux (детали недоступны)")};
}

CoResult<QList<RequirementCheck>> requirementsAll(SystemRequirementsChecker* self) {
    logRequirements(QStringLiteral("Запуск полной проверки системных требований"));
    // The five futures exist before the first wait below, so the checks can overlap, and the
    // checker is not needed once this list is built.
    QList<QFuture<RequirementCheck>> running{self->checkGpu(), self->checkGpuBackend(), self->checkNativeLibraries(),
                                             self->checkDiskSpace(), self->checkOs()};
    QList<RequirementCheck> results;
    // Waits in list order, so the results keep that order whichever check finishes first.
    for (QFuture<RequirementCheck>& check : running) results << co_await check;
    int passed = 0, failed = 0, warnings = 0;
    for (const RequirementCheck& r : results) {
        // Each comparison adds 1 or 0, so every result lands in one of the three counts: a machine
        // whose only trouble is a missing GPU logs 4 passed, 0 failed, 1 warnings.
        passed += r.status == RequirementStatus::passed;
        failed += r.status == RequirementStatus::failed;
        warnings += r.status == RequirementStatus::warning;
    }
    logRequirements(QStringLiteral("Результат: %1 passed, %2 failed, %3 warnings").arg(passed).arg(failed).arg(warnings));
    co_return results;
}

}  // namespace

SystemRequirementsChecker::SystemRequirementsChecker(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<SystemInfoPort> system,
                                                     std::shared_ptr<NativeLoaderPort> loader, QString whisperFileName)
    : gpu_(std::move(gpu)), system_(std::move(system)), loader_(std::move(loader)), whisperFileName_(std::move(whisperFileName)) {
    logRequirements(QStringLiteral("инициализирован (platform=linux)"));
}

QFuture<QList<RequirementCheck>> SystemRequirementsChecker::checkAll() { return requirementsAll(this).future(); }

// The backend is read here, before the coroutine is called, so the coroutine needs only the GPU
// port and not the loader.
QFuture<RequirementCheck> SystemRequirementsChecker::checkGpu() {
    return requirementsGpu(gpu_, requirementsBackend(*loader_)).future();
}

// Answers without waiting and passes even when the list is empty; the text then names cpu as the
// available backend.
QFuture<RequirementCheck> SystemRequirementsChecker::checkGpuBackend() {
    logRequirements(QStringLiteral("Проверка GPU Backend..."));
    const QList<GpuBackend> backends = loader_->availableGpuBackends();
    const GpuBackend current = backends.isEmpty() ? GpuBackend::cpu : backends.first();
    logRequirements(QStringLiteral("Доступные backends: ") + formatList(backends, [](GpuBackend b) { return enumTextForm(b); }) +
                    QStringLiteral(", текущий: ") + enumTextForm(current));
    return readyFuture(RequirementCheck{QStringLiteral("GPU Backend"), QStringLiteral("Поддержка GPU-ускорения (CUDA/Metal)"),
                                        RequirementStatus::passed, enumName(current) + QStringLiteral(" доступен")});
}

QFuture<RequirementCheck> SystemRequirementsChecker::checkNativeLibraries() { return requirementsLibraries(this).future(); }
QFuture<RequirementCheck> SystemRequirementsChecker::checkDiskSpace() { return requirementsDisk(this).future(); }
// Like freeDiskGb, passes the port and not the checker, so the coroutine keeps its own reference
// across the wait.
QFuture<RequirementCheck> SystemRequirementsChecker::checkOs() { return requirementsOs(system_).future(); }
QFuture<std::optional<double>> SystemRequirementsChecker::freeDiskGb() { return requirementsFreeDisk(system_).future(); }
QFuture<DeviceProfile> SystemRequirementsChecker::deviceProfile() { return gpu_->deviceProfile(); }

// A file named here turns the library check to failed when it is absent, and with it noneFailed to
// false.
QStringList SystemRequirementsChecker::requiredLibraryFileNames() const { return {libraryFileName(QStringLiteral("osprey"))}; }

// Absence of these only warns. The whisper name comes from the constructor as a complete file
// name, so it does not go through libraryFileName.
QStringList SystemRequirementsChecker::engineLibraryFileNames() const {
    return {libraryFileName(QStringLiteral("kestrel")), libraryFileName(QStringLiteral("onnxruntime")), whisperFileName_,
            libraryFileName(QStringLiteral("heron")), libraryFileName(QStringLiteral("grebe"))};
}

// Plain joining, so the base must already end in "/": "/opt/app/" gives "/opt/app/libs/". The
// folder names keep their own final slash because libraryPresence appends the file name directly.
QStringList SystemRequirementsChecker::libraryFolders() const {
    const QString base = loader_->resolveBaseDir();
    QStringList folders;
    for (const char* folder : {"libs/", "libs-audio/", "libs-stt/", "libs-llama/", "libs-hotkey/"}) {
        folders << base + QString::fromLatin1(folder);
    }
    return folders;
}

// Looks on disk during the call and returns a finished future. It tests existence only and loads
// nothing, so a present file may still fail to load.
QFuture<QList<std::pair<QString, bool>>> SystemRequirementsChecker::libraryPresence() {
    const QStringList folders = libraryFolders();
    QList<std::pair<QString, bool>> presence;
    for (const QString& file : requiredLibraryFileNames() + engineLibraryFileNames()) {
        bool found = false;
        for (const QString& folder : folders) {
            // One hit in any folder is enough, and the search for that file stops there.
            if (QFileInfo::exists(folder + file)) {
                found = true;
                break;
            }
        }
        presence.append({file, found});
    }
    return readyFuture(presence);
}

// Warnings do not count against the machine: no GPU together with a nearly full disk still gives
// true.
bool SystemRequirementsChecker::noneFailed(const QList<RequirementCheck>& results) {
    return std::none_of(results.cbegin(), results.cend(),
                        [](const RequirementCheck& r) { return r.status == RequirementStatus::failed; });
}

}  // namespace varnel

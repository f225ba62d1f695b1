#pragma once

#include "core/enums/Enums.h"
#include "runtime/LlmModelFile.h"
#include "runtime/ModelCatalogEntry.h"
#include "runtime/ModelFileEntry.h"

#include "runtime/ModelDownloadStatus.h"
#include "screens/models/ModelCatalogCard.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace varnel {

class AppLocalizations;
class ControlLifetime;
class DownloadProgressState;
class OnboardingController;
class PrimaryPillButton;
class UiClock;

// The engines-and-models page of the onboarding: the header, a tab bar of
// the speech tab and the post-processing tab, the current tab's cards in
// one column, or two from 720 px of the tab's width, and Back / Next. Cards
// select a downloaded model, download an available one (its outcome as a
// 4 s notice while the page is shown) or delete one after a confirmation.
// Next is enabled exactly while no speech download runs and the selected
// speech model is ready. Rebuilt on every change of the controller, every
// status map of the download service and every language switch; the scroll
// position and the keyboard focus survive a rebuild.
//
// The static functions are the page's choice rules: which speech models it
// offers on this platform, which one it marks as recommended, which local
// language model it picks on its own, and the labels of the language-model
// lists.
class EnginesModelsStep : public QWidget {
    Q_OBJECT
public:
    enum class Tab { speech, postProcessing };
    static constexpr int kTwoColumnsFrom = 720;

    // offered null: the speech entries of this platform.
    EnginesModelsStep(OnboardingController* controller, UiClock& clock, std::function<void()> onNext,
                      std::function<void()> onBack, std::function<QList<ModelCatalogEntry>()> offered = {},
                      QWidget* parent = nullptr);
    ~EnginesModelsStep() override;

    Tab currentTab() const { return tab_; }
    void setCurrentTab(Tab tab);
    // The width the tab's content is laid out in, and its column count.
    int tabWidth() const;
    int columns() const { return columns_; }
    bool isNextEnabled() const { return nextEnabled_; }
    int rebuildCount() const { return rebuilds_; }
    // The cards of the current tab, in order.
    QList<ModelCatalogCard*> cards() const;
    // Every text of the current tab's content (captions, notes, empty text).
    QStringList tabTexts() const;
    bool showsSearchCard() const;
    PrimaryPillButton* nextButton() const { return next_; }
    const DownloadProgressState& progress() const { return *progress_; }
    // One status map of the download service (its stream calls it).
    void onDownloadProgress(const ModelDownloadStatusMap& statuses);

    // The deletion questions (message texts of the two dialogs).
    static QString sttDeleteMessage(const QString& shortName, qint64 sizeBytes, bool active, bool russian);
    static QString llmDeleteMessage(const QString& name, const QString& sizeText, bool russian);

    // The platforms an engine type runs on; by default the engine registry's.
    using PlatformsOf = std::function<QList<SttTargetPlatform>(SttEngineType)>;

    // The visible speech entries, in catalogue order, whose engine runs on
    // this platform.
    static QList<ModelCatalogEntry> sttEntriesForPlatform(const QList<ModelCatalogEntry>& visible,
                                                          const PlatformsOf& platformsOf = {});
    static QList<ModelCatalogEntry> sttEntriesForPlatform();

    // The recommended entry of the offered list for the device profile and
    // the recommended engine (either may be unknown): both matching, else
    // the profile, else the engine, else the first entry; none for an empty
    // list.
    static std::optional<QString> recommendedSttId(const QList<ModelCatalogEntry>& offered,
                                                   std::optional<DeviceProfile> profile,
                                                   std::optional<SttEngineType> engine);

    // The local model to select when none is: the first whose path ends with
    // the recommended file name, else the first; none for an empty list.
    static std::optional<LlmModelFile> pickLocalLlm(const QList<LlmModelFile>& local,
                                                    const std::optional<QString>& recommendedFileName);
    // A local model can be deleted only when the application downloaded it:
    // source "app" and a path ending with a downloadable file's name. Models
    // of Ollama and LM Studio are never deleted from here.
    static bool isLocalLlmDeletable(const LlmModelFile& model, const QList<ModelFileEntry>& downloadable);
    // The downloadable file whose name ends the model's path, if any (what a
    // deletion removes).
    static std::optional<ModelFileEntry> downloadedLlmFile(const LlmModelFile& model,
                                                           const QList<ModelFileEntry>& downloadable);
    // The downloadable files no local model already is.
    static QList<ModelFileEntry> llmDownloadsOffered(const QList<ModelFileEntry>& downloadable,
                                                     const QList<LlmModelFile>& local);

    // "App" / "Приложение", "Ollama", "LM Studio", "Custom" / "Своя"; any
    // other source unchanged.
    static QString llmSourceLabel(const QString& source, const AppLocalizations& l10n);
    // By the file id: "q8" → higher quality, "q4" → more compact, else "GGUF".
    static QString llmVariantLabel(const QString& fileId, const AppLocalizations& l10n);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildTabBar();
    void buildSpeechTab(QVBoxLayout* items, QWidget* content, const AppLocalizations& l10n);
    void buildLanguageTab(QVBoxLayout* items, QWidget* content, const AppLocalizations& l10n);
    QWidget* grid(const QList<QWidget*>& cards, QWidget* parent) const;
    void selectAutomatically();
    void downloadStt(const ModelCatalogEntry& entry);
    void downloadLlm(const ModelFileEntry& file);
    void deleteStt(const ModelCatalogEntry& entry);
    void deleteLlm(const LlmModelFile& model);
    void showNotice(const QString& text);
    QList<ModelCatalogEntry> offeredEntries() const;
    // The card of that name: the one the last build made when it looks the
    // same (a status map usually changes one card), else a new one.
    ModelCatalogCard* card(const QString& name, ModelCatalogCard::Inputs inputs, QWidget* parent);

    OnboardingController* controller_;
    UiClock& clock_;
    std::function<void()> onNext_;
    std::function<void()> onBack_;
    std::function<QList<ModelCatalogEntry>()> offered_;
    std::unique_ptr<DownloadProgressState> progress_;
    ControlLifetime* lifetime_;
    Tab tab_ = Tab::speech;
    QWidget* tabBar_ = nullptr;
    QHBoxLayout* tabBarSlot_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* buttons_ = nullptr;
    QVBoxLayout* buttonsSlot_ = nullptr;
    PrimaryPillButton* next_ = nullptr;
    QList<ModelCatalogCard*> cards_;
    QList<QPointer<ModelCatalogCard>> previous_;
    QStringList tabTexts_;
    QWidget* searchCard_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    int columns_ = 1;
    int rebuilds_ = 0;
    int subscription_ = 0;
    bool autoSelectPending_ = false;
    bool autoSelectDone_ = false;
    bool llmPickScheduled_ = false;
    bool nextEnabled_ = false;
    bool stale_ = false;
};

}  // namespace varnel

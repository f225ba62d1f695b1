#pragma once

#include "core/enums/Enums.h"
#include "runtime/ModelComponentFile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// A model the user can pick: a speech, language or diarization model with
// its labels, the machines it suits and its component files.
struct ModelCatalogEntry {
    QString id;
    ModelKind kind = ModelKind::stt;
    bool hidden = false;
    QString name;
    QString fullName;
    QString description;  // short label of architecture or purpose
    // The English interface's name and short label, where they differ from
    // the name and the (Russian) label above; empty: those.
    QString nameEn;
    QString descriptionEn;
    std::optional<double> wer;
    SpeedClass speed = SpeedClass::medium;
    QStringList languages;  // "multi": many languages
    QList<DeviceProfile> deviceProfiles;
    double sizeGb = 0;
    bool standardWhisper = false;
    std::optional<SttEngineType> engineType;
    std::optional<QString> whisperModelId;
    std::optional<int> sortRank;
    std::optional<int> minVramMb;
    std::optional<int> minUnifiedMemoryMb;
    std::optional<LlmCategory> llmCategory;
    std::optional<QString> alternativeNote;
    QList<ModelComponentFile> components;

    // The components not marked on-demand, in order.
    QList<ModelComponentFile> requiredComponents() const;
    // Their ids; all component ids when none is required.
    QStringList requiredComponentIds() const;
    // heavy when the machine ranks below the least demanding profile of the
    // row; an empty profile set suits every machine.
    ModelFit fitFor(DeviceProfile profile) const;
    bool isTooHeavyFor(std::optional<DeviceProfile> profile) const;
    // The engine's description in the interface language ("ru": Russian,
    // else English); the row's own description for a row without engine or
    // when `shortForm` is set.
    QString displayDescription(const QString& interfaceLanguage, bool shortForm = false) const;
    // The name in the interface language ("ru": the name, else nameEn when set).
    QString displayName(const QString& interfaceLanguage) const;
};

}  // namespace varnel

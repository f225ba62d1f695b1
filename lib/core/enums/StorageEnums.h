/*
 * Declares the value sets for the master password, its migrations, wiping, the audit log and
 * transcription export, using the macros of EnumSupport.h. Only the export format carries ids and
 * labels of its own as well.
 */
#pragma once

// Storage and security.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(MasterPasswordState, disabled, locked, unlocked);
VARNEL_ENUM(MigrationScenario, setup, change, disable);
VARNEL_ENUM(MigrationStage, prefs, history, terms, encryptionSwitched, configWritten, done);
VARNEL_ENUM(MigrationFatalState, none, keySwitchedButConfigNotWritten, encryptionInconsistent);
VARNEL_ENUM(WipePattern, zero, ones, random);
VARNEL_ENUM(AuditEventType, encryptionInit, masterPasswordSetup, masterPasswordUnlock,
            masterPasswordUnlockFailed, masterPasswordDisabled, masterPasswordChanged,
            historyDelete, historyDeleteAll, custom);
VARNEL_ENUM(AuditSeverity, info, warning, critical);
VARNEL_ENUM(TranscriptionSourceKind, live, audioFile, videoFile, meeting);  // field "source_kind"

VARNEL_ENUM(ExportFormat, txt, markdown, pdf);
// The id of markdown is "md", not its enumerator name. Ids and labels both follow the order of the
// enumerators, so a new format has to be added to all three lists.
VARNEL_ENUM_IDS(ExportFormat, "txt", "md", "pdf");
VARNEL_ENUM_LABELS(ExportFormat, "Простой текст", "Markdown", "PDF документ");
QString exportFormatExtension(ExportFormat format);  // ".txt", ".md", ".pdf"

}  // namespace varnel

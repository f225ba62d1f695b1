/*
 * Declares the value sets for onboarding steps, system dependency checks and the status of single
 * items, each built with the VARNEL_ENUM macro from EnumSupport.h; it holds no logic.
 */
#pragma once

// Onboarding and system checks.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(OnboardingStep, welcome, systemDeps, permissions, migration, engineModels, summary,
            done);
VARNEL_ENUM(StepStatus, pending, inProgress, completed, skipped, failed);
VARNEL_ENUM(SystemDepsPresentation, checking, silent, downloadingQuiet, needsAttention);
VARNEL_ENUM(RequirementStatus, passed, failed, warning, checking);
VARNEL_ENUM(ItemStatus, ok, caution, warning, neutral);

}  // namespace varnel

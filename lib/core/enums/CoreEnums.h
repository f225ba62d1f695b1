/*
 * Declares the value sets for appearance, navigation, settings sections and the overlay, together
 * with two route functions that are defined in Enums.cpp. Positions and name texts both come from
 * the declared lists, so reordering or renaming a value changes what enumIndex or enumName
 * returns.
 */
#pragma once

// Application core, main window and settings screens.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(UiThemeModePreference, dark, light, system);
VARNEL_ENUM(UiAccentPreference, blue, cyan, green, purple, amber);
VARNEL_ENUM(UiDensityPreference, comfortable, compact);
// Has no counterpart for the preference value system, so that one must be resolved to dark or
// light, not converted by position.
VARNEL_ENUM(AppThemePreset, dark, light);
VARNEL_ENUM(AppAccent, blue, cyan, green, purple, amber);
VARNEL_ENUM(AppDensity, comfortable, compact);
VARNEL_ENUM(DsTagTone, neutral, blue, violet, amber, green, red);
VARNEL_ENUM(AppRouteGroup, configure, activity);

// Navigation targets; each id equals the value's name.
VARNEL_ENUM(AppRoute, settings, history);
// Reordering AppRoute means reordering this table too; the compile-time check compares only the
// number of entries.
VARNEL_ENUM_IDS(AppRoute, "settings", "history");
QString appRoutePath(AppRoute route);        // "/settings", "/history"
AppRouteGroup appRouteGroup(AppRoute route);  // settings: configure; history: activity

VARNEL_ENUM(SettingsSectionId, appearance, overlay, language, audio, recognition, llmModel,
            llmProcessing, llmMemory, hotkeys, security, permissions, feedback, updates, about);
VARNEL_ENUM(CapturePhase, idle, capturing, captured);
VARNEL_ENUM(VisualizerStyle, scrolling, staticBars, bars, neon);
VARNEL_ENUM(BackgroundStyle, blobRays, sphere3d);
VARNEL_ENUM(OverlayPillStylePreference, compact, transcript);
VARNEL_ENUM(OverlayDisplayMode, recording);

}  // namespace varnel

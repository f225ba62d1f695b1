/*
 * Connects the program to the native audio library by filling function pointers from its exported
 * symbols. The four capture functions are mandatory, while the rest come in four optional groups
 * that succeed or stay empty independently of each other. Callers can therefore test one pointer
 * of a group to know about all of it. The volume methods wrap the last group and convert the
 * device id for the C side.
 */
#include "audio/AudioBindings.h"

#include "core/AppLog.h"
#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

#include <QByteArray>
#include <initializer_list>
#include <utility>

namespace varnel {

namespace {

// One symbol to look up and the address of the pointer that receives it.
struct Entry {
    void** slot;
    const char* name;
};

// Erases the function's signature so that pointers of different types fit in one list; this relies
// on function and data pointers having the same size and representation, as on POSIX systems.
template <typename Fn>
Entry entry(Fn& fn, const char* name) {
    return Entry{reinterpret_cast<void**>(&fn), name};
}

// Binds a group whole or not at all; the first missing symbol empties the
// group and prints `line` with the loader's error.
void bindGroup(FfiLoader& loader, NativeHandle library, std::initializer_list<Entry> entries, const QString& line) {
    try {
        // Slots are written as the lookups go, so if the third name is missing, the first two are
        // already set and the catch has to clear them again.
        for (const Entry& e : entries) *e.slot = loader.lookup(library, e.name);
    } catch (const NativeSymbolError& error) {
        for (const Entry& e : entries) *e.slot = nullptr;
        AppLog::debugPrint(line + error.message());
    }
}

// The UTF-8 copy of a device id, or none for the default device.
struct DeviceIdArg {
    // Owns the converted bytes: the pointer from get is valid only while this object lives, which
    // is why callers keep it in a named local across the native call.
    explicit DeviceIdArg(const QString& id) : utf8(id.toUtf8()) {}
    const char* get() const { return utf8.isEmpty() ? nullptr : utf8.constData(); }
    QByteArray utf8;
};

}  // namespace

// A failure to open the library or to find a required function leaves the constructor by
// exception; a missing optional symbol costs only its own group.
AudioBindings::AudioBindings(FfiLoader& loader) {
    library = loader.loadAudio();
    SymbolBinder b(loader, library);
    b.required(init, "wrapper_audio_init");
    b.required(read, "wrapper_audio_read");
    b.required(stop, "wrapper_audio_stop");
    b.required(free, "wrapper_audio_free");

    bindGroup(loader, library,
              {entry(resamplerInit, "wrapper_audio_resampler_init"), entry(resample, "wrapper_audio_resample"),
               entry(resamplerFree, "wrapper_audio_resampler_free"), entry(hpfInit, "wrapper_audio_hpf_init"),
               entry(hpfProcess, "wrapper_audio_hpf_process"), entry(hpfFree, "wrapper_audio_hpf_free"),
               entry(depopProcess, "wrapper_audio_depop_process"), entry(agcInit, "wrapper_audio_agc_init"),
               entry(agcProcess, "wrapper_audio_agc_process"), entry(agcFree, "wrapper_audio_agc_free"),
               entry(snr, "wrapper_audio_snr"), entry(clippingRatio, "wrapper_audio_clipping_ratio"),
               entry(denoiseStats, "wrapper_audio_denoise_stats"),
               entry(updateNoiseProfile, "wrapper_audio_update_noise_profile")},
              QStringLiteral("[audio_bindings] V3 функции недоступны (старая .so): "));
    bindGroup(loader, library,
              {entry(capabilities, "wrapper_audio_capabilities"), entry(listDevicesJson, "wrapper_audio_list_devices_json"),
               entry(freeText, "wrapper_audio_free_text")},
              QStringLiteral("[audio_bindings] WARN: аудио-ядро (enum/capabilities) недоступно: "));
    bindGroup(loader, library,
              {entry(meterOpen, "wrapper_audio_meter_open"), entry(meterRead, "wrapper_audio_meter_read"),
               entry(meterClose, "wrapper_audio_meter_close")},
              QStringLiteral("[audio_bindings] meter функции недоступны (старая .so): "));
    bindGroup(loader, library,
              {entry(volumeGet, "wrapper_audio_input_volume_get"), entry(volumeSet, "wrapper_audio_input_volume_set")},
              QStringLiteral("[audio_bindings] volume функции недоступны (старая .so): "));
}

// volumeGet is called unchecked, so the volume group must have been bound; an empty id asks for
// the default device.
float AudioBindings::inputVolume(const QString& deviceId) const {
    const DeviceIdArg id(deviceId);
    return volumeGet(id.get());
}

// Needs the volume group bound as well. The volume is passed on without clamping, and the native
// status code is returned as it is.
int32_t AudioBindings::setInputVolume(const QString& deviceId, float volume) const {
    const DeviceIdArg id(deviceId);
    return volumeSet(id.get(), volume);
}

}  // namespace varnel

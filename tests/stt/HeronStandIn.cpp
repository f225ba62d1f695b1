/*
 * Sets up a temporary bundle holding a stub library and binds the application's own loader to it,
 * so that tests can script the decoder and read back what it was asked. The constructor does the
 * work in a fixed order: asset folder, copied library, loader, bindings, then the stub's control
 * functions looked up on the handle the bindings hold. The accessors go through those function
 * pointers and hand out copies. Destruction clears the asset folder override, which is global to
 * the process.
 */
#include "HeronStandIn.h"

#include "core/AppPaths.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFolders.h"
#include "runtime/WhisperBindings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <dlfcn.h>
#include <stdexcept>

namespace varnel::test {

namespace {

// Throws on a missing name instead of returning null, so a stub built without one of the control
// functions stops the constructor and no null pointer is called later.
template <typename Fn>
Fn symbol(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    if (!p) throw std::runtime_error(std::string("stand-in has no ") + name);
    return reinterpret_cast<Fn>(p);
}

}  // namespace

HeronStandIn::HeronStandIn(const QString& stubFile) {
    AppPaths::setAssetBaseDirOverride(bundle_.path());
    LibraryFolders::resetToDefaults();
    const QString dest = bundle_.path() + QStringLiteral("/libs/libheron.so");
    // QFile::copy creates no folders, so libs has to exist before the copy below.
    QDir().mkpath(bundle_.path() + QStringLiteral("/libs"));
    const QString source = test::buildPath(VARNEL_RUNTIME_STUB_DIR) + u'/' + stubFile;
    if (!QFile::copy(source, dest)) throw std::runtime_error(("cannot copy " + source).toStdString());
    auto port = std::make_shared<LinuxNativeLoader>();
    loader = std::make_shared<FfiLoader>(port, RuntimePathResolver::forAppPaths(port->resolveBaseDir()));
    bindings = std::make_shared<WhisperBindings>(*loader);
    void* h = bindings->library;
    failInit_ = symbol<stub_heron_fail_init_fn>(h, "stub_heron_fail_init");
    failState_ = symbol<stub_heron_fail_state_fn>(h, "stub_heron_fail_state");
    queue_ = symbol<stub_heron_queue_fn>(h, "stub_heron_queue");
    segment_ = symbol<stub_heron_segment_fn>(h, "stub_heron_segment");
    token_ = symbol<stub_heron_token_fn>(h, "stub_heron_token");
    figures_ = symbol<stub_heron_figures_fn>(h, "stub_heron_figures");
    hold_ = symbol<stub_heron_hold_fn>(h, "stub_heron_hold");
    callCount_ = symbol<stub_heron_call_count_fn>(h, "stub_heron_call_count");
    call_ = symbol<stub_heron_call_fn>(h, "stub_heron_call");
    lastSamples_ = symbol<stub_heron_last_samples_fn>(h, "stub_heron_last_samples");
    eventCount_ = symbol<stub_heron_event_count_fn>(h, "stub_heron_event_count");
    event_ = symbol<stub_heron_event_fn>(h, "stub_heron_event");
    abortFlag_ = symbol<stub_heron_abort_flag_fn>(h, "stub_heron_abort_flag");
    // Used once, so the pointer is not kept. A library that stays loaded keeps its static data
    // from one object to the next, hence a reset before any scripting.
    symbol<stub_heron_reset_fn>(h, "stub_heron_reset")();
}

// The body runs before the members are destroyed, so the override is gone before bundle_ deletes
// the folder it points to.
HeronStandIn::~HeronStandIn() { AppPaths::setAssetBaseDirOverride(QString()); }

QList<StubHeronCall> HeronStandIn::calls() const {
    QList<StubHeronCall> out;
    for (int i = 0; i < callCount_(); ++i) out << *call_(i);
    return out;
}

StubHeronCall HeronStandIn::lastCall() const {
    const int n = callCount_();
    // Without this check an empty record would be read at index -1.
    if (n == 0) throw std::runtime_error("the stand-in saw no transcription");
    return *call_(n - 1);
}

QStringList HeronStandIn::events() const {
    QStringList out;
    for (int i = 0; i < eventCount_(); ++i) out << QString::fromLatin1(event_(i));
    return out;
}

std::vector<float> HeronStandIn::lastSamples() const {
    int32_t n = 0;
    const float* p = lastSamples_(&n);
    // Copies n floats out of the stub's buffer, so the result does not depend on that buffer
    // afterwards. A count of 0 gives an empty vector.
    return std::vector<float>(p, p + n);
}

}  // namespace varnel::test

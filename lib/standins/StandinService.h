#pragma once

#include "core/AppLog.h"
#include "core/Async.h"

#include <QFuture>
#include <QString>
#include <memory>
#include <vector>

namespace varnel {

// A service whose subsystem is not built yet. It keeps the collaborators
// the service module builds it from (so the dependency graph is created in
// the right order) and answers the start-up's calls of its operations with
// a finished future and a "[standin] <Service>.<operation>" line.
//
// Each stand-in type is declared in StandinServices.h as
// `using Standin<Name> = StandinService<Standin<Name>Tag>` with the real
// service's name in the tag.
template <typename Tag>
class StandinService {
public:
    explicit StandinService(std::vector<std::shared_ptr<void>> parts = {}) : parts_(std::move(parts)) {}
    static QString serviceName() { return QString::fromLatin1(Tag::name); }
    QFuture<void> run(const char* operation) const {
        AppLog::debugPrint(QStringLiteral("[standin] ") + serviceName() + u'.' + QString::fromLatin1(operation));
        return readyFuture();
    }
    const std::vector<std::shared_ptr<void>>& parts() const { return parts_; }

private:
    std::vector<std::shared_ptr<void>> parts_;
};

}  // namespace varnel

#define VARNEL_STANDIN(Name)                                                   \
    namespace varnel {                                                         \
    struct Standin##Name##Tag {                                                \
        static constexpr const char* name = #Name;                             \
    };                                                                         \
    using Standin##Name = StandinService<Standin##Name##Tag>;                  \
    }

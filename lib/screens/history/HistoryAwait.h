#pragma once

#include "core/Errors.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <type_traits>

namespace varnel {

// Runs onValue with the future's result, or onError with the failure's
// text, on the context's thread; nothing once the context is gone.
template <typename T, typename OnValue, typename OnError>
void historyAwait(QFuture<T> future, QObject* context, OnValue onValue, OnError onError) {
    future.then(context, [onValue = std::move(onValue), onError = std::move(onError)](QFuture<T> done) mutable {
        try {
            done.waitForFinished();  // rethrows a stored failure
        } catch (const std::exception& e) {
            onError(errorText(e));
            return;
        } catch (...) {
            onError(QStringLiteral("unknown error"));
            return;
        }
        if constexpr (std::is_void_v<T>) {
            if (done.isCanceled()) return onError(QStringLiteral("cancelled"));
            onValue();
        } else {
            if (done.isCanceled() || done.resultCount() == 0) return onError(QStringLiteral("cancelled"));
            onValue(done.result());
        }
    });
}

}  // namespace varnel

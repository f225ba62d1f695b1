#pragma once

#include <QFuture>
#include <QString>

#include <optional>

class QWidget;

namespace varnel {

// Asks whether to go on with a model that is heavy for this machine,
// naming the recommended group when there is one; true when confirmed.
QFuture<bool> confirmHeavyModel(QWidget* context, const std::optional<QString>& recommendedName);

}  // namespace varnel

#pragma once

#include <QString>
#include <optional>

namespace varnel {

// The output guard's verdict on one text: valid (with an optional
// replacement text; none means the input stands) or rejected with a reason.
class GuardResult {
public:
    static GuardResult valid(std::optional<QString> replacement = std::nullopt) {
        return GuardResult(true, std::move(replacement), QString());
    }
    static GuardResult rejected(const QString& reason) { return GuardResult(false, std::nullopt, reason); }

    bool isValid() const { return valid_; }
    bool isRejected() const { return !valid_; }
    const std::optional<QString>& replacement() const { return replacement_; }
    const QString& reason() const { return reason_; }
    // The replacement when there is one, else the given input.
    QString textOr(const QString& input) const { return replacement_.value_or(input); }

    // GuardResult.valid("text") / GuardResult.rejected("reason")
    QString toString() const;
    bool operator==(const GuardResult&) const = default;

private:
    GuardResult(bool valid, std::optional<QString> replacement, QString reason)
        : valid_(valid), replacement_(std::move(replacement)), reason_(std::move(reason)) {}
    bool valid_;
    std::optional<QString> replacement_;
    QString reason_;
};

}  // namespace varnel

#pragma once

#include <QString>
#include <optional>

namespace varnel {

// What the user works with, for the free-form modes' prompts.
struct ContextSnapshot {
    std::optional<QString> clipboardText;
    std::optional<QString> activeWindowTitle;
    std::optional<QString> selectedText;

    // The context block: "Активное окно: " + the whole title, "Буфер
    // обмена: " and "Выделенный текст: " + their texts cut to 500 units
    // and "..." when longer, each only when present and not empty, joined
    // by line breaks; none without any line.
    std::optional<QString> format() const;

    static constexpr int kMaxTextChars = 500;
};

}  // namespace varnel

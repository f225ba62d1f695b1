/*
 * Returns a fixed list of short, speech-like sentences for a language, built afresh on each call
 * with no state kept between calls. The two lists run in parallel: each has twelve entries, and
 * the same position carries much the same message in both, such as the report sent after the
 * meeting in the first entry. An entry added to one list needs its counterpart in the other to
 * keep that pairing.
 */
#include "support/DictationSentences.h"

namespace varnel::test {

QStringList dictationSentences(const QString& language) {
    // Only the exact lower-case code selects Russian; "RU", "ru-RU" and an empty string fall
    // through to the English list, with no error for an unknown language.
    if (language == QStringLiteral("ru")) {
        return {
            QStringLiteral("Добрый день, я отправлю вам отчёт после встречи."),
            QStringLiteral("Пожалуйста, позвони завтра утром в поликлинику."),
            QStringLiteral("Да, это мне подходит."),
            QStringLiteral("Посылка пришла сегодня днём, но коробка была помята."),
            QStringLiteral("Можно перенести наш звонок на четверг?"),
            QStringLiteral("Я думаю, нам стоит закончить черновик до показа."),
            QStringLiteral("Спасибо за быстрый ответ, я очень это ценю."),
            QStringLiteral("Напомни мне полить цветы, когда я вернусь домой."),
            QStringLiteral("Новая версия быстрее и гораздо удобнее."),
            QStringLiteral("Мы можем встретиться в кафе возле вокзала."),
            QStringLiteral("Нет, я имел в виду синюю папку слева."),
            QStringLiteral("Отправь счёт в бухгалтерию до пятницы."),
        };
    }
    return {
        QStringLiteral("Hi Sarah, I will send you the report after the meeting."),
        QStringLiteral("Please call the dentist tomorrow morning and ask about the appointment."),
        QStringLiteral("Yes, that works for me."),
        QStringLiteral("The package arrived this afternoon, but the box was damaged."),
        QStringLiteral("Can you move our call to Thursday afternoon?"),
        QStringLiteral("I think we should finish the draft before we show it to anyone."),
        QStringLiteral("Thanks for the quick reply, I really appreciate it."),
        QStringLiteral("Remind me to water the plants when I get home tonight."),
        QStringLiteral("The new version is faster, smaller and much easier to use."),
        QStringLiteral("We can meet at the coffee shop near the station."),
        QStringLiteral("No, no, I meant the blue folder on the left."),
        QStringLiteral("Send the invoice to the accounting team by Friday."),
    };
}

}  // namespace varnel::test

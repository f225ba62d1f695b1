// The export of history records: text and Markdown against golden files, the
// PDF read back with poppler (pdftotext, pdfinfo, pdftoppm) and the file
// writes.
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/FileLogger.h"
#include "platform/linux/LinuxFonts.h"
#include "storage/ExportService.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// A processed text of nullopt means none was made; an empty QString means one is present but
// empty. The two are different records.
TranscriptionRecord makeRecord(qint64 id, const QString& mode, QDate day, QTime time, qint64 seconds, const QString& text,
                               std::optional<QString> processed) {
    TranscriptionRecord r;
    r.id = id;
    r.mode = mode;
    // Milliseconds become microseconds: 14:03 is 50,580,000 ms, and times 1000 that no longer fits
    // an int, hence the cast before the multiplication.
    r.createdAt = LocalDateTime(day, qint64(time.msecsSinceStartOfDay()) * 1000);
    r.durationSeconds = seconds;
    r.text = text;
    r.processedText = std::move(processed);
    return r;
}

// A dictation with a processed text of two lines, a meeting of 3725 s
// without one, and a note whose processed text is present but empty.
QList<TranscriptionRecord> threeRecords() {
    return {makeRecord(1, QStringLiteral("dictation"), {2025, 3, 5}, {14, 3}, 65, QStringLiteral("сырой текст"),
                       QStringLiteral("Привет, мир.\nВторая строка")),
            makeRecord(2, QStringLiteral("meeting"), {2026, 12, 17}, {9, 30}, 3725, QStringLiteral("Итоги встречи"),
                       std::nullopt),
            makeRecord(3, QStringLiteral("note"), {2026, 1, 1}, {0, 0}, 0, QStringLiteral("не это"), QString())};
}

// Opened without text translation, so line endings count in the comparison. A missing file fails
// here and then compares as empty text.
QString golden(const QString& name) {
    QFile f(sourceDir() + QStringLiteral("/tests/storage/export_golden/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(f.readAll());
}

// The status stays -1 for a program that never started or that crashed, so a check for 0 covers
// both.
struct Tool {
    int status = -1;
    QByteArray out;
};

Tool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // The failure is recorded but the test goes on, with empty output for its later checks.
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " is missing (scripts/setup installs poppler-utils)";
        return {};
    }
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

class ExportServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        logger = FileLogger::openPath(dir.filePath(QStringLiteral("app.log")));
    }
    // Each call makes a new service with its own fonts, but all of them write to the one log, so
    // log() holds the lines of every service the test made.
    ExportService service(const QString& language, std::shared_ptr<SystemFontPort> fonts = std::make_shared<LinuxFonts>()) {
        return ExportService(std::move(fonts), logger, [language] { return language; });
    }
    QString log() {
        logger->flush();
        return readTextFile(dir.filePath(QStringLiteral("app.log")));
    }
    // The poppler tools take a path, so the bytes have to be on disk first.
    QString writePdf(const QByteArray& bytes, const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    // Declared before the logger, so the folder is removed only after the fixture has let go of
    // the log file in it.
    QTemporaryDir dir;
    std::shared_ptr<FileLogger> logger;
};

TEST_F(ExportServiceTest, TextAndMarkdownMatchTheirGoldenFiles) {
    const QList<TranscriptionRecord> records = threeRecords();
    struct Case {
        const char* file;
        QString language;
        std::function<QString(ExportService&)> render;
    };
    const std::vector<Case> cases = {
        {"one_ru.txt", QStringLiteral("ru"), [&](ExportService& s) { return s.formatAsTxt(records[0]); }},
        {"one_en.txt", QStringLiteral("en"), [&](ExportService& s) { return s.formatAsTxt(records[0]); }},
        {"three_ru.txt", QStringLiteral("ru"), [&](ExportService& s) { return s.formatAllAsTxt(records); }},
        {"one_ru.md", QStringLiteral("ru"), [&](ExportService& s) { return s.formatAsMarkdown(records[0]); }},
        {"three_ru.md", QStringLiteral("ru"), [&](ExportService& s) { return s.formatAllAsMarkdown(records); }},
    };
    // A fresh service per case, because the language is fixed when the service is made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ExportService s = service(c.language);
        EXPECT_EQ(c.render(s), golden(QString::fromLatin1(c.file)));
    }
    const QString lines = log();
    EXPECT_TRUE(lines.contains(QStringLiteral("[ExportService ] formatAsTxt: id=1, mode=dictation"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("[ExportService ] formatAllAsMarkdown: 3 записей"))) << lines.toStdString();
    // The logged count is of UTF-16 units, as QString::size() gives it, not of bytes: a Cyrillic
    // letter counts once here but takes two bytes in the file.
    EXPECT_TRUE(lines.contains(QStringLiteral("formatAllAsTxt: ") +
                               QString::number(golden(QStringLiteral("three_ru.txt")).size()) + QStringLiteral(" символов")));
}

TEST_F(ExportServiceTest, LabelsDurationsDatesAndFileNames) {
    struct Duration {
        qint64 seconds;
        const char* text;
    };
    // Minutes do not roll over into hours: 3725 s is 62 * 60 + 5, so "62:05", and 6000 s needs
    // three digits.
    for (const Duration& d : {Duration{0, "00:00"}, Duration{59, "00:59"}, Duration{65, "01:05"}, Duration{3725, "62:05"},
                              Duration{6000, "100:00"}}) {
        EXPECT_EQ(ExportService::formatDuration(d.seconds), QString::fromLatin1(d.text)) << d.seconds;
    }
    struct Mode {
        const char* mode;
        QString label;
    };
    // The last two show the fallback: a mode without a label comes back as it is, and the match is
    // case-sensitive.
    for (const Mode& m : {Mode{"dictation", QStringLiteral("Диктовка")}, Mode{"note", QStringLiteral("Заметка")},
                          Mode{"message", QStringLiteral("Сообщение")}, Mode{"planning", QStringLiteral("Планирование")},
                          Mode{"meeting", QStringLiteral("meeting")}, Mode{"Dictation", QStringLiteral("Dictation")}}) {
        EXPECT_EQ(ExportService::modeLabel(QString::fromLatin1(m.mode)), m.label) << m.mode;
    }
    const QDateTime when(QDate(2025, 3, 5), QTime(14, 3));
    EXPECT_EQ(service(QStringLiteral("en")).dateFormat(when), QStringLiteral("5 Mar 2025, 14:03"));
    EXPECT_EQ(service(QStringLiteral("ru")).dateFormat(when), QStringLiteral("5 мар. 2025, 14:03"));

    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // Without a date the name carries today's; the fixed dates below pin the format.
    EXPECT_EQ(ExportService::defaultFileName(ExportFormat::markdown), QStringLiteral("transcriptions_") + today + ".md");
    EXPECT_EQ(ExportService::defaultFileName(ExportFormat::txt, {2025, 3, 5}), QStringLiteral("transcriptions_2025-03-05.txt"));
    EXPECT_EQ(ExportService::defaultFileName(ExportFormat::pdf, {2025, 3, 5}), QStringLiteral("transcriptions_2025-03-05.pdf"));
}

// Page rows of a greyscale render that hold ink (darker than 160 anywhere
// between the margins), as bands of consecutive rows.
struct Band {
    // A height of 0 also means that no band is open in inkBands().
    int top = 0;
    int height = 0;
    double inkPerRow = 0;  // summed darkness of the band per row
};

// Scans from the top and closes a band at the first light row after it: dark rows 57 to 70
// followed by a light row 71 give top 57, height 14. The page needs a light bottom margin, since a
// band is stored only once a light row follows.
std::vector<Band> inkBands(const QImage& page) {
    std::vector<Band> bands;
    Band current;
    double ink = 0;
    for (int y = 0; y < page.height(); ++y) {
        double rowInk = 0;
        bool dark = false;
        for (int x = 0; x < page.width(); ++x) {
            const int g = qGray(page.pixel(x, y));
            // Every pixel adds its darkness, the pale edges of letters too; the threshold only
            // decides whether the row belongs to a band.
            rowInk += 255 - g;
            dark = dark || g < 160;
        }
        if (dark) {
            if (current.height == 0) current.top = y, ink = 0;
            ++current.height;
            ink += rowInk;
        } else if (current.height > 0) {
            current.inkPerRow = ink / current.height;
            bands.push_back(current);
            current = Band();
        }
    }
    return bands;
}

// Each row is searched only left of the best column so far: after a hit at 60, later rows look at
// 0 to 59. A blank page returns its full width, which fails a margin check.
int leftmostDark(const QImage& page) {
    int left = page.width();
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < left; ++x) {
            if (qGray(page.pixel(x, y)) < 160) {
                left = x;
                break;
            }
        }
    }
    return left;
}

TEST_F(ExportServiceTest, PdfOfTwoRussianRecordsReadsBackWithPoppler) {
    QString longBody;
    // Ninety lines are more than one page holds, so the first record has to break across pages.
    for (int i = 1; i <= 90; ++i) longBody += QStringLiteral("Строка номер %1 длинной записи, которая течёт на следующую страницу.\n").arg(i);
    const QList<TranscriptionRecord> records = {
        makeRecord(1, QStringLiteral("dictation"), {2025, 3, 5}, {14, 3}, 65, QString(), longBody.trimmed()),
        makeRecord(2, QStringLiteral("note"), {2025, 3, 6}, {9, 15}, 3725, QStringLiteral("Короткая заметка о встрече."),
                   std::nullopt)};
    ExportService s = service(QStringLiteral("ru"));
    const QByteArray pdf = awaitFuture(s.formatAllAsPdf(records));
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    const QString path = writePdf(pdf, QStringLiteral("two.pdf"));
    // The PDF and its page images are also kept in the build folder, to be looked at after the
    // temporary folder is gone.
    const QString artifacts = buildDir() + QStringLiteral("/artifacts/export");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(writeFile(artifacts + QStringLiteral("/two-russian-records.pdf"), pdf));

    // The dash sends the text to standard output. The Russian letters come back only if the PDF
    // maps its glyphs to Unicode, so this checks more than the drawing.
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).out);
    const qsizetype title1 = text.indexOf(QStringLiteral("Транскрипция — 5 мар. 2025, 14:03"));
    // pdftotext writes one space for any gap; the two around the bar are measured below.
    const qsizetype header1 = text.indexOf(QStringLiteral("Режим: Диктовка | Длительность: 01:05"));
    const qsizetype last = text.indexOf(QStringLiteral("Строка номер 90 длинной записи"));
    const qsizetype title2 = text.indexOf(QStringLiteral("Транскрипция — 6 мар. 2025, 09:15"));
    const qsizetype header2 = text.indexOf(QStringLiteral("Режим: Заметка | Длительность: 62:05"));
    const qsizetype body2 = text.indexOf(QStringLiteral("Короткая заметка о встрече."));
    // indexOf gives -1 for a missing text. With the first position at least 0 and each later one
    // greater than the one before, the chain proves that all six are present and in order.
    EXPECT_GE(title1, 0) << text.left(400).toStdString();
    EXPECT_LT(title1, header1);
    EXPECT_LT(header1, last);
    EXPECT_LT(last, title2);
    EXPECT_LT(title2, header2);
    EXPECT_LT(header2, body2);

    // The header line's words: the gaps on each side of the bar are two spaces wide.
    const QString boxes = QString::fromUtf8(
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                              QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")})
            .out);
    // Captures the left edge, the right edge and the word itself. A gap is then the left edge of
    // one word minus the right edge of the word before it.
    const QRegularExpression word(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    std::vector<std::tuple<double, double, QString>> words;
    for (auto it = word.globalMatch(boxes); it.hasNext();) {
        const auto m = it.next();
        words.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3));
    }
    double oneSpace = 0, beforeBar = 0, afterBar = 0;
    // The bounds leave a neighbour on both sides of words[i]. Writing i + 1 < size() also holds
    // for an empty list, where size() - 1 would wrap around.
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        // The gap after "Режим:" is one plain space in the same line and font, so it serves as the
        // measure for the gaps at the bar.
        if (std::get<2>(words[i]) == QStringLiteral("Диктовка") && std::get<2>(words[i - 1]) == QStringLiteral("Режим:")) {
            oneSpace = std::get<0>(words[i]) - std::get<1>(words[i - 1]);
        }
        if (std::get<2>(words[i]) == QLatin1String("|")) {
            beforeBar = std::get<0>(words[i]) - std::get<1>(words[i - 1]);
            afterBar = std::get<0>(words[i + 1]) - std::get<1>(words[i]);
            break;
        }
    }
    // Has to stop the test: if the words were not found, all three gaps would be 0 and both
    // comparisons below would pass.
    ASSERT_GT(oneSpace, 1) << boxes.left(2000).toStdString();
    EXPECT_NEAR(beforeBar, 2 * oneSpace, 0.5);
    EXPECT_NEAR(afterBar, 2 * oneSpace, 0.5);

    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {path}).out);
    EXPECT_TRUE(info.contains(QStringLiteral("595 x 842 pts (A4)"))) << info.toStdString();
    const QRegularExpression pagesLine(QStringLiteral("Pages:\\s+(\\d+)"));
    // No match captures an empty string, which converts to 0 and fails the next check.
    const int pages = pagesLine.match(info).captured(1).toInt();
    EXPECT_GE(pages, 2) << info.toStdString();

    const QString prefix = artifacts + QStringLiteral("/two-russian-records");
    // At 72 dpi one pixel is one point, so the pixel positions below can be read as page points.
    ASSERT_EQ(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"), path, prefix}).status, 0);
    for (int page = 1; page <= pages; ++page) {
        SCOPED_TRACE(page);
        // pdftoppm pads page numbers to the width of the last one, so this name fits a document of
        // at most nine pages.
        QImage image(prefix + QStringLiteral("-%1.png").arg(page));
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.width(), 595, 1);
        // Checked on every page, so a continuation page has to keep the same left margin as the
        // first.
        EXPECT_NEAR(leftmostDark(image), 57, 2);
    }
    const QImage first(prefix + QStringLiteral("-1.png"));
    const std::vector<Band> bands = inkBands(first);
    // An ASSERT, because bands[3] is read below.
    ASSERT_GE(bands.size(), 5u);
    // Title, the grey line, the rule, then the body's lines.
    const Band& title = bands[0];
    const Band& body = bands[3];
    EXPECT_NEAR(title.top, 57, 3);
    // The title has to be both taller and heavier. Ink is compared per row, so its greater height
    // alone does not decide the second check.
    EXPECT_GT(title.height, body.height);
    EXPECT_GT(title.inkPerRow, body.inkPerRow);

    const QString lines = log();
    EXPECT_TRUE(lines.contains(QStringLiteral("formatAllAsPdf: 2 записей")));
    // The logged size is the exact byte count of the returned PDF.
    EXPECT_TRUE(lines.contains(QStringLiteral("formatAllAsPdf: ") + QString::number(pdf.size()) + QStringLiteral(" байт")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Загружен кириллический шрифт (bold=false)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Загружен кириллический шрифт (bold=true)")));
}

TEST_F(ExportServiceTest, WithoutASystemFontThePdfStillOpens) {
    // Empty lists leave LinuxFonts nowhere to look, so the export has to use its fallback font.
    // Only that the file opens is checked, not how its Cyrillic text looks.
    ExportService s = service(QStringLiteral("en"), std::make_shared<LinuxFonts>(QStringList(), QStringList()));
    const QByteArray pdf = awaitFuture(s.formatAsPdf(threeRecords()[0]));
    const QString path = writePdf(pdf, QStringLiteral("fallback.pdf"));
    const Tool info = runTool(QStringLiteral("pdfinfo"), {path});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(QString::fromUtf8(info.out).contains(QStringLiteral("Pages:")));
    EXPECT_TRUE(log().contains(QStringLiteral("WARN: системный шрифт с кириллицей не найден, fallback на Helvetica")));
    // The look-up happened once per weight; a second export asks nobody.
    (void)awaitFuture(s.formatAsPdf(threeRecords()[1]));
    // Both exports went through the same service and log. One warning for regular and one for bold
    // make two; a look-up repeated by the second export would make four.
    EXPECT_EQ(log().count(QStringLiteral("fallback на Helvetica")), 2);
}

// Unlike a font that is not found, one that is found but cannot be parsed does not lead to the
// fallback: the error reaches the caller through the future.
TEST_F(ExportServiceTest, AFontFileThatCannotBeReadFailsTheExport) {
    struct BrokenFonts : SystemFontPort {
        std::optional<QByteArray> findCyrillicFont(bool) override { return QByteArray("not a font"); }
    };
    ExportService s = service(QStringLiteral("ru"), std::make_shared<BrokenFonts>());
    EXPECT_THROW(awaitFuture(s.formatAsPdf(threeRecords()[0])), VarnelError);
}

TEST_F(ExportServiceTest, SavingReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    ExportService s = service(QStringLiteral("ru"));
    // With mask 027 a file created as 0666 ends up as 0640. A private temporary file moved into
    // place with its 0600 kept would fail the check below. The mask belongs to the whole process,
    // so it is put back before the remaining checks.
    const mode_t old = ::umask(027);
    const QString path = dir.filePath(QStringLiteral("out/export.txt"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    awaitFuture(s.saveToFile(path, QStringLiteral("длинный старый текст, который был в файле раньше")));
    EXPECT_EQ(fileMode(path), 0640);
    // Much shorter than the first text, so a write that did not replace the whole file would leave
    // a tail of it. This call also covers the overload for bytes.
    awaitFuture(s.saveToFile(path, QByteArray("new")));
    ::umask(old);
    EXPECT_EQ(readTextFile(path), QStringLiteral("new"));
    // Hidden files are listed too, so a temporary file with a leading dot would show up.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{"export.txt"});
    const QString lines = log();
    EXPECT_TRUE(lines.contains(QStringLiteral("saveToFile: path=") + path));
    EXPECT_TRUE(lines.contains(QStringLiteral("saveToFile: записано 3 байт → ") + path));
}

TEST_F(ExportServiceTest, AWriteIntoAMissingFolderFailsWithItsReason) {
    ExportService s = service(QStringLiteral("ru"));
    const QString path = dir.filePath(QStringLiteral("missing/export.md"));
    // A try block instead of EXPECT_THROW, because the message of the caught error is needed to
    // find the same reason in the log.
    try {
        awaitFuture(s.saveToFile(path, QStringLiteral("текст")));
        ADD_FAILURE() << "the write into a missing folder succeeded";
    } catch (const VarnelError& e) {
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_TRUE(log().contains(QStringLiteral("saveToFile: ОШИБКА ") + e.message()));
    }
    // Saving does not create the missing folder, so nothing may exist at the path afterwards.
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace

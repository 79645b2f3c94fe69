/*
 * Exports transcripts as text, CSV and JSON through the real export manager and checks the files
 * it writes byte by byte or with a parser. Each test gets a new rig with a fixed clock, scripted
 * save panels and its own output folder. Most tests go through exportTo, which queues the panel's
 * answer first so that the export completes within the call; tests about the open panel call
 * exportMessages directly and answer later. Two small checkers, one for CSV and one for raw
 * control characters in JSON, judge the output independently of the exporter. The last test also
 * opens backup panels, since both kinds share the remembered folder.
 */
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "backup/export_manager.h"
#include "backup_test_rig.h"
#include "platform/uuid_text.h"
#include "settings_test_folder.h"

using namespace backup_test;

// Needed for the data columns that hold a format and for reading them back with QFETCH.
Q_DECLARE_METATYPE(TranscriptExportFormat)

namespace {

Message message(const QString& text, std::optional<QUuid> channelId, QDateTime timestamp) {
    Message m;
    m.text = text;
    m.channelId = channelId;
    m.timestamp = std::move(timestamp);
    return m;
}

// Times are built in the local zone on one fixed day. The expected JSON shows 14:07:09 local as
// 06:07:09Z, so these tests hold only where the process runs eight hours ahead of UTC.
QDateTime local(int h, int m, int s, int ms = 0) {
    return QDateTime(QDate(2024, 3, 5), QTime(h, m, s, ms), Qt::LocalTime);
}

// The separator line under the header of a text transcript, 50 characters long; the expected texts
// reuse it so that its length is stated once.
const QString kRule(50, QLatin1Char('='));

// Points the XDG documents folder of the private home at "Papers" (user-dirs.dirs) and
// makes the folder or removes it.
QString setUpDocumentsFolder(bool present) {
    // On Linux, QStandardPaths reads user-dirs.dirs from this folder to find the documents folder.
    // The file is rewritten on each call, and an empty result tells the caller that it could not
    // be opened.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(config);
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    dirs.close();
    const QString folder = QDir::homePath() + QStringLiteral("/Papers");
    if (present)
        QDir().mkpath(folder);
    else
        QDir(folder).removeRecursively();
    // The path is returned even when the folder was just removed, so an empty string can only mean
    // that the setup failed.
    return folder;
}

// The records of CSV text as RFC 4180 reads them: a quoted field may hold commas, line
// breaks and doubled quotes; lines end in LF or CRLF. Nothing when the text is not
// well-formed CSV (a quote inside an unquoted field, text after a closing quote, an
// unclosed quote).
std::optional<QList<QStringList>> parseCSV(const QString& text) {
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool inQuotes = false;
    bool closedQuote = false;   // the field's closing quote was read
    bool fieldStarted = false;  // the field has a character or an opening quote
    // Finishes the current field and resets both flags with it, so a closing quote in one field
    // cannot affect the next one.
    const auto endField = [&] {
        record << field;
        field.clear();
        closedQuote = false;
        fieldStarted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside quotes, commas and line breaks are plain text, and only a quote has a meaning.
        // For "a ""b""" the first doubled quote adds one quote and skips a character, then b is
        // added, the second pair adds another quote, and the last one closes the field: a "b".
        if (inQuotes) {
            if (c != QLatin1Char('"')) {
                field += c;
            } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else {
                inQuotes = false;
                closedQuote = true;
            }
            continue;
        }
        // Only a CR directly followed by LF ends a line here; a CR on its own outside quotes is
        // kept as field text. Inside quotes this point is not reached, so a CRLF there survives
        // unchanged.
        const bool crlf =
            c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n');
        if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\n') || crlf) {
            i += crlf ? 1 : 0;
            endField();
            records << record;
            // This test must come after those for comma and line end, since these are the only
            // characters allowed after a closing quote. It also refuses a quote in the middle of
            // an unquoted field, as in a"b.
            record.clear();
        } else if (closedQuote || (c == QLatin1Char('"') && fieldStarted)) {
            return std::nullopt;
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            fieldStarted = true;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    // Takes in a last line without a line end. "a," still gives two fields, the second empty,
    // because the record already holds one. Text that ends in a line break adds no extra record,
    // and empty text gives none.
    if (fieldStarted || !record.isEmpty()) {
        endField();
        records << record;
    }
    return records;
}

// The offset of the first byte below 0x20 that stands raw inside a JSON string, which strict
// readers refuse (such characters must be escaped there); -1 when there is none.
qsizetype rawControlInString(const QByteArray& json) {
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        // Without the cast, bytes of 0x80 and above from UTF-8 text could be negative where char
        // is signed, and would then pass for control characters.
        const auto c = static_cast<unsigned char>(json.at(i));
        // Outside strings only a quote matters, so the line breaks of indented JSON are not
        // reported. Inside, the control test comes before the escape test, so a raw control byte
        // is found even after a backslash. For a quote, an a and a raw line feed the result is 2.
        if (!inString) {
            inString = c == '"';
        } else if (c < 0x20) {
            return i;
        } else if (escaped) {
            // One character after a backslash is skipped, so an escaped quote does not end the
            // string, and the second of two backslashes does not escape what follows.
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = false;
        }
    }
    return -1;
}

}  // namespace

class TestExportManager : public QObject {
    Q_OBJECT

    SettingsTestFolder m_settings;
    std::unique_ptr<Rig> m_rig;
    // Built from the rig's clock, dialogs and store, so it is created after the rig and released
    // before it.
    std::unique_ptr<ExportManager> m_export;
    std::unique_ptr<QTemporaryDir> m_outDir;
    QTemporaryDir& out() { return *m_outDir; }

    // Exports to `name` in the output folder; the written path or nullopt.
    std::optional<QString> exportTo(const QList<Message>& messages, TranscriptExportFormat format,
                                    const QString& name) {
        m_rig->dialogs.answerNextWith(out().filePath(name));
        // The outer optional tells whether the callback ran, the inner one whether it carried a
        // path. The callback writes to this local variable, so it must run before the function
        // returns, which the queued answer ensures.
        std::optional<std::optional<QString>> answer;
        m_export->exportMessages(messages, m_rig->channels, m_rig->keywords, format,
                                 [&](std::optional<QString> path) { answer.emplace(path); });
        // Merges the two empty cases: a callback that never ran and one without a path both give
        // nullopt. Tests that must tell them apart call exportMessages themselves.
        return answer.value_or(std::nullopt);
    }

    // Four messages over a named channel, a channel without abbreviation, a deleted channel
    // and no channel, with keywords and translations.
    QList<Message> showMessages() {
        const Channel stage = channel(QStringLiteral("Stage"), QStringLiteral("SL"));
        const Channel plain = channel(QStringLiteral("Plain"), QString());
        // The exporter looks up names by id in these lists, so filling them is part of the
        // fixture. The random ids used below have no entry here and stand for deleted channels and
        // keywords.
        m_rig->channels.setChannels({stage, plain});
        const Keyword go = keyword(QStringLiteral("go"));
        m_rig->keywords.setKeywords({go});

        // The 999 milliseconds must be dropped and not rounded up, so the files show 14:07:09. The
        // translation is present but empty, unlike those of the last two messages, which are not
        // set at all; text and JSON output keep that difference.
        Message first = message(QStringLiteral("a \"b\""), stage.id, local(14, 7, 9, 999));
        first.detectedKeywords = {go.id, QUuid::createUuid()};
        first.translatedText = QString();
        Message second = message(QStringLiteral("line one\nline two"), plain.id, local(14, 8, 0));
        second.translatedText = QStringLiteral("=SUM(A1)");
        const Message third =
            message(QStringLiteral("orphan"), QUuid::createUuid(), local(23, 59, 59));
        // Earlier in the day than the messages before it, so the expected files also show that
        // messages are written in the order given and not sorted by time.
        const Message fourth = message(QStringLiteral("typed"), std::nullopt, local(0, 0, 1));
        return {first, second, third, fourth};
    }

private slots:
    void init() {
        clearDataFolder();
        m_rig = std::make_unique<Rig>(m_settings.freshPath());
        m_export = std::make_unique<ExportManager>(m_rig->clock, m_rig->dialogs, m_rig->store);
        m_outDir = std::make_unique<QTemporaryDir>();
    }
    // Release runs against the order of creation, and the output folder goes last, when nothing
    // can write to it any more.
    void cleanup() {
        m_export.reset();
        m_rig.reset();
        m_outDir.reset();
    }

    void emptyTranscript_data() {
        QTest::addColumn<TranscriptExportFormat>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << TranscriptExportFormat::text
                              << QStringLiteral(
                                     "语音识别转录记录\n导出时间: 2024-03-05 14:07:09\n"
                                     "总计消息数: 0\n") +
                                     kRule + "\n\n";
        QTest::newRow("csv") << TranscriptExportFormat::csv
                             << QStringLiteral("时间,通道,文本,翻译,关键词\n");
        // The object's keys come out in alphabetical order, and the empty list still takes two
        // lines, as in Qt's indented JSON. The export date is in UTC here, while the text format
        // above writes the same moment in local time.
        QTest::newRow("json") << TranscriptExportFormat::json
                              << QStringLiteral(
                                     "{\n    \"exportDate\": \"2024-03-05T06:07:09Z\",\n"
                                     "    \"messages\": [\n    ],\n"
                                     "    \"totalMessages\": 0\n}\n");
    }
    void emptyTranscript() {
        QFETCH(TranscriptExportFormat, format);
        QFETCH(QString, expected);
        const std::optional<QString> path = exportTo({}, format, "empty");
        QVERIFY(path);
        QCOMPARE(QString::fromUtf8(readAll(*path)), expected);
    }

    void textTranscript() {
        const std::optional<QString> path =
            exportTo(showMessages(), TranscriptExportFormat::text, "show.txt");
        QVERIFY(path);
        const QByteArray bytes = readAll(*path);
        // The byte order mark is looked for in the raw bytes, since decoding to QString could drop
        // it unnoticed.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        // An abbreviation follows the channel name in brackets, and a channel without one has no
        // brackets. Deleted and absent channels share one placeholder. The translation line
        // appears for the empty translation too, but not where none is set.
        QCOMPARE(
            QString::fromUtf8(bytes),
            QStringLiteral("语音识别转录记录\n导出时间: 2024-03-05 14:07:09\n总计消息数: 4\n") +
                kRule +
                QStringLiteral("\n\n"
                               "[2024-03-05 14:07:09] Stage [SL]\na \"b\"\n翻译: \n\n"
                               "[2024-03-05 14:08:00] Plain\nline one\nline two\n"
                               "翻译: =SUM(A1)\n\n"
                               "[2024-03-05 23:59:59] 未知通道\norphan\n\n"
                               "[2024-03-05 00:00:01] 未知通道\ntyped\n\n"));
    }

    void csvTranscript() {
        const std::optional<QString> path =
            exportTo(showMessages(), TranscriptExportFormat::csv, "show.csv");
        QVERIFY(path);
        const QByteArray bytes = readAll(*path);
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(!bytes.contains('\r'));
        // The header is bare, while every data field is quoted, even an empty one. The keyword
        // field "go; " is the name "go", the separator and an empty name for the unknown id. An
        // empty translation and an unset one look the same in this format.
        QCOMPARE(QString::fromUtf8(bytes),
                 QStringLiteral(
                     "时间,通道,文本,翻译,关键词\n"
                     "\"2024-03-05 14:07:09\",\"Stage [SL]\",\"a \"\"b\"\"\",\"\",\"go; \"\n"
                     "\"2024-03-05 14:08:00\",\"Plain\",\"line one\nline two\",\"=SUM(A1)\",\"\"\n"
                     "\"2024-03-05 23:59:59\",\"未知通道\",\"orphan\",\"\",\"\"\n"
                     "\"2024-03-05 00:00:01\",\"未知通道\",\"typed\",\"\",\"\"\n"));
    }

    void jsonTranscript() {
        const QList<Message> messages = showMessages();
        const std::optional<QString> path =
            exportTo(messages, TranscriptExportFormat::json, "show.json");
        QVERIFY(path);
        const QByteArray bytes = readAll(*path);
        // Values that are not set are left out rather than written as null. The search over the
        // whole file works because no text in the fixture contains that word.
        QVERIFY(!bytes.contains("null"));
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(root.keys(), QStringList({"exportDate", "messages", "totalMessages"}));
        QCOMPARE(root.value("totalMessages").toInt(), 4);
        const QJsonArray list = root.value("messages").toArray();
        QCOMPARE(list.size(), 4);

        const QJsonObject first = list.at(0).toObject();
        QCOMPARE(first.keys(), QStringList({"channelId", "channelName", "detectedKeywords", "id",
                                            "text", "timestamp", "translatedText"}));
        QCOMPARE(first.value("id").toString(), uuidString(messages[0].id));
        QCOMPARE(first.value("id").toString(), first.value("id").toString().toUpper());
        QCOMPARE(first.value("channelName").toString(), QStringLiteral("Stage [SL]"));
        QCOMPARE(first.value("timestamp").toString(), QStringLiteral("2024-03-05T06:07:09Z"));
        // Compared as a JSON value, not as text: toString() would also give an empty string for a
        // missing key, and the difference between empty and absent would be lost.
        QCOMPARE(first.value("translatedText"), QJsonValue(QString()));
        QCOMPARE(first.value("detectedKeywords").toArray(), QJsonArray({"go", ""}));
        QCOMPARE(first.value("text").toString(), QStringLiteral("a \"b\""));

        // A deleted channel keeps its id in the file and loses only the name, whereas the message
        // typed without a channel has neither key. The keyword list is written even when it is
        // empty.
        const QJsonObject orphan = list.at(2).toObject();
        QVERIFY(!orphan.contains("channelName"));
        QCOMPARE(orphan.value("channelId").toString(), uuidString(*messages[2].channelId));
        QVERIFY(!orphan.contains("translatedText"));
        QCOMPARE(orphan.value("detectedKeywords").toArray(), QJsonArray());
        const QJsonObject typed = list.at(3).toObject();
        QVERIFY(!typed.contains("channelId"));
        QVERIFY(!typed.contains("channelName"));
    }

    // Texts that each format must escape or quote: read back by a parser of the format,
    // every one is the text as it was given, in each place a text is written.
    void everyFormatReadsBackTheTextAsGiven_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("Windows path") << QStringLiteral(R"(C:\Users\ann\show.txt)");
        // These are raw literals, so a backslash followed by a letter is two characters. An
        // exporter that did not escape the backslash would have \t read back as a tab.
        QTest::newRow("escapes typed as text") << QStringLiteral(R"(a\tb \n \"q\" \u0041 \\ end\)");
        QTest::newRow("quotes and commas") << QStringLiteral(R"(say "go", then ""stop"",)");
        QTest::newRow("line breaks and tabs") << QStringLiteral("one\ntwo\r\nthree\rfour\tfive");
        // Every one of them, U+0000 to U+001F, and DEL.
        QString controls = QStringLiteral("nul");
        for (char16_t c = 0; c <= 0x1f; ++c)
            controls += QChar(c) + QStringLiteral("|");
        controls += QChar(u'\x7f');
        // The bars keep neighbouring control characters apart and make a lost one visible. The
        // text has 68 characters: 3 for "nul", 32 controls with a bar each, and DEL.
        QTest::newRow("other control characters") << controls;
        QTest::newRow("surrogate pairs")
            << QStringLiteral("\U0001F3AC Szene \U0001D11E \\ \"\U0001F600\"");
    }
    void everyFormatReadsBackTheTextAsGiven() {
        QFETCH(QString, text);
        // The same text serves as channel name, message, translation and keyword, so one export
        // covers each place a text can go. The channel gets no abbreviation, so its label is the
        // text alone.
        const Channel named = channel(text);
        m_rig->channels.setChannels({named});
        const Keyword word = keyword(text);
        m_rig->keywords.setKeywords({word});
        Message written = message(text, named.id, local(14, 7, 9));
        written.translatedText = text;
        written.detectedKeywords = {word.id};

        const std::optional<QString> textPath =
            exportTo({written}, TranscriptExportFormat::text, "peer.txt");
        QVERIFY(textPath);
        // The text format has no escaping, so the expected end of the file is built from the raw
        // text itself. The top of the file is left to the tests with fixed content.
        const QString plain = QString::fromUtf8(readAll(*textPath));
        QVERIFY2(
            plain.endsWith(QStringLiteral("总计消息数: 1\n") + kRule +
                           QStringLiteral("\n\n[2024-03-05 14:07:09] ") + text + QLatin1Char('\n') +
                           text + QStringLiteral("\n翻译: ") + text + QStringLiteral("\n\n")),
            qPrintable(plain));

        const std::optional<QString> csvPath =
            exportTo({written}, TranscriptExportFormat::csv, "peer.csv");
        QVERIFY(csvPath);
        const std::optional<QList<QStringList>> records =
            parseCSV(QString::fromUtf8(readAll(*csvPath)));
        QVERIFY(records);
        // Two records, header and message, even when the text holds line breaks; an unquoted break
        // would show up as an additional record or a parse failure.
        QCOMPARE(records->size(), 2);
        QCOMPARE(records->at(0), QStringList({"时间", "通道", "文本", "翻译", "关键词"}));
        QCOMPARE(records->at(1), QStringList({"2024-03-05 14:07:09", text, text, text, text}));

        const std::optional<QString> jsonPath =
            exportTo({written}, TranscriptExportFormat::json, "peer.json");
        QVERIFY(jsonPath);
        const QByteArray json = readAll(*jsonPath);
        // Qt's reader takes raw control characters in strings; strict readers do not.
        QCOMPARE(rawControlInString(json), qsizetype(-1));
        QJsonParseError error{};
        // After the raw byte check, the normal reader confirms that the escapes decode to the
        // original characters.
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QJsonArray list = document.object().value("messages").toArray();
        QCOMPARE(list.size(), 1);
        const QJsonObject read = list.at(0).toObject();
        QCOMPARE(read.value("text").toString(), text);
        QCOMPARE(read.value("translatedText").toString(), text);
        QCOMPARE(read.value("channelName").toString(), text);
        QCOMPARE(read.value("detectedKeywords").toArray(), QJsonArray({text}));
    }

    void panelAsksForAPlaceByFormat_data() {
        QTest::addColumn<TranscriptExportFormat>("format");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("text") << TranscriptExportFormat::text << "txt";
        QTest::newRow("csv") << TranscriptExportFormat::csv << "csv";
        QTest::newRow("json") << TranscriptExportFormat::json << "json";
    }
    void panelAsksForAPlaceByFormat() {
        QFETCH(TranscriptExportFormat, format);
        QFETCH(QString, suffix);
        QSignalSpy busy(m_export.get(), &ExportManager::isExportingChanged);
        std::optional<std::optional<QString>> answer;
        // No answer is queued, so the panel is still open after this call. The manager must be
        // busy and must not have called back yet.
        m_export->exportMessages({}, m_rig->channels, m_rig->keywords, format,
                                 [&](std::optional<QString> path) { answer.emplace(path); });
        QVERIFY(m_export->isExporting());
        QVERIFY(!answer);
        const FileDialogService::SaveRequest request = m_rig->dialogs.saveRequests.last();
        // The suggested name carries no extension; the format decides it through the separate
        // default suffix.
        QCOMPARE(request.suggestedName, QStringLiteral("transcripts_2024-03-05 14:07:09"));
        QCOMPARE(request.defaultSuffix, suffix);
        QVERIFY(request.canCreateFolders);
        m_rig->dialogs.answerOpenDialog(std::nullopt);
        QVERIFY(answer && !*answer);  // answered, with no path
        QVERIFY(!m_export->isExporting());
        // One change when the export starts and one when it ends, with nothing in between.
        QCOMPARE(busy.count(), 2);
    }

    void failureIsPublishedAndACancelClearsIt() {
        // The folder is never created, so writing fails after the panel has returned a path. The
        // callback still has to run, only without a path.
        const QString missingFolder = out().filePath("gone");
        m_rig->dialogs.answerNextWith(missingFolder + "/t.txt");
        std::optional<std::optional<QString>> answer;
        m_export->exportMessages({}, m_rig->channels, m_rig->keywords, TranscriptExportFormat::text,
                                 [&](std::optional<QString> path) { answer.emplace(path); });
        QVERIFY(answer && !*answer);  // answered, with no path
        QCOMPARE(m_export->exportErrorText(), QStringLiteral("导出失败: 文件或文件夹不存在"));
        QVERIFY(!m_export->isExporting());

        // The error stays published after the failed export until another one begins. A cancelled
        // export is no failure, so it must leave no error behind.
        m_rig->dialogs.answerNextWith(std::nullopt);
        m_export->exportMessages({}, m_rig->channels, m_rig->keywords, TranscriptExportFormat::text,
                                 [](std::optional<QString>) {});
        QVERIFY(!m_export->exportError());
    }

    void folderRemovedWhileThePanelIsOpenFailsAndLeavesNothing_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh") << false << "导出失败: 文件或文件夹不存在";
        QTest::newRow("en") << true << "导出失败: file or folder not found";
    }
    void folderRemovedWhileThePanelIsOpenFailsAndLeavesNothing() {
        QFETCH(bool, english);
        QFETCH(QString, expected);
        m_rig->setEnglish(english);
        const QString folder = out().filePath("picked");
        QVERIFY(QDir().mkpath(folder));
        m_export->exportMessages(showMessages(), m_rig->channels, m_rig->keywords,
                                 TranscriptExportFormat::csv, [](std::optional<QString>) {});
        // The folder existed when the panel opened and is gone before the answer comes. The write
        // has to fail, and the final check shows that the exporter does not create the folder
        // again.
        QVERIFY(QDir(folder).removeRecursively());
        m_rig->dialogs.answerOpenDialog(folder + "/t.csv");
        QCOMPARE(m_export->exportErrorText(), expected);
        QVERIFY(!QFileInfo::exists(folder));
    }

    void anExistingFileIsReplacedWhole() {
        const QString target = out().filePath("t.csv");
        // The old content is 4096 bytes, far longer than the new header line, so any part that was
        // not replaced would remain visible. Listing hidden files as well shows that no temporary
        // file stays beside the target.
        QVERIFY(writeAll(target, QByteArray(4096, 'o')));
        QVERIFY(exportTo({}, TranscriptExportFormat::csv, "t.csv"));
        QCOMPARE(QString::fromUtf8(readAll(target)),
                 QStringLiteral("时间,通道,文本,翻译,关键词\n"));
        QCOMPARE(QDir(out().path()).entryList(QDir::Files | QDir::Hidden), QStringList({"t.csv"}));
    }

    void jsonThatCannotBeEncodedIsAFailure() {
        // Half of a surrogate pair has no valid UTF-8 form, so the message cannot be written as
        // JSON. The export must fail before a file appears at the target. Complete pairs are
        // covered by the read-back test.
        const Message broken =
            message(QStringLiteral("half ") + QChar(0xD800), std::nullopt, local(12, 0, 0));
        QVERIFY(!exportTo({broken}, TranscriptExportFormat::json, "broken.json"));
        QVERIFY(m_export->exportErrorText().startsWith(QStringLiteral("导出失败: ")));
        QVERIFY(!QFileInfo::exists(out().filePath("broken.json")));
    }

    // Save panels of both kinds open in the documents folder until the operator chose a
    // file in one of them this run; then in that file's folder.
    void savePanelsOpenInTheDocumentsOrTheLastFolder_data() {
        QTest::addColumn<bool>("documents");
        QTest::addColumn<QStringList>("earlier");  // "<export|backup> <folder|cancel>"
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("expected");  // "documents", "home" or a folder name
        QTest::newRow("export: documents") << true << QStringList() << "export"
                                           << "documents";
        QTest::newRow("backup: documents") << true << QStringList() << "backup"
                                           << "documents";
        QTest::newRow("no documents folder: home") << false << QStringList() << "export"
                                                   << "home";
        QTest::newRow("export after an export") << true << QStringList{"export A"} << "export"
                                                << "A";
        QTest::newRow("backup after an export") << true << QStringList{"export A"} << "backup"
                                                << "A";
        // The documents folder is absent in this row, so only the folder of the backup can lead to
        // B; the fallback would be the home folder.
        QTest::newRow("export after a backup") << false << QStringList{"backup B"} << "export"
                                               << "B";
        QTest::newRow("a cancelled panel changes nothing")
            << true << QStringList{"export A", "backup cancel"} << "export"
            << "A";
        QTest::newRow("a later choice wins")
            << true << QStringList{"export A", "backup B"} << "export"
            << "B";
    }
    void savePanelsOpenInTheDocumentsOrTheLastFolder() {
        QFETCH(bool, documents);
        QFETCH(QStringList, earlier);
        QFETCH(QString, panel);
        QFETCH(QString, expected);
        // Set up for each row, because the home folder outlives a single test. The remembered
        // folder needs no reset: it starts unset with the new rig and manager from init.
        const QString documentsFolder = setUpDocumentsFolder(documents);
        QVERIFY(!documentsFolder.isEmpty());
        QVERIFY(QDir().mkpath(backupsFolder()));
        // A backup panel needs a stored file to copy, so one is placed here; its content does not
        // matter.
        const QString backup = backupsFolder() + QStringLiteral("/Show.json");
        QVERIFY(writeAll(backup, "backup"));

        // Opens one panel of either kind and answers it at once. Both calls pass an empty
        // callback, since the test reads only the recorded save requests.
        const auto openPanel = [&](const QString& kind, std::optional<QString> answer) {
            m_rig->dialogs.answerNextWith(std::move(answer));
            if (kind == QLatin1String("export"))
                m_export->exportMessages({}, m_rig->channels, m_rig->keywords,
                                         TranscriptExportFormat::text, {});
            else
                m_rig->backups.exportBackupFile(backup, {});
        };
        for (const QString& step : earlier) {
            // "export A" splits into the kind "export" and the place "A", which gives the answer
            // A/chosen.txt in the output folder. "backup cancel" leaves the answer empty, and the
            // panel is cancelled.
            const QString kind = step.section(QLatin1Char(' '), 0, 0);
            const QString where = step.section(QLatin1Char(' '), 1);
            std::optional<QString> answer;
            if (where != QLatin1String("cancel")) {
                QVERIFY(QDir().mkpath(out().filePath(where)));
                answer = out().filePath(where + QStringLiteral("/chosen.") +
                                        (kind == QLatin1String("export") ? "txt" : "json"));
            }
            openPanel(kind, answer);
        }
        // The panel under test is cancelled, because the folder it was asked to open in is already
        // recorded.
        openPanel(panel, std::nullopt);

        QString folder = out().filePath(expected);
        if (expected == QLatin1String("documents"))
            folder = documentsFolder;
        else if (expected == QLatin1String("home"))
            folder = QDir::homePath();
        // Each panel, cancelled ones included, must have made one request. With "export A" and
        // "backup cancel" before it, the panel under test is the third, and last() is sure to be
        // that one.
        QCOMPARE(m_rig->dialogs.saveRequests.size(), earlier.size() + 1);
        QCOMPARE(m_rig->dialogs.saveRequests.last().folder, folder);
    }
};

QTEST_GUILESS_MAIN(TestExportManager)
#include "tst_export_manager.moc"

/*
 * Turns a list of messages into text, CSV or JSON and writes it to the path the operator picks in
 * a save dialog. exportMessages raises the busy flag, clears the last error and opens the dialog;
 * the dialog's callback either ends the run or hands over to finish, which builds the content,
 * writes it and publishes the outcome. The three builders share the id lookups of Names, and the
 * JSON one adds the escaping of JSONWriter. Error text and busy flag are settled before the
 * caller's callback runs.
 */
#include "backup/export_manager.h"

#include <QHash>
#include <QPointer>
#include <cstdio>

#include "backup/backup_data.h"
#include "backup/backup_file_system.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/clock.h"
#include "platform/file_dialog_service.h"
#include "platform/interface_text.h"
#include "platform/uuid_key.h"
#include "platform/uuid_text.h"

namespace {

const QString kFailurePrefix = QStringLiteral("导出失败: ");
// Used by text and CSV when a message has no channel id or the id matches no channel; JSON leaves
// the name out instead.
const QString kUnknownChannel = QStringLiteral("未知通道");

// "yyyy-MM-dd HH:mm:ss" in the local time zone, formatted by hand: one per message, and
// Qt's pattern formatter costs several microseconds each.
QString localText(const QDateTime& date) {
    // An invalid date gives an empty text, so an empty cell in CSV and an empty pair of brackets
    // in the text export.
    if (!date.isValid())
        return {};
    // A local date holds its local fields already; reading them costs no zone lookup.
    const QDateTime local = date.timeSpec() == Qt::LocalTime ? date : date.toLocalTime();
    const QDate day = local.date();
    const QTime time = local.time();
    // Forty bytes hold any int year: at most 11 characters for it, 15 for the rest and the closing
    // zero. A four-digit year gives 19 characters.
    char text[40];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", day.year(), day.month(),
                      day.day(), time.hour(), time.minute(), time.second());
    return QString::fromLatin1(text, length);
}

// Lookups made once per export: the first channel and keyword with each id, as the
// managers' own lookups answer.
class Names {
public:
    // A null `keywords` leaves that table empty; the text export prints no keywords and passes
    // null. insert() would replace an existing entry, so the contains() check is what lets the
    // first of two equal ids win.
    Names(const ChannelManager& channels, const KeywordManager* keywords) {
        for (const Channel& channel : channels.channels())
            if (!m_channels.contains(channel.id))
                m_channels.insert(channel.id, channel.displayName());
        if (keywords)
            for (const Keyword& keyword : keywords->keywords())
                if (!m_keywords.contains(keyword.id))
                    m_keywords.insert(keyword.id, keyword.text);
    }
    // Gives nullopt both for a message without a channel id and for an id no channel has, so
    // callers choose their own fallback.
    std::optional<QString> channelName(const Message& message) const {
        if (!message.channelId)
            return std::nullopt;
        const auto it = m_channels.constFind(*message.channelId);
        if (it == m_channels.constEnd())
            return std::nullopt;
        return *it;
    }
    // One text per id, in order; "" for an id that matches no keyword.
    QStringList keywordTexts(const Message& message) const {
        QStringList texts;
        texts.reserve(message.detectedKeywords.size());
        // value() gives an empty string for an unknown id, so the result has as many entries as
        // the message has ids. Ids for a, an unknown one and b become "a; ; b" in a CSV cell.
        for (const QUuid& id : message.detectedKeywords)
            texts.append(m_keywords.value(id));
        return texts;
    }

private:
    UuidHash<QString> m_channels;
    UuidHash<QString> m_keywords;
};

// Quotes each value whatever it holds, so commas and line breaks inside it stay part of the cell.
// Quotes inside are doubled: say "hi" becomes "say ""hi""".
void appendCSVField(QString& out, const QString& value) {
    out += QLatin1Char('"');
    for (const QChar c : value) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
}

// Appends JSON text as UTF-8. A string that is not valid UTF-16 (a lone surrogate) cannot
// be written; finish() then answers nullopt.
class JSONWriter {
public:
    JSONWriter() { m_bytes.reserve(1 << 20); }

    void raw(const char* text) { m_bytes.append(text); }
    void raw(const QByteArray& text) { m_bytes.append(text); }

    void string(const QString& text) {
        // Once one bad string is seen, m_valid never returns to true; writing goes on, and
        // finish() then refuses the whole result.
        if (!text.isValidUtf16())
            m_valid = false;
        m_bytes.append('"');
        // Copies stretches that need no escaping in one go; plainStart is where the pending
        // stretch begins. For a"b the loop stops at index 1, appends a and an escaped quote, sets
        // plainStart to 2, and the code after the loop appends b. Stretches end only at ASCII
        // characters, so a surrogate pair is never split between two toUtf8() calls.
        qsizetype plainStart = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            if (c >= 0x20 && c != u'"' && c != u'\\')
                continue;
            m_bytes.append(QStringView(text).mid(plainStart, i - plainStart).toUtf8());
            plainStart = i + 1;
            switch (c) {
                case u'"':
                    m_bytes.append("\\\"");
                    break;
                case u'\\':
                    m_bytes.append("\\\\");
                    break;
                case u'\n':
                    m_bytes.append("\\n");
                    break;
                case u'\r':
                    m_bytes.append("\\r");
                    break;
                case u'\t':
                    m_bytes.append("\\t");
                    break;
                case u'\b':
                    m_bytes.append("\\b");
                    break;
                case u'\f':
                    m_bytes.append("\\f");
                    break;
                default: {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
                    m_bytes.append(escaped);
                }
            }
        }
        m_bytes.append(QStringView(text).mid(plainStart).toUtf8());
        m_bytes.append('"');
    }

    // One member of a message object, at its indentation; `last` ends without a comma.
    void member(const char* key, const QString& value, bool last = false) {
        // `key` is written without escaping, so it has to be free of quotes and backslashes.
        // Twelve spaces are three levels of four: root object, "messages" array, message object.
        m_bytes.append("            \"");
        m_bytes.append(key);
        m_bytes.append("\": ");
        string(value);
        m_bytes.append(last ? "\n" : ",\n");
    }

    std::optional<QByteArray> finish() {
        if (!m_valid)
            return std::nullopt;
        return std::move(m_bytes);
    }

private:
    QByteArray m_bytes;
    bool m_valid = true;
};

FileDialogService::SaveRequest saveRequestFor(TranscriptExportFormat format,
                                              const QString& suggestedName) {
    FileDialogService::SaveRequest request;
    request.suggestedName = suggestedName;
    request.canCreateFolders = true;
    switch (format) {
        case TranscriptExportFormat::text:
            request.nameFilters = {QStringLiteral("Text (*.txt)")};
            request.defaultSuffix = QStringLiteral("txt");
            break;
        case TranscriptExportFormat::csv:
            request.nameFilters = {QStringLiteral("CSV (*.csv)")};
            request.defaultSuffix = QStringLiteral("csv");
            break;
        case TranscriptExportFormat::json:
            request.nameFilters = {QStringLiteral("JSON (*.json)")};
            request.defaultSuffix = QStringLiteral("json");
            break;
    }
    return request;
}

}  // namespace

ExportManager::ExportManager(Clock& clock, FileDialogService& dialogs,
                             const SettingsStore& textSettings, QObject* parent)
    : QObject(parent), m_clock(clock), m_dialogs(dialogs), m_textSettings(textSettings) {}

void ExportManager::setExporting(bool value) {
    if (m_isExporting == value)
        return;
    m_isExporting = value;
    emit isExportingChanged();
}

void ExportManager::setExportError(std::optional<QString> text) {
    if (m_exportError == text)
        return;
    m_exportError = std::move(text);
    emit exportErrorChanged();
}

void ExportManager::exportMessages(const QList<Message>& messages, const ChannelManager& channels,
                                   const KeywordManager& keywords, TranscriptExportFormat format,
                                   std::function<void(std::optional<QString>)> done) {
    setExporting(true);
    setExportError(std::nullopt);
    const QString suggested = QStringLiteral("transcripts_") + localText(m_clock.now());
    // The dialog may answer after one of these objects has been destroyed. Its guard is null in
    // that case, and the callback tests the guards before use.
    QPointer<ExportManager> self(this);
    QPointer<const ChannelManager> channelsAlive(&channels);
    QPointer<const KeywordManager> keywordsAlive(&keywords);
    FileDialogService::SaveRequest request = saveRequestFor(format, suggested);
    request.folder = m_dialogs.saveFolder();
    // [=] copies the message list as it is now, so messages arriving while the dialog is open are
    // not exported. Only what the body names is copied: the managers are reached through their
    // guards, and naming `channels` or `keywords` here would try to copy a QObject, which is not
    // allowed.
    m_dialogs.saveFile(request, [=, done = std::move(done)](std::optional<QString> path) {
        if (!self)
            return;
        if (path && !path->isEmpty())
            self->m_dialogs.rememberSavedFile(*path);
        // A cancel, an empty path and a vanished manager all end the same way: busy flag down, no
        // error text, nullopt to the caller.
        if (!path || path->isEmpty() || !channelsAlive || !keywordsAlive) {
            self->setExporting(false);
            if (done)
                done(std::nullopt);
            return;
        }
        self->finish(messages, *channelsAlive, *keywordsAlive, format, *path, done);
    });
}

void ExportManager::finish(const QList<Message>& messages, const ChannelManager& channels,
                           const KeywordManager& keywords, TranscriptExportFormat format,
                           const QString& path,
                           const std::function<void(std::optional<QString>)>& done) {
    const bool english = InterfaceText::isEnglish(m_textSettings);
    // Only the JSON builder can leave this empty. Text and CSV go through toUtf8(), which does not
    // report invalid UTF-16 as a failure.
    std::optional<QByteArray> bytes;
    switch (format) {
        case TranscriptExportFormat::text:
            bytes = makeTextExport(messages, channels).toUtf8();
            break;
        case TranscriptExportFormat::csv:
            bytes = makeCSVExport(messages, channels, keywords).toUtf8();
            break;
        case TranscriptExportFormat::json:
            bytes = makeJSONExport(messages, channels, keywords);
            break;
    }
    std::optional<QString> failure;
    if (!bytes)
        failure = english ? QStringLiteral("a message holds text that is not valid Unicode")
                          : QStringLiteral("有消息含有无效的 Unicode 文本");
    else if (std::optional<MurmelotError> error =
                 BackupFileSystem::writeReplacing(path, *bytes, 0644, english))
        failure = error->description;
    // The error goes out before the busy flag drops, so a listener that reacts to the end of the
    // export already finds the error text.
    if (failure)
        setExportError(kFailurePrefix + *failure);
    setExporting(false);
    if (done)
        done(failure ? std::nullopt : std::optional<QString>(path));
}

QString ExportManager::makeTextExport(const QList<Message>& messages,
                                      const ChannelManager& channels) const {
    const Names names(channels, nullptr);
    QString out;
    out += QStringLiteral("语音识别转录记录\n");
    // The clock is read again here, so this time can be later than the one in the suggested file
    // name, which was taken before the dialog opened.
    out += QStringLiteral("导出时间: ") + localText(m_clock.now()) + QLatin1Char('\n');
    out += QStringLiteral("总计消息数: ") + QString::number(messages.size()) + QLatin1Char('\n');
    out += QString(50, QLatin1Char('=')) + QLatin1Char('\n');
    out += QLatin1Char('\n');
    for (const Message& message : messages) {
        out += QLatin1Char('[') + localText(message.timestamp) + QStringLiteral("] ") +
               names.channelName(message).value_or(kUnknownChannel) + QLatin1Char('\n');
        out += message.text + QLatin1Char('\n');
        // A translation that is present but empty still gets its line; only a missing one is left
        // out.
        if (message.translatedText)
            out += QStringLiteral("翻译: ") + *message.translatedText + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    return out;
}

QString ExportManager::makeCSVExport(const QList<Message>& messages, const ChannelManager& channels,
                                     const KeywordManager& keywords) const {
    const Names names(channels, &keywords);
    // The five fields below follow the order of this header, so a column added or moved has to
    // change in both places.
    QString out = QStringLiteral("时间,通道,文本,翻译,关键词\n");
    // Cells are written as they are: a leading "=", "+", "-" or "@" is not escaped.
    for (const Message& message : messages) {
        appendCSVField(out, localText(message.timestamp));
        out += QLatin1Char(',');
        appendCSVField(out, names.channelName(message).value_or(kUnknownChannel));
        out += QLatin1Char(',');
        appendCSVField(out, message.text);
        out += QLatin1Char(',');
        appendCSVField(out, message.translatedText.value_or(QString()));
        out += QLatin1Char(',');
        appendCSVField(out, names.keywordTexts(message).join(QStringLiteral("; ")));
        out += QLatin1Char('\n');
    }
    return out;
}

std::optional<QByteArray> ExportManager::makeJSONExport(const QList<Message>& messages,
                                                        const ChannelManager& channels,
                                                        const KeywordManager& keywords) const {
    // Written directly rather than through QJsonDocument, which costs several times as much
    // for a long transcript. The layout is that of QJsonDocument::Indented, members sorted.
    const Names names(channels, &keywords);
    JSONWriter out;
    out.raw("{\n    \"exportDate\": ");
    out.string(BackupData::dateText(m_clock.now()));
    out.raw(",\n    \"messages\": [");
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Message& message = messages.at(i);
        // The separator goes in front of an object, not behind it, so the last one has no trailing
        // comma; the keyword loop does the same.
        out.raw(i == 0 ? "\n        {\n" : ",\n        {\n");
        // An id that matches no channel is still written, only without "channelName"; with no id
        // both members are absent.
        if (message.channelId)
            out.member("channelId", uuidString(*message.channelId));
        if (const std::optional<QString> name = names.channelName(message))
            out.member("channelName", *name);
        out.raw("            \"detectedKeywords\": [");
        const QStringList texts = names.keywordTexts(message);
        for (qsizetype k = 0; k < texts.size(); ++k) {
            out.raw(k == 0 ? "\n                " : ",\n                ");
            out.string(texts.at(k));
        }
        out.raw(texts.isEmpty() ? "\n            ],\n" : "\n            ],\n");
        out.member("id", uuidString(message.id));
        out.member("text", message.text);
        // The last member must not be followed by a comma, and which one is last depends on the
        // translation: translatedText sorts after timestamp.
        if (message.translatedText) {
            out.member("timestamp", BackupData::dateText(message.timestamp));
            out.member("translatedText", *message.translatedText, true);
        } else {
            out.member("timestamp", BackupData::dateText(message.timestamp), true);
        }
        out.raw("        }");
    }
    // The last object ended without a line break, so this text starts with one.
    out.raw("\n    ],\n    \"totalMessages\": ");
    out.raw(QByteArray::number(messages.size()));
    out.raw("\n}\n");
    return out.finish();
}

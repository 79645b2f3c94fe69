/*
 * Turns a settings backup into the bytes of a JSON file and back. Each direction creates one
 * Failure that the helpers report into; they signal trouble by returning nullopt, and the first
 * error reported is the one the caller gets. decode() stops at the first member that does not
 * read, in the order the code asks for them, and returns its local value only when it is complete.
 * encode() runs its three record lists first and checks for a failure afterwards. The managers
 * supply the list limits and the conversion of the appearance mode.
 */
#include "backup/backup_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdio>
#include <ctime>

#include "automation/automation_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/json_text.h"

namespace {

using Mode = AppearanceManager::AppearanceMode;

// Builds one error and remembers only the first.
class Failure {
public:
    // `out` may be null: the failure is still counted, so failed() works for a caller that wants
    // no description. The pointer is borrowed and written at most once.
    Failure(bool english, MurmelotError* out) : m_english(english), m_out(out) {}

    // Later calls change nothing. When both a channel and a keyword cannot be encoded, the caller
    // reads about the channel, because channels are encoded first.
    void set(int code, const QString& en, const QString& zh) {
        if (m_failed)
            return;
        m_failed = true;
        if (m_out)
            *m_out =
                MurmelotError(QString::fromLatin1(BackupData::kDomain), code, m_english ? en : zh);
    }
    bool failed() const { return m_failed; }

private:
    bool m_english;
    MurmelotError* m_out;
    bool m_failed = false;
};

// The member `key` of `object`, required and of `type`.
std::optional<QJsonValue> required(const QJsonObject& object, const QString& key,
                                   QJsonValue::Type type, Failure& failure) {
    // value() gives Undefined for an absent key, which differs from a null written in the file.
    // Both are tested before the type; otherwise they would be reported as a wrong type.
    const QJsonValue value = object.value(key);
    if (value.isUndefined()) {
        failure.set(BackupData::keyNotFound, QStringLiteral("missing member \"%1\"").arg(key),
                    QStringLiteral("缺少成员 \"%1\"").arg(key));
        return std::nullopt;
    }
    if (value.isNull()) {
        failure.set(BackupData::valueNotFound, QStringLiteral("member \"%1\" is null").arg(key),
                    QStringLiteral("成员 \"%1\" 为空值").arg(key));
        return std::nullopt;
    }
    // Nothing is converted: a number where a string is expected, such as "version": 1, is refused.
    if (value.type() != type) {
        failure.set(BackupData::typeMismatch,
                    QStringLiteral("member \"%1\" has the wrong type").arg(key),
                    QStringLiteral("成员 \"%1\" 的类型不对").arg(key));
        return std::nullopt;
    }
    return value;
}

// Whether the list `key` holds at most `maxCount` records; sets the failure when not.
bool withinBound(const QJsonArray& array, const QString& key, qsizetype maxCount,
                 Failure& failure) {
    // The bound itself is still accepted. Callers check it before they reserve space or decode a
    // record, so an oversized list is refused without that work.
    if (array.size() <= maxCount)
        return true;
    failure.set(BackupData::tooManyRecords,
                QStringLiteral("\"%1\" holds %2 records; at most %3 are accepted")
                    .arg(key)
                    .arg(array.size())
                    .arg(maxCount),
                QStringLiteral("\"%1\" 含 %2 条记录，最多接受 %3 条")
                    .arg(key)
                    .arg(array.size())
                    .arg(maxCount));
    return false;
}

// Reads a whole list or nothing: one record that does not read rejects the list, and so the file.
// Positions count from zero, so a bad third channel is reported as "channels[2]".
template <typename Record>
std::optional<QList<Record>> records(const QJsonObject& object, const QString& key,
                                     qsizetype maxCount, Failure& failure) {
    const std::optional<QJsonValue> value = required(object, key, QJsonValue::Array, failure);
    if (!value)
        return std::nullopt;
    const QJsonArray array = value->toArray();
    if (!withinBound(array, key, maxCount, failure))
        return std::nullopt;
    QList<Record> result;
    result.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        std::optional<Record> record = Record::fromJson(array.at(i));
        if (!record) {
            const QString where = QStringLiteral("%1[%2]").arg(key).arg(i);
            failure.set(BackupData::dataCorrupted,
                        QStringLiteral("invalid record at %1").arg(where),
                        QStringLiteral("记录无效 (%1)").arg(where));
            return std::nullopt;
        }
        result.append(std::move(*record));
    }
    return result;
}

// Does the work of records() for automation rules, whose fromJson() also takes the path of the
// rule and can return an error with a location of its own.
std::optional<QList<AutomationRule>> rules(const QJsonObject& object, Failure& failure) {
    const QString key = QStringLiteral("automationRules");
    const std::optional<QJsonValue> value = required(object, key, QJsonValue::Array, failure);
    if (!value)
        return std::nullopt;
    const QJsonArray array = value->toArray();
    if (!withinBound(array, key, AutomationManager::kMaxRules, failure))
        return std::nullopt;
    QList<AutomationRule> result;
    result.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        std::optional<MurmelotError> error;
        std::optional<AutomationRule> rule =
            AutomationRule::fromJson(array.at(i), &error, QStringLiteral("%1[%2]").arg(key).arg(i));
        if (!rule) {
            // The location from the rule's own reader is preferred; the plain position in the list
            // serves only when no error was filled in.
            const QString where =
                error ? error->location : QStringLiteral("%1[%2]").arg(key).arg(i);
            failure.set(BackupData::dataCorrupted,
                        QStringLiteral("invalid automation rule at %1").arg(where),
                        QStringLiteral("自动化规则无效 (%1)").arg(where));
            return std::nullopt;
        }
        result.append(std::move(*rule));
    }
    return result;
}

// An empty list gives an empty array, which is a success; nullopt means that a record failed and
// that `failure` has been set.
template <typename Record>
std::optional<QJsonArray> encodeRecords(const QList<Record>& list, const char* key,
                                        Failure& failure) {
    QJsonArray array;
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Groups always encode; channels and keywords fail on a number JSON cannot carry.
        const std::optional<QJsonObject> object = list.at(i).toJson();
        if (!object) {
            const QString where = QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i);
            failure.set(BackupData::notEncodable,
                        QStringLiteral("%1 holds a number JSON cannot carry").arg(where),
                        QStringLiteral("%1 含有 JSON 无法表示的数值").arg(where));
            return std::nullopt;
        }
        array.append(*object);
    }
    return array;
}

}  // namespace

// An invalid date gives an empty text, which dateFromText() refuses. A default-constructed
// backupDate is invalid, so it must be set before encode() for the file to be readable again.
QString BackupData::dateText(const QDateTime& date) {
    if (!date.isValid())
        return {};
    // Formatted by hand: a transcript export writes one date per message, and Qt's pattern
    // formatter costs several microseconds each.
    const qint64 ms = date.toMSecsSinceEpoch();
    // Integer division rounds towards zero, which would move times before 1970 forward. For -1500
    // ms the quotient is -1 and the remainder -500, so one more is taken off: -2, or
    // 1969-12-31T23:59:58Z. Without a remainder, as for -2000 ms, nothing is taken off.
    const time_t seconds = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    struct tm parts {};
    if (!::gmtime_r(&seconds, &parts))
        return {};
    // A 64-bit count of milliseconds reaches years of nine digits, so the text needs at most 26
    // characters with a minus sign. It is therefore not cut, and `length` is its true length.
    char text[40];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return QString::fromLatin1(text, length);
}

// Works in two steps: the pattern settles the shape, then Qt checks the values.
// "2024-02-30T00:00:00Z" passes the pattern and fails as a date, while "2024-03-05T06:07:09+01:00"
// fails at the pattern.
std::optional<QDateTime> BackupData::dateFromText(const QString& text) {
    // Qt's own ISO reader also takes fractions, offsets, a blank for the "T" and a time
    // without seconds; a backup date is only ever the whole-second UTC form.
    static const QRegularExpression kForm(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!kForm.match(text).hasMatch())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

std::optional<QByteArray> BackupData::encode(bool english, MurmelotError* error) const {
    Failure failure(english, error);
    QJsonObject root;
    root.insert(QStringLiteral("version"), version);
    root.insert(QStringLiteral("backupDate"), dateText(backupDate));
    const std::optional<QJsonArray> channelArray = encodeRecords(channels, "channels", failure);
    const std::optional<QJsonArray> groupArray = encodeRecords(groups, "groups", failure);
    const std::optional<QJsonArray> keywordArray = encodeRecords(keywords, "keywords", failure);
    std::optional<MurmelotError> ruleError;
    // Skipped after an earlier failure, since the result would be dropped. An empty ruleArray is
    // then no error of its own, which is why the next condition tests both.
    const std::optional<QJsonArray> ruleArray =
        failure.failed() ? std::nullopt : AutomationRule::listToJson(automationRules, &ruleError);
    if (!failure.failed() && !ruleArray) {
        // listToJson() is not given the member's name, unlike fromJson() in rules(), so the name
        // is put in front of the location here.
        const QString where =
            QStringLiteral("automationRules") + (ruleError ? ruleError->location : QString());
        failure.set(notEncodable, QStringLiteral("%1 holds a number JSON cannot carry").arg(where),
                    QStringLiteral("%1 含有 JSON 无法表示的数值").arg(where));
    }
    // The arrays may be dereferenced only after this check, because each failed list has left its
    // optional empty.
    if (failure.failed())
        return std::nullopt;
    root.insert(QStringLiteral("channels"), *channelArray);
    root.insert(QStringLiteral("groups"), *groupArray);
    root.insert(QStringLiteral("keywords"), *keywordArray);
    root.insert(QStringLiteral("globalRecognitionLocale"), globalRecognitionLocale);
    // An unset locale is left out of the file instead of being written as null; decode() reads
    // both forms as unset.
    if (globalTranslationLocale)
        root.insert(QStringLiteral("globalTranslationLocale"), *globalTranslationLocale);
    root.insert(QStringLiteral("automationRules"), *ruleArray);
    root.insert(QStringLiteral("appearanceMode"), AppearanceManager::rawValue(appearanceMode));
    // QJsonObject keeps its members in code-point order, so the output is sorted. A text that
    // opens with U+FEFF is restored with it.
    return JsonText::escapedByteOrderMarks(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

std::optional<BackupData> BackupData::decode(const QByteArray& bytes, bool english,
                                             MurmelotError* error) {
    Failure failure(english, error);
    QJsonParseError parseError{};
    // Each U+FEFF that opens a text is kept, also one an earlier version wrote raw; one that
    // opens the file is a byte-order mark.
    const bool marked = bytes.startsWith(JsonText::kByteOrderMark);
    // The file's own mark is cut off before the escaping, so only marks that belong to the content
    // go through it. The other order would treat the leading mark as content too.
    const QJsonDocument document =
        QJsonDocument::fromJson(JsonText::escapedByteOrderMarks(
                                    marked ? bytes.sliced(JsonText::kByteOrderMark.size()) : bytes),
                                &parseError);
    // Valid JSON with an array at the top is refused as well, with the same error as text that
    // does not parse.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        failure.set(notJSON, QStringLiteral("not a JSON object"), QStringLiteral("不是 JSON 对象"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    BackupData data;

    // Reads a required string member of the root. An empty string passes; only an absent member, a
    // null or another type fails.
    auto text = [&](const char* key) -> std::optional<QString> {
        const std::optional<QJsonValue> value =
            required(root, QLatin1String(key), QJsonValue::String, failure);
        return value ? std::optional<QString>(value->toString()) : std::nullopt;
    };

    const std::optional<QString> version = text("version");
    if (!version)
        return std::nullopt;
    // The version is carried over as read; no step below depends on its value.
    data.version = *version;

    const std::optional<QString> date = text("backupDate");
    if (!date)
        return std::nullopt;
    const std::optional<QDateTime> backupDate = dateFromText(*date);
    if (!backupDate) {
        failure.set(dataCorrupted,
                    QStringLiteral("\"backupDate\" is not a date like 2024-03-05T06:07:09Z"),
                    QStringLiteral("\"backupDate\" 不是 2024-03-05T06:07:09Z 形式的日期"));
        return std::nullopt;
    }
    data.backupDate = *backupDate;

    // The limit comes from the manager of the channels, so a change of that constant also changes
    // which files are accepted. Groups, keywords and rules follow the same pattern.
    std::optional<QList<Channel>> channels =
        records<Channel>(root, QStringLiteral("channels"), ChannelManager::kMaxChannels, failure);
    if (!channels)
        return std::nullopt;
    data.channels = std::move(*channels);
    std::optional<QList<Group>> groups =
        records<Group>(root, QStringLiteral("groups"), ChannelManager::kMaxGroups, failure);
    if (!groups)
        return std::nullopt;
    // kMaxGroups bounds only the number of groups; this bounds the channel list inside them. An
    // empty description means that all fit. The text is already in the chosen language, so it is
    // passed for both. The check has to come before the list is moved into `data`.
    if (const QString why = ChannelManager::oversizedGroupDescription(*groups, english);
        !why.isEmpty()) {
        failure.set(tooManyRecords, why, why);
        return std::nullopt;
    }
    data.groups = std::move(*groups);
    std::optional<QList<Keyword>> keywords =
        records<Keyword>(root, QStringLiteral("keywords"), KeywordManager::kMaxKeywords, failure);
    if (!keywords)
        return std::nullopt;
    data.keywords = std::move(*keywords);

    const std::optional<QString> recognition = text("globalRecognitionLocale");
    if (!recognition)
        return std::nullopt;
    data.globalRecognitionLocale = *recognition;

    // Read without required(), because this member may be absent or null; both leave the locale
    // unset. Another type is still an error and is not taken as unset.
    const QJsonValue translation = root.value(QStringLiteral("globalTranslationLocale"));
    if (!translation.isUndefined() && !translation.isNull()) {
        if (!translation.isString()) {
            failure.set(typeMismatch,
                        QStringLiteral("member \"globalTranslationLocale\" has the wrong type"),
                        QStringLiteral("成员 \"globalTranslationLocale\" 的类型不对"));
            return std::nullopt;
        }
        data.globalTranslationLocale = translation.toString();
    }

    std::optional<QList<AutomationRule>> automationRules = rules(root, failure);
    if (!automationRules)
        return std::nullopt;
    data.automationRules = std::move(*automationRules);

    const std::optional<QString> mode = text("appearanceMode");
    if (!mode)
        return std::nullopt;
    // An unknown mode rejects the whole file; it does not fall back to the default of the record.
    const std::optional<Mode> appearance = AppearanceManager::appearanceModeFromRawValue(*mode);
    if (!appearance) {
        failure.set(dataCorrupted,
                    QStringLiteral("\"appearanceMode\" is not light, dark or system"),
                    QStringLiteral("\"appearanceMode\" 不是 light、dark 或 system"));
        return std::nullopt;
    }
    data.appearanceMode = *appearance;
    return data;
}

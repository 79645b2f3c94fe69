#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "automation/automation_rule.h"
#include "model/appearance_manager.h"
#include "model/channel.h"
#include "model/group.h"
#include "model/keyword.h"
#include "platform/murmelot_error.h"

// The content of one settings backup file: the operator's whole configuration as it
// leaves and re-enters the application. The element records are coded exactly as their
// stores code them; this record adds nothing to them.
//
// The file is one pretty-printed JSON object with every object's members in code-point
// order ("appearanceMode" first, "version" last) and the date as whole-second UTC text
// ("2024-03-05T06:07:09Z"). Reading accepts any layout, ignores unknown members and
// refuses a file that lacks a required member or holds a value that does not read, so a
// damaged file never reaches the stores.
struct BackupData {
    static constexpr const char* kDomain = "Murmelot.BackupData";
    enum ErrorCode {
        notJSON = 1,         // not one JSON object
        keyNotFound = 2,     // a required member is absent
        valueNotFound = 3,   // a required member is null
        typeMismatch = 4,    // a member of another JSON type
        dataCorrupted = 5,   // a date, mode or element record that does not read
        notEncodable = 6,    // a record holds a value JSON cannot carry
        tooManyRecords = 7,  // a list (or a group's channel list) beyond its bound
    };

    QString version = QStringLiteral("1.0");
    QDateTime backupDate;
    QList<Channel> channels;
    QList<Group> groups;
    QList<Keyword> keywords;
    QString globalRecognitionLocale;
    std::optional<QString> globalTranslationLocale;
    QList<AutomationRule> automationRules;
    AppearanceManager::AppearanceMode appearanceMode = AppearanceManager::AppearanceMode::system;

    // The file's bytes; nullopt with `error` set when a record cannot be encoded.
    std::optional<QByteArray> encode(bool english, MurmelotError* error) const;
    // A complete value or nullopt with `error` set; descriptions name the member that
    // failed (with its path inside an automation rule) in the interface language.
    static std::optional<BackupData> decode(const QByteArray& bytes, bool english,
                                            MurmelotError* error);

    // "2024-03-05T06:07:09Z" (UTC, whole seconds).
    static QString dateText(const QDateTime& date);
    // Only the exact form dateText() writes; fractions, offsets and numbers are refused.
    static std::optional<QDateTime> dateFromText(const QString& text);
};

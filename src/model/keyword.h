#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

#include "model/rgba_color.h"

// The named keyword colours, stored as their raw values ("yellow", …, "pink").
enum class KeywordColor { yellow, orange, red, green, blue, purple, pink };

QString keywordColorRawValue(KeywordColor color);
std::optional<KeywordColor> keywordColorFromRawValue(QStringView raw);  // exact match
QList<KeywordColor> allKeywordColors();                                 // declaration order

// A word or phrase the operator wants noticed in the transcript. A plain value with
// identity by `id`.
struct Keyword {
    QUuid id;
    QString text;  // compared without regard to letter case
    KeywordColor color = KeywordColor::yellow;
    std::optional<double> customColorRed;
    std::optional<double> customColorGreen;
    std::optional<double> customColorBlue;
    bool colorHighlightEnabled = false;
    std::optional<bool> keywordVisible;  // absent reads as shown
    std::optional<QString> replacement;
    bool triggerAlert = false;
    bool triggerMIDI = false;
    std::optional<int> midiChannel;  // 1…16
    std::optional<int> midiNote;     // 0…127

    // The custom colour when all three components are present, else the named colour.
    RgbaColor displayColor() const;

    // Optional fields are written only when present; nullopt for a non-finite component.
    std::optional<QJsonObject> toJson() const;
    // Requires "id", "text", "color", "colorHighlightEnabled", "triggerAlert" and
    // "triggerMIDI"; any present key of the wrong type fails.
    static std::optional<Keyword> fromJson(const QJsonValue& value);

    friend bool operator==(const Keyword&, const Keyword&) = default;
};
Q_DECLARE_METATYPE(Keyword)

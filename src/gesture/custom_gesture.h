#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

class SettingsStore;
template <typename Record>
class StoredRecordTexts;

// A gesture the operator recorded: its name, the phrase it hands on and the feature vectors
// of the frames it was recorded from.
struct CustomGesture {
    QUuid id;
    QString name;
    QString phrase;
    std::vector<std::vector<float>> samples;

    friend bool operator==(const CustomGesture&, const CustomGesture&) = default;

    // Bounds on a stored gesture, so a damaged or foreign settings file cannot make the
    // frame path walk through millions of values.
    static constexpr int kMaxStoredSamples = 1000;
    static constexpr int kMaxSampleLength = 1000;

    // {"id": upper-case UUID, "name", "phrase", "samples": [[number, …], …]}.
    QJsonValue toJson() const;
    // nullopt unless all four keys are there with the right types and within the bounds.
    static std::optional<CustomGesture> fromJson(const QJsonValue& value);

    // The stored list. A gesture over its bounds, or one that cannot be read, is set aside
    // alone (see StoredRecordList::read), so the others load and the next save loses nothing
    // the operator cannot get back. With `texts`, the gestures read are kept in it with the
    // texts they were read from (StoredRecordTexts::seed()), for save().
    static QList<CustomGesture> load(SettingsStore& store, const QString& key,
                                     StoredRecordTexts<CustomGesture>* texts = nullptr);
    // False, and nothing stored, when the settings file has no room for the list (see
    // StoredRecordList::write).
    static bool save(SettingsStore& store, const QString& key, const QList<CustomGesture>& list);
    // The same text, made with `texts` (the list's owner keeps it between saves), so that a
    // gesture added or removed does not encode every other one anew.
    static bool save(SettingsStore& store, const QString& key, const QList<CustomGesture>& list,
                     StoredRecordTexts<CustomGesture>& texts);
};

Q_DECLARE_METATYPE(CustomGesture)

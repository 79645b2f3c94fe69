#include "gesture/custom_gesture.h"

#include <QJsonObject>
#include <cmath>

#include "platform/stored_record_list.h"
#include "platform/uuid_text.h"

QJsonValue CustomGesture::toJson() const {
    QJsonArray sampleArray;
    for (const std::vector<float>& sample : samples) {
        QJsonArray values;
        for (float value : sample)
            values.append(double(value));
        sampleArray.append(values);
    }
    return QJsonObject{{QStringLiteral("id"), uuidString(id)},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("phrase"), phrase},
                       {QStringLiteral("samples"), sampleArray}};
}

std::optional<CustomGesture> CustomGesture::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue phrase = object.value(QStringLiteral("phrase"));
    const QJsonValue samples = object.value(QStringLiteral("samples"));
    if (!id.isString() || !name.isString() || !phrase.isString() || !samples.isArray())
        return std::nullopt;
    const std::optional<QUuid> uuid = parseUuid(id.toString());
    if (!uuid)
        return std::nullopt;
    const QJsonArray sampleArray = samples.toArray();
    if (sampleArray.size() > kMaxStoredSamples)
        return std::nullopt;
    CustomGesture gesture;
    gesture.id = *uuid;
    gesture.name = name.toString();
    gesture.phrase = phrase.toString();
    gesture.samples.reserve(size_t(sampleArray.size()));
    for (const QJsonValue& sampleValue : sampleArray) {
        if (!sampleValue.isArray() || sampleValue.toArray().size() > kMaxSampleLength)
            return std::nullopt;
        std::vector<float> sample;
        for (const QJsonValue& number : sampleValue.toArray()) {
            if (!number.isDouble() || !std::isfinite(number.toDouble()))
                return std::nullopt;
            sample.push_back(float(number.toDouble()));
        }
        gesture.samples.push_back(std::move(sample));
    }
    return gesture;
}

QList<CustomGesture> CustomGesture::load(SettingsStore& store, const QString& key) {
    const std::optional<QJsonArray> array = StoredRecordList::read(store, key);
    if (!array)
        return {};
    QList<CustomGesture> list;
    QJsonArray readable;
    for (const QJsonValue& element : *array) {
        if (std::optional<CustomGesture> gesture = fromJson(element)) {
            list.append(std::move(*gesture));
            readable.append(element);
        }
    }
    if (readable.size() != array->size()) {
        // The whole list goes aside (out of the store); the gestures that read stay stored as
        // they were, so no later start loses them.
        StoredRecordList::keepAside(store, key);
        StoredRecordList::write(store, key, readable);
    }
    return list;
}

void CustomGesture::save(SettingsStore& store, const QString& key,
                         const QList<CustomGesture>& list) {
    QJsonArray array;
    for (const CustomGesture& gesture : list)
        array.append(gesture.toJson());
    StoredRecordList::write(store, key, array);
}

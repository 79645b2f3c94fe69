/*
 * Turns recorded gestures into JSON and back, and moves the whole list between the settings store
 * and memory. Reading goes through StoredRecordList::read(), which gets two helpers:
 * overBoundGesture() judges a record on its raw text, and a callback decodes it with fromJson().
 * Both apply the same two bounds, so an oversized record can be turned away before its numbers are
 * parsed. Saving runs the other way through toJson(). When the caller keeps a StoredRecordTexts,
 * load() seeds it and the second save() builds the list's text from it, so the same object has to
 * be handed to both.
 */
#include "gesture/custom_gesture.h"

#include <QJsonObject>
#include <cmath>
#include <limits>

#include "platform/stored_record_list.h"
#include "platform/stored_record_texts.h"
#include "platform/uuid_text.h"

QJsonValue CustomGesture::toJson() const {
    QJsonArray sampleArray;
    for (const std::vector<float>& sample : samples) {
        QJsonArray values;
        // Widening a float to double is exact, so the float() in fromJson() gives back the very
        // same value. A NaN or an infinity would not survive: JSON has no number for it, and
        // fromJson() refuses a sample holding anything but numbers.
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
    // A missing key yields an undefined value, which fails these tests just as a wrong type does.
    // An empty name, phrase or sample list passes, because only the types are tested here.
    if (!id.isString() || !name.isString() || !phrase.isString() || !samples.isArray())
        return std::nullopt;
    const std::optional<QUuid> uuid = parseUuid(id.toString());
    if (!uuid)
        return std::nullopt;
    const QJsonArray sampleArray = samples.toArray();
    // Tested before the reserve() below, so the memory set aside is bounded by kMaxStoredSamples.
    // Exactly 1000 samples are accepted, 1001 are not.
    if (sampleArray.size() > kMaxStoredSamples)
        return std::nullopt;
    CustomGesture gesture;
    gesture.id = *uuid;
    gesture.name = name.toString();
    gesture.phrase = phrase.toString();
    gesture.samples.reserve(size_t(sampleArray.size()));
    for (const QJsonValue& sampleValue : sampleArray) {
        // The length is tested before a number is converted. One bad sample refuses the whole
        // gesture instead of being skipped, so a gesture never loads with fewer samples than were
        // stored.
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

namespace {
// A gesture over one of its bounds, read off its stored text before its samples are parsed:
// what refuses it, else empty.
QString overBoundGesture(QByteArrayView record, qsizetype position) {
    // Works on the record's raw bytes. Each value found under "samples" is tested, and the first
    // one over a bound decides the message.
    for (const QByteArrayView value :
         StoredRecordList::fieldValues(record, QLatin1StringView("samples"))) {
        // The bound goes into the count as well, and the message words the result as "at least",
        // so the number shown is not promised to be the full total.
        const qsizetype count =
            StoredRecordList::countElements(value, CustomGesture::kMaxStoredSamples);
        if (count > CustomGesture::kMaxStoredSamples)
            return QStringLiteral("[%1] 有至少 %2 个样本，最多接受 %3 个")
                .arg(position)
                .arg(count)
                .arg(CustomGesture::kMaxStoredSamples);
        // A value that cannot be cut into elements is not refused here. It is left to fromJson(),
        // which reports whether the record decodes.
        const std::optional<StoredRecordList::Elements> samples = StoredRecordList::elements(value);
        if (!samples)
            continue;
        for (qsizetype i = 0; i < samples->items.size(); ++i) {
            const qsizetype length = StoredRecordList::countElements(
                samples->items.at(i), CustomGesture::kMaxSampleLength);
            // A sample of 1000 values passes and one of 1001 is refused. The message counts
            // samples from one, so index 0 is reported as sample 1.
            if (length > CustomGesture::kMaxSampleLength)
                return QStringLiteral("[%1] 的第 %2 个样本有至少 %3 个数值，最多接受 %4 个")
                    .arg(position)
                    .arg(i + 1)
                    .arg(length)
                    .arg(CustomGesture::kMaxSampleLength);
        }
    }
    return {};
}
}  // namespace

QList<CustomGesture> CustomGesture::load(SettingsStore& store, const QString& key,
                                         StoredRecordTexts<CustomGesture>* texts) {
    // The list has no count of its own: the settings file's size bounds it. Each gesture within
    // its bounds is decoded once, here; one that does not decode is set aside alone.
    QList<CustomGesture> list;
    const std::optional<QJsonArray> array =
        StoredRecordList::read(store, key, std::numeric_limits<qsizetype>::max(), &overBoundGesture,
                               [&list](const QJsonValue& element) {
                                   // Appending to the list while answering whether the record
                                   // decoded is what saves a second parse: the gestures are
                                   // already in hand when read() returns.
                                   std::optional<CustomGesture> gesture = fromJson(element);
                                   if (gesture)
                                       list.append(std::move(*gesture));
                                   return gesture.has_value();
                               });
    // Nothing could be read: the caller gets an empty list and `texts` is left unseeded.
    if (!array)
        return {};
    // Equal sizes mean that the callback decoded each element of the array. With a different size
    // the list is rebuilt from the array, and it must be cleared first or gestures already
    // appended would appear twice.
    if (list.size() != array->size()) {
        // Read whole, without the test of each gesture (a list that could not be cut): only
        // the gestures that decode load.
        list.clear();
        for (const QJsonValue& element : *array)
            if (std::optional<CustomGesture> gesture = fromJson(element))
                list.append(std::move(*gesture));
    }
    // Only when every gesture of the stored list loaded can each be given its text.
    if (texts && list.size() == array->size())
        texts->seed(store, key, list);
    return list;
}

bool CustomGesture::save(SettingsStore& store, const QString& key,
                         const QList<CustomGesture>& list) {
    // Encodes each gesture anew, in list order. The overload taking `texts` is the one for an
    // owner that saves repeatedly.
    QJsonArray array;
    for (const CustomGesture& gesture : list)
        array.append(gesture.toJson());
    return StoredRecordList::write(store, key, array);
}

bool CustomGesture::save(SettingsStore& store, const QString& key, const QList<CustomGesture>& list,
                         StoredRecordTexts<CustomGesture>& texts) {
    // The encoder is handed over as a function so that `texts` can call it for the gestures it has
    // no text for. It ignores the position and never declines, as toJson() always makes an object.
    const std::optional<QByteArray> text =
        texts.text(list, [](const CustomGesture& gesture, qsizetype) {
            return std::optional<QJsonObject>(gesture.toJson().toObject());
        });
    return StoredRecordList::write(store, key, *text);
}

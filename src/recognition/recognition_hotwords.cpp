/*
 * Builds the list of terms for a recognition request by merging a fixed table with a JSON array
 * kept in the settings store. recognitionHotwords() joins the two sources, and userHotwords()
 * bounds and decodes the stored bytes. The store is read again on each call and the merged result
 * is not kept, so a changed list shows in the next call. Reading takes a const store and repairs
 * nothing; shortening an overlong list is a separate step that needs a writable store.
 */
#include "recognition/recognition_hotwords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "platform/json_text.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"

// The table is built on the first call, which C++ guards when several threads arrive together, and
// then lives until the program ends, so callers may keep the reference.
const QStringList& builtInRecognitionHotwords() {
    static const QStringList kTerms = {
        QStringLiteral("调音台"),      QStringLiteral("数字调音台"),
        QStringLiteral("模拟调音台"),  QStringLiteral("推子"),
        QStringLiteral("增益"),        QStringLiteral("话放"),
        QStringLiteral("前级"),        QStringLiteral("后级"),
        QStringLiteral("功放"),        QStringLiteral("分频器"),
        QStringLiteral("均衡器"),      QStringLiteral("压缩器"),
        QStringLiteral("压限器"),      QStringLiteral("噪声门"),
        QStringLiteral("反馈抑制器"),  QStringLiteral("效果器"),
        QStringLiteral("延时器"),      QStringLiteral("混响"),
        QStringLiteral("返送"),        QStringLiteral("返听"),
        QStringLiteral("主扩"),        QStringLiteral("线阵"),
        QStringLiteral("超低音"),      QStringLiteral("全频箱"),
        QStringLiteral("补声音箱"),    QStringLiteral("话筒"),
        QStringLiteral("动圈麦克风"),  QStringLiteral("电容麦克风"),
        QStringLiteral("无线麦克风"),  QStringLiteral("领夹麦"),
        QStringLiteral("手持麦"),      QStringLiteral("DI盒"),
        QStringLiteral("声卡"),        QStringLiteral("音频接口"),
        QStringLiteral("采样率"),      QStringLiteral("位深"),
        QStringLiteral("比特率"),      QStringLiteral("相位"),
        QStringLiteral("极性"),        QStringLiteral("高通"),
        QStringLiteral("低通"),        QStringLiteral("带通"),
        QStringLiteral("陷波"),        QStringLiteral("Q值"),
        QStringLiteral("频点"),        QStringLiteral("频响"),
        QStringLiteral("声压级"),      QStringLiteral("灵敏度"),
        QStringLiteral("失真"),        QStringLiteral("削波"),
        QStringLiteral("底噪"),        QStringLiteral("噪声"),
        QStringLiteral("串扰"),        QStringLiteral("电平"),
        QStringLiteral("峰值"),        QStringLiteral("均值"),
        QStringLiteral("母线"),        QStringLiteral("编组"),
        QStringLiteral("辅助发送"),    QStringLiteral("前推后推"),
        QStringLiteral("静音"),        QStringLiteral("独听"),
        QStringLiteral("声像"),        QStringLiteral("场景"),
        QStringLiteral("快照"),        QStringLiteral("数字网络音频"),
        QStringLiteral("时钟同步"),    QStringLiteral("延迟补偿"),
        QStringLiteral("EQ"),          QStringLiteral("HPF"),
        QStringLiteral("LPF"),         QStringLiteral("BPF"),
        QStringLiteral("RTA"),         QStringLiteral("SPL"),
        QStringLiteral("RMS"),         QStringLiteral("LUFS"),
        QStringLiteral("AUX"),         QStringLiteral("BUS"),
        QStringLiteral("PAN"),         QStringLiteral("FX"),
        QStringLiteral("DCA"),         QStringLiteral("MUTE"),
        QStringLiteral("SOLO"),        QStringLiteral("GAIN"),
        QStringLiteral("COMP"),        QStringLiteral("LIMITER"),
        QStringLiteral("GATE"),        QStringLiteral("THRESHOLD"),
        QStringLiteral("ATTACK"),      QStringLiteral("RELEASE"),
        QStringLiteral("Dante"),       QStringLiteral("AES67"),
        QStringLiteral("AVB"),         QStringLiteral("MADI"),
        QStringLiteral("XLR"),         QStringLiteral("TRS"),
        QStringLiteral("TS"),          QStringLiteral("RCA"),
        QStringLiteral("BNC"),         QStringLiteral("Shure"),
        QStringLiteral("Sennheiser"),  QStringLiteral("Yamaha"),
        QStringLiteral("Midas"),       QStringLiteral("Allen Heath"),
        QStringLiteral("Behringer"),   QStringLiteral("QSC"),
        QStringLiteral("Crown"),       QStringLiteral("dbx"),
        QStringLiteral("Lexicon"),     QStringLiteral("d and b"),
        QStringLiteral("L Acoustics"), QStringLiteral("Meyer Sound"),
        QStringLiteral("DiGiCo"),      QStringLiteral("Soundcraft"),
    };
    return kTerms;
}

// The list is taken whole or not at all: ["EQ", 5] gives an empty list, not "EQ". Terms are
// returned as stored, untrimmed and with repeats; recognitionHotwords() cleans them.
QStringList userHotwords(const SettingsStore& store) {
    if (!kUserHotwords.isStored(store))
        return {};
    const std::optional<QByteArray> data = kUserHotwords.read(store);
    if (!data)
        return {};
    // QByteArray copies share their bytes until one is changed. `data` therefore keeps the stored
    // bytes while `text` is rebuilt below, so views into them stay readable.
    QByteArray text = *data;
    // The bound is tested on the raw bytes, before Qt builds a document from them. A list of
    // exactly 1000 terms goes on unchanged; one of 1001 is cut first.
    if (StoredRecordList::countElements(text, kMaxUserHotwords) > kMaxUserHotwords) {
        // Left in the store past the bound only when the start could not set the rest aside
        // (the settings file cannot be written), which the start said.
        const std::optional<StoredRecordList::Elements> first =
            StoredRecordList::elements(text, kMaxUserHotwords);
        if (!first)
            return {};
        // The kept items are put back as JSON text, not decoded strings. For the items "a" and "b"
        // the text grows from [ to ["a" to ["a","b" and is then closed. A size of 1 means that
        // just the bracket is there, so the first item gets no comma.
        text = "[";
        for (const QByteArrayView term : first->items)
            text += (text.size() > 1 ? "," : "") + term.toByteArray();
        text += ']';
    }
    QJsonParseError error;
    // Each U+FEFF that opens a term is kept (a raw one, as an earlier version wrote it, too).
    const QJsonDocument document =
        QJsonDocument::fromJson(JsonText::escapedByteOrderMarks(text), &error);
    // Both tests are needed: {"a":1} parses without an error but is an object, not an array.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QStringList terms;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return {};
        terms << value.toString();
    }
    return terms;
}

void setAsideUserHotwordsPastTheBound(SettingsStore& store) {
    // Works on the raw value and calls StoredRecordList::read() for its effect on the store, so
    // the result is dropped. A list within the bound is left alone, which also makes a second call
    // do nothing once the list fits.
    const std::optional<QByteArray> data = store.dataValue(kUserHotwords.key());
    if (data && StoredRecordList::countElements(*data, kMaxUserHotwords) > kMaxUserHotwords)
        StoredRecordList::read(store, kUserHotwords.key(), kMaxUserHotwords);
}

QStringList recognitionHotwords(const SettingsStore& store) {
    QStringList result;
    QSet<QString> taken;
    // Terms are trimmed before they are compared: a user's " EQ " becomes "EQ", which the built-in
    // table has already taken, and is dropped, while "eq" stays as a term of its own. The set
    // answers the repeat test and the list keeps the order.
    const auto take = [&](const QStringList& terms) {
        for (const QString& term : terms) {
            const QString trimmed = term.trimmed();
            if (trimmed.isEmpty() || taken.contains(trimmed))
                continue;
            taken.insert(trimmed);
            result << trimmed;
        }
    };
    // The built-in terms go first, so they win over a user's repeat and stand at the front. The
    // result holds at most 114 + 1000 = 1114 terms.
    take(builtInRecognitionHotwords());
    take(userHotwords(store));
    return result;
}

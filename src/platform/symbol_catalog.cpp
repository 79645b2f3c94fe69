/*
 * Reads the symbol catalogue from JSON and answers lookups about names, icons and categories. Data
 * runs from fromFile() through fromJson(), which checks each entry and fills the category list and
 * the symbol hash that the const queries read afterwards. Bad input never raises an error: it
 * leaves the catalogue empty or smaller, and symbolNames() then falls back to a built-in list.
 * Grouping builds on primaryCategory(), while titles come from a fixed table that does not depend
 * on the loaded file.
 */
#include "platform/symbol_catalog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/app_paths.h"

namespace {

struct CategoryTitle {
    const char* key;
    const char* english;
    const char* chinese;
};

// Searched from the top by exact, case-sensitive key. The titles are UTF-8, so they must be
// decoded with fromUtf8(), whereas the keys are compared as Latin-1 and have to stay ASCII.
const CategoryTitle kTitles[] = {
    {"_other", "Other", "其他"},
    {"all", "All", "全部"},
    {"whatsnew", "What’s New", "新内容"},
    {"multicolor", "Multicolor", "多色"},
    {"variablecolor", "Variable Color", "可变颜色"},
    {"communication", "Communication", "沟通"},
    {"weather", "Weather", "天气"},
    {"maps", "Maps", "地图"},
    {"objectsandtools", "Objects & Tools", "物品与工具"},
    {"devices", "Devices", "设备"},
    {"cameraandphotos", "Camera & Photos", "相机与照片"},
    {"gaming", "Gaming", "游戏"},
    {"connectivity", "Connectivity", "连接"},
    {"transportation", "Transportation", "交通"},
    {"automotive", "Automotive", "汽车"},
    {"accessibility", "Accessibility", "辅助功能"},
    {"privacyandsecurity", "Privacy & Security", "隐私与安全"},
    {"human", "Human", "人物"},
    {"home", "Home", "家居"},
    {"fitness", "Fitness", "健身"},
    {"nature", "Nature", "自然"},
    {"editing", "Editing", "编辑"},
    {"textformatting", "Text Formatting", "文本格式"},
    {"media", "Media", "媒体"},
    {"keyboard", "Keyboard", "键盘"},
    {"commerce", "Commerce", "商务"},
    {"time", "Time", "时间"},
    {"health", "Health", "健康"},
    {"shapes", "Shapes", "形状"},
    {"arrows", "Arrows", "箭头"},
    {"indices", "Indices", "序号"},
    {"math", "Math", "数学"},
};

// A bundled file name must stay inside the symbols folder.
bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

}  // namespace

const SymbolCatalog& SymbolCatalog::shared() {
    static const SymbolCatalog catalog =
        fromFile(QDir(AppPaths::resourceRoot()).filePath(kFileName));
    return catalog;
}

SymbolCatalog SymbolCatalog::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return {};
    // Asks for one byte more than the limit, so a file that grew after the size check, or whose
    // size is reported too small, still exceeds the limit in fromJson() and is refused rather than
    // parsed truncated.
    return fromJson(file.read(kMaxFileSize + 1));
}

SymbolCatalog SymbolCatalog::fromJson(const QByteArray& json) {
    SymbolCatalog catalog;
    if (json.size() > kMaxFileSize)
        return catalog;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return catalog;
    const QJsonObject root = document.object();

    for (const QJsonValue& value : root.value(QStringLiteral("categories")).toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonValue key = object.value(QStringLiteral("key"));
        const QJsonValue icon = object.value(QStringLiteral("icon"));
        if (key.isString() && icon.isString())
            catalog.m_categories.append({key.toString(), icon.toString()});
    }

    const QJsonObject symbols = root.value(QStringLiteral("symbols")).toObject();
    for (auto it = symbols.begin(); it != symbols.end(); ++it) {
        // Counts the entries kept so far; skipped ones do not use up the limit.
        if (catalog.m_symbols.size() >= kMaxSymbols)
            break;
        const QJsonObject object = it.value().toObject();
        SymbolEntry entry;
        entry.name = it.key();
        entry.themeIconName = object.value(QStringLiteral("theme")).toString();
        const QString svg = object.value(QStringLiteral("svg")).toString();
        // A rejected name such as "../a.svg" leaves bundledSVG empty, so the entry survives only
        // if it also has a theme icon.
        if (isPlainFileName(svg))
            entry.bundledSVG = svg;
        if (entry.name.isEmpty() || (entry.themeIconName.isEmpty() && entry.bundledSVG.isEmpty()))
            continue;
        const QJsonValue categories = object.value(QStringLiteral("categories"));
        if (categories.isArray()) {
            // One kept symbol with an array is enough, even an empty one. Entries skipped above
            // never set this.
            catalog.m_hasCategoryMap = true;
            for (const QJsonValue& category : categories.toArray())
                if (category.isString())
                    entry.categories.append(category.toString());
        }
        catalog.m_symbols.insert(entry.name, entry);
    }
    return catalog;
}

const QStringList& SymbolCatalog::fallbackSymbolNames() {
    static const QStringList names{QStringLiteral("person.fill"), QStringLiteral("person.2.fill"),
                                   QStringLiteral("star.fill"),   QStringLiteral("flag.fill"),
                                   QStringLiteral("music.note"),  QStringLiteral("mic.fill"),
                                   QStringLiteral("waveform"),    QStringLiteral("globe"),
                                   QStringLiteral("bolt.fill"),   QStringLiteral("message.fill"),
                                   QStringLiteral("phone.fill")};
    return names;
}

QStringList SymbolCatalog::symbolNames() const {
    // The fallback names have no entries behind them, so entry() returns nullopt for each while
    // the catalogue is empty.
    if (m_symbols.isEmpty())
        return fallbackSymbolNames();
    QStringList names = m_symbols.keys();
    // QHash keeps no order, so without sorting the list could differ between runs.
    names.sort();
    return names;
}

std::optional<SymbolEntry> SymbolCatalog::entry(const QString& name) const {
    const auto it = m_symbols.constFind(name);
    if (it == m_symbols.constEnd())
        return std::nullopt;
    return *it;
}

QString SymbolCatalog::primaryCategory(const QStringList& symbolCategories) const {
    // The symbol's own order decides, not the file's category order. With only "maps" known,
    // {"all", "foo", "maps"} gives "maps"; with neither known, the second loop gives "foo";
    // {"all"} alone gives "_other".
    for (const QString& category : symbolCategories) {
        if (category == kAllCategory)
            continue;
        for (const SymbolCategoryMeta& meta : m_categories)
            if (meta.key == category)
                return category;
    }
    for (const QString& category : symbolCategories)
        if (category != kAllCategory)
            return category;
    return kOtherCategory;
}

QMap<QString, QStringList> SymbolCatalog::symbolsByCategory(const QStringList& names) const {
    QMap<QString, QStringList> result;
    if (!m_hasCategoryMap) {
        QStringList all = names;
        all.sort();
        result.insert(kOtherCategory, all);
        return result;
    }
    for (const QString& name : names) {
        const auto it = m_symbols.constFind(name);
        // A name the catalogue lacks gets an empty list and so lands under "_other" instead of
        // being dropped.
        const QStringList categories = it == m_symbols.constEnd() ? QStringList() : it->categories;
        result[primaryCategory(categories)].append(name);
    }
    for (QStringList& list : result)
        list.sort();
    return result;
}

QString SymbolCatalog::categoryTitle(const QString& key, bool english) {
    for (const CategoryTitle& title : kTitles)
        if (key == QLatin1String(title.key))
            return QString::fromUtf8(english ? title.english : title.chinese);
    // Keys outside the table have no Chinese title, so the raw key is shown. In English one is
    // derived: "foo_BAR" becomes "Foo Bar".
    if (!english)
        return key;
    QStringList words =
        QString(key).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString& word : words)
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

std::optional<QString> SymbolCatalog::symbolName(const QString& iconString) {
    // The prefix match is case-sensitive. A bare "sf:" gives an empty string, not nullopt, so
    // callers must handle an empty name.
    if (!iconString.startsWith(kIconPrefix))
        return std::nullopt;
    return iconString.mid(kIconPrefix.size());
}

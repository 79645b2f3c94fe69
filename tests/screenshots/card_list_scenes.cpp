/*
 * Fills the channel, group, keyword and rule lists with 10,000 generated records each and pictures
 * their settings pages scrolled halfway down. Each part follows the same path: copy the manager's
 * current list, replace it with the generated one, show the page and save it, then put the copy
 * back. The managers are the application's own, so the restore has to follow each picture. Writing
 * the image is left to the caller's `save`, whose false results are counted and returned.
 */
#include "card_list_scenes.h"

#include <QDir>
#include <QScrollBar>

#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/settings_window.h"
#include "automation/automation_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "widgets/card_list_view.h"

int renderCardListScenes(AppServices& services, SettingsWindow& settings, const QString& outDir,
                         const QString& suffix, bool english,
                         const std::function<bool(QWidget*, const QString&)>& save) {
    constexpr int kRecords = 10000;
    const auto file = [&](const char* base) {
        return QDir(outDir).filePath(QString::fromLatin1(base) + suffix);
    };
    // Puts i + 1 in place of %1, so i = 0 gives "Channel 1". The Chinese patterns need fromUtf8(),
    // while the plain ASCII file names above can use fromLatin1().
    const auto numbered = [english](const char* en, const char* zh, int i) {
        return QString::fromUtf8(english ? en : zh).arg(i + 1);
    };
    int failures = 0;
    // The page of `section`, its card list scrolled halfway down, saved as `name`.
    const auto show = [&](SettingsSection section, const char* name) {
        // The section is selected first because the loop searches the whole window, and
        // isVisible() then leaves out card lists on pages that are not shown.
        settings.state().select(section);
        for (CardListView* list : settings.findChildren<CardListView*>()) {
            if (list->isVisible())
                list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        }
        failures += save(&settings, file(name)) ? 0 : 1;
    };

    ChannelManager& channels = services.channelManager();
    const QList<Channel> keptChannels = channels.channels();
    const QList<Group> keptGroups = channels.groups();
    QList<Channel> manyChannels;
    QList<Group> manyGroups;
    for (int i = 0; i < kRecords; ++i) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = numbered("Channel %1", "频道 %1", i);
        // Cycles through the values 0 to 7, so i = 9 gets the same colour as i = 1. The input
        // channel below cycles through 1 to 4.
        channel.color = ChannelColor(i % 8);
        channel.audioInputChannel = i % 4 + 1;
        manyChannels.append(channel);
        Group group;
        group.id = QUuid::createUuid();
        group.name = numbered("Group %1", "分组 %1", i);
        // first() is valid even for i = 0, as the channel was appended just above. That first
        // group therefore holds the same id twice.
        group.channelIds = {channel.id, manyChannels.first().id};
        manyGroups.append(group);
    }
    // Channels go in before the groups that refer to their ids, and the restore below keeps the
    // same order.
    channels.setChannels(manyChannels);
    channels.setGroups(manyGroups);
    show(SettingsSection::channels, "channels-many");
    channels.setChannels(keptChannels);
    channels.setGroups(keptGroups);

    KeywordManager& keywords = services.keywordManager();
    const QList<Keyword> keptKeywords = keywords.keywords();
    QList<Keyword> manyKeywords;
    for (int i = 0; i < kRecords; ++i) {
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = numbered("cue %1", "提示 %1", i);
        // Multiples of 3 get the alert and multiples of 5 get MIDI, so i = 15 has both and i = 1
        // neither. Even records also have a replacement, which mixes the cards.
        keyword.triggerAlert = i % 3 == 0;
        keyword.triggerMIDI = i % 5 == 0;
        keyword.replacement =
            i % 2 == 0 ? std::optional<QString>(QStringLiteral("★")) : std::nullopt;
        manyKeywords.append(keyword);
    }
    keywords.setKeywords(manyKeywords);
    show(SettingsSection::keywords, "keywords-many");
    keywords.setKeywords(keptKeywords);

    AutomationManager& automation = services.automationManager();
    const QList<AutomationRule> keptRules = automation.rules();
    QList<AutomationRule> manyRules;
    for (int i = 0; i < kRecords; ++i) {
        AutomationRule rule;
        rule.id = QUuid::createUuid();
        rule.name = numbered("Rule %1", "规则 %1", i);
        rule.triggerPhrase = numbered("go %1", "开始 %1", i);
        // Turns off every fourth rule, starting with the first: i = 0, 4, 8 and so on.
        rule.isEnabled = i % 4 != 0;
        manyRules.append(rule);
    }
    automation.setRules(manyRules);
    show(SettingsSection::automation, "automation-many");
    automation.setRules(keptRules);
    return failures;
}

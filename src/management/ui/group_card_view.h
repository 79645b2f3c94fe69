#pragma once

#include <QUuid>
#include <functional>

#include "management/ui/record_card.h"
#include "model/group.h"
#include "platform/setting_binding.h"

class AlertPresenter;
class ChannelManager;
class QHBoxLayout;
class QLabel;
class SettingsStore;

// One group on the channels page: its name, a chip per member the store still has (in
// member order), and Edit, Duplicate and Delete. Texts follow the stored interface
// language at once.
//
// Thread rules: main thread only. The store, settings and presenter outlive the card.
class GroupCardView : public RecordCard {
    Q_OBJECT

public:
    GroupCardView(const Group& group, ChannelManager& channels, SettingsStore& settings,
                  AlertPresenter& alerts, std::function<void()> onEdit, QWidget* parent = nullptr);

    // Shows another version of the same or another group (the page updates cards in place).
    void setGroup(const Group& group);
    const Group& group() const { return m_group; }

private:
    void relabel();
    void rebuildChips();
    bool isEnglish() const;

    Group m_group;
    ChannelManager& m_channels;
    AlertPresenter& m_alerts;
    SettingBinding<QString> m_language;
    QLabel* m_name;
    QWidget* m_chipRow;
    QHBoxLayout* m_chipLayout;
};

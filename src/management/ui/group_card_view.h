#pragma once

#include <QUuid>
#include <functional>

#include "management/ui/record_card.h"
#include "model/group.h"
#include "platform/setting_binding.h"

class AlertPresenter;
class ChannelManager;
class QLabel;
class SettingsStore;

// One group on the channels page: its name, a chip per member the store has (in member
// order, on one row: as many as the card's width shows), and Edit, Duplicate and Delete,
// which act on the group the card showed when they were chosen (or, from the menu, when it
// opened). Texts follow the stored interface language at once. The card shows the store's
// channels as they are when it is given its group: whoever shows it gives it its group
// again when the channels change.
//
// Thread rules: main thread only. The store, settings and presenter outlive the card.
class GroupCardView : public RecordCard {
    Q_OBJECT

public:
    GroupCardView(const Group& group, ChannelManager& channels, SettingsStore& settings,
                  AlertPresenter& alerts, std::function<void(const Group&)> onEdit,
                  QWidget* parent = nullptr);

    // Shows `group` and its members as the store has them now (the page updates cards in
    // place). False when the card showed just that already (nothing is touched).
    bool setGroup(const Group& group);
    const Group& group() const { return m_group; }

private:
    class ChipRow;

    void relabel();
    void bindActions();
    bool isEnglish() const;

    Group m_group;
    ChannelManager& m_channels;
    AlertPresenter& m_alerts;
    std::function<void(const Group&)> m_onEdit;
    SettingBinding<QString> m_language;
    QLabel* m_name;
    ChipRow* m_chipRow;
};

#include "management/ui/group_card_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "management/duplication.h"
#include "management/management_texts.h"
#include "management/ui/group_member_chip.h"
#include "management/ui/management_style.h"
#include "model/channel_manager.h"
#include "platform/alert_presenter.h"
#include "platform/interface_text.h"

GroupCardView::GroupCardView(const Group& group, ChannelManager& channels, SettingsStore& settings,
                             AlertPresenter& alerts, std::function<void()> onEdit, QWidget* parent)
    : RecordCard(parent),
      m_group(group),
      m_channels(channels),
      m_alerts(alerts),
      m_language(settings, InterfaceText::kLanguage),
      m_name(new QLabel(this)),
      m_chipRow(new QWidget(this)),
      m_chipLayout(new QHBoxLayout(m_chipRow)) {
    setObjectName(QStringLiteral("groupCard"));
    // The padding lives in the layout: a card placed in the channels page's scrolled column
    // loses the frame's own contents margins there.
    setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    m_name->setTextFormat(Qt::PlainText);
    QFont headline = m_name->font();
    headline.setBold(true);
    m_name->setFont(headline);
    header->addWidget(m_name, 1);
    header->addWidget(chevron());
    column->addLayout(header);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(8);
    column->addWidget(m_chipRow);

    setActions({std::move(onEdit),
                [this] {
                    const bool english = isEnglish();
                    if (const auto refusal = m_channels.addGroup(groupCopy(m_group, english)))
                        m_alerts.present(ChannelManager::refusalAlert(*refusal, english), {});
                },
                [this] {
                    ChannelManager* store = &m_channels;
                    const QUuid id = m_group.id;
                    m_alerts.confirm(ManagementTexts{isEnglish()}.deleteGroup(m_group.name),
                                     [store, id](bool confirmed) {
                                         if (confirmed)
                                             store->deleteGroup(id);
                                     });
                }});
    connect(&m_language, &SettingBindingBase::changed, this, &GroupCardView::relabel);
    connect(&channels, &ChannelManager::channelsChanged, this, &GroupCardView::rebuildChips);
    connect(&channels, &ChannelManager::groupsChanged, this, &GroupCardView::rebuildChips);
    relabel();
    rebuildChips();
}

bool GroupCardView::isEnglish() const {
    return m_language.value() == QStringLiteral("en");
}

void GroupCardView::setGroup(const Group& group) {
    m_group = group;
    relabel();
    rebuildChips();
}

void GroupCardView::relabel() {
    const ManagementTexts texts{isEnglish()};
    m_name->setText(m_group.name);
    setAccessibleName(m_group.name);
    setMenuTexts(texts.edit(), texts.duplicate(), texts.deleteAction());
}

void GroupCardView::rebuildChips() {
    while (QLayoutItem* item = m_chipLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const GroupMembers members = m_channels.channelsInGroup(m_group.id);
    for (const Channel& channel : members) {
        m_chipLayout->addWidget(new GroupMemberChip(
            channel.name, ManagementStyle::toColor(channel.displayColor()), m_chipRow));
    }
    m_chipLayout->addStretch(1);
    m_chipRow->setVisible(!members.isEmpty());
}

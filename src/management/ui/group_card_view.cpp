/*
 * Draws a group as a name above a single line of member chips, and supplies the card's edit,
 * duplicate and delete actions. setGroup is the update path: it rebinds actions and texts when the
 * group differs, and lets the chip row work out for itself whether its chips changed. The chip row
 * keeps the member ids and looks the channels up in the store each time it is filled, on new
 * members or a new width. Setting members and resizing both end in fill, which reuses existing
 * chips.
 */
#include "management/ui/group_card_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "management/duplication.h"
#include "management/management_texts.h"
#include "management/ui/group_member_chip.h"
#include "management/ui/management_style.h"
#include "model/channel_manager.h"
#include "platform/alert_presenter.h"
#include "platform/interface_text.h"

// The member row: one chip per member the store has, in member order, on a single line.
// Only the chips that start within the row's width are made (the line does not wrap, so the
// card's edge would cut off the rest): a group of thousands of members costs a row's worth.
//
// Thread rules: main thread only.
class GroupCardView::ChipRow : public QWidget {
public:
    static constexpr int kSpacing = 8;

    ChipRow(ChannelManager& channels, QWidget* parent) : QWidget(parent), m_channels(channels) {
        // Ignoring the width hint lets the layout give the row any width, so a long line of chips
        // cannot force the card wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    // Shows the members listed by `ids`; true when the row shows something else than before.
    bool setMembers(const QList<QUuid>& ids) {
        m_ids = ids;
        return fill();
    }
    bool hasMembers() const { return !m_shown.isEmpty(); }

    QSize sizeHint() const override {
        // The height comes from a chip with an empty name, so it is known even while no chip
        // exists.
        return {m_extent, GroupMemberChip::sizeFor(QString(), font()).height()};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The width alone decides which chips are made, so a change of height needs no new lookup.
        if (event->size().width() != event->oldSize().width())
            fill();
    }

private:
    struct Member {
        QString name;
        QColor color;
        friend bool operator==(const Member&, const Member&) = default;
    };

    // The members whose chips start within the width (the first one at any width).
    QList<Member> resolve() const {
        QList<Member> members;
        int x = 0;
        for (const QUuid& id : m_ids) {
            // The first member is resolved even at width 0. Otherwise hasMembers() would be false
            // for a row not yet laid out, and the card would hide it.
            if (!members.isEmpty() && x >= width())
                break;
            const std::optional<Channel> channel = m_channels.channel(id);
            // An id the store does not know is passed over and takes up no space.
            if (!channel)
                continue;
            members.append({channel->name, ManagementStyle::toColor(channel->displayColor())});
            x += GroupMemberChip::sizeFor(channel->name, font()).width() + kSpacing;
        }
        return members;
    }

    bool fill() {
        QList<Member> members = resolve();
        // Compares the names and colours found, not the ids, so a renamed or recoloured channel
        // counts as a change although the member list is the same.
        if (members == m_shown)
            return false;
        m_shown = std::move(members);
        // Surplus chips go from the end; the rest are given new content in place.
        while (m_chips.size() > m_shown.size())
            delete m_chips.takeLast();
        int x = 0;
        for (qsizetype i = 0; i < m_shown.size(); ++i) {
            const Member& member = m_shown.at(i);
            if (i < m_chips.size()) {
                m_chips.at(i)->setMember(member.name, member.color);
            } else {
                m_chips.append(new GroupMemberChip(member.name, member.color, this));
                // A child added to a parent that is already visible stays hidden until it is
                // shown.
                m_chips.last()->show();
            }
            GroupMemberChip* chip = m_chips.at(i);
            chip->setGeometry(QRect(QPoint(x, 0), chip->sizeHint()));
            x += chip->width() + kSpacing;
        }
        // Takes off the gap after the last chip: two chips of 90 leave x at 196 and an extent of
        // 188. With no chips x is 0, and max keeps the result from becoming -8.
        m_extent = std::max(0, x - kSpacing);
        updateGeometry();
        return true;
    }

    ChannelManager& m_channels;
    QList<QUuid> m_ids;
    QList<Member> m_shown;
    QList<GroupMemberChip*> m_chips;
    int m_extent = 0;
};

GroupCardView::GroupCardView(const Group& group, ChannelManager& channels, SettingsStore& settings,
                             AlertPresenter& alerts, std::function<void(const Group&)> onEdit,
                             QWidget* parent)
    : RecordCard(parent),
      m_group(group),
      m_channels(channels),
      m_alerts(alerts),
      m_onEdit(std::move(onEdit)),
      m_language(settings, InterfaceText::kLanguage),
      m_name(new QLabel(this)),
      m_chipRow(new ChipRow(channels, this)) {
    setObjectName(QStringLiteral("groupCard"));
    // The padding lives in the layout, not in the frame's own contents margins.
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
    column->addWidget(m_chipRow);

    connect(&m_language, &SettingBindingBase::changed, this, &GroupCardView::relabel);
    bindActions();
    relabel();
    m_chipRow->setMembers(m_group.channelIds);
    // Set whatever setMembers returned: for a group without members it reports no change, yet the
    // row must still be hidden.
    m_chipRow->setVisible(m_chipRow->hasMembers());
}

bool GroupCardView::isEnglish() const {
    return m_language.value() == QStringLiteral("en");
}

bool GroupCardView::setGroup(const Group& group) {
    bool changed = false;
    if (group != m_group) {
        changed = true;
        m_group = group;
        bindActions();
        relabel();
    }
    // Done even for an equal group, because its channels may have been renamed, recoloured or
    // deleted in the store.
    if (m_chipRow->setMembers(m_group.channelIds)) {
        changed = true;
        m_chipRow->setVisible(m_chipRow->hasMembers());
    }
    return changed;
}

// The actions hold their own copy of the group, so this must run again whenever m_group is
// replaced, or they would act on the previous one.
void GroupCardView::bindActions() {
    const Group group = m_group;
    Actions actions;
    if (m_onEdit)
        actions.edit = [onEdit = m_onEdit, group] { onEdit(group); };
    actions.duplicate = [this, group] {
        const bool english = isEnglish();
        // addGroup returns a value only when it refuses; on success there is nothing to present.
        if (const auto refusal = m_channels.addGroup(groupCopy(group, english)))
            m_alerts.present(ChannelManager::refusalAlert(*refusal, english), {});
    };
    actions.remove = [this, group] {
        // The answer may come after the card is gone, so the callback captures the store and
        // presenter, which outlive the card, and plain copies instead of this.
        ChannelManager* store = &m_channels;
        AlertPresenter* alerts = &m_alerts;
        const QUuid id = group.id;
        const bool english = isEnglish();
        m_alerts.confirm(ManagementTexts{english}.deleteGroup(group.name),
                         [store, alerts, id, english](bool confirmed) {
                             if (!confirmed)
                                 return;
                             if (const auto refusal = store->deleteGroup(id))
                                 alerts->present(ChannelManager::refusalAlert(*refusal, english),
                                                 {});
                         });
    };
    setActions(std::move(actions));
}

void GroupCardView::relabel() {
    const ManagementTexts texts{isEnglish()};
    m_name->setText(m_group.name);
    setAccessibleName(m_group.name);
    setMenuTexts(texts.edit(), texts.duplicate(), texts.deleteAction());
}

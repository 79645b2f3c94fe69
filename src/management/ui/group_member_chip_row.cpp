/*
 * Lays out a group's members as chips from left to right and creates only those that start inside
 * the current width. setMembers() and width changes both go through placeChips(), which reuses
 * existing chips by position.
 */
#include "management/ui/group_member_chip_row.h"

#include <QResizeEvent>

#include "management/ui/group_member_chip.h"
#include "management/ui/management_style.h"

GroupMemberChipRow::GroupMemberChipRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("groupMemberChips"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GroupMemberChipRow::setMembers(const GroupMembers& members) {
    m_members = members;
    placeChips();
    updateGeometry();
}

QSize GroupMemberChipRow::sizeHint() const {
    return {m_chips.isEmpty() ? 0 : m_chips.first()->sizeHint().width(),
            GroupMemberChip::heightFor(font())};
}

QSize GroupMemberChipRow::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void GroupMemberChipRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        placeChips();
}

// With width 100 and chips 60 wide, the first lands at 0 and the second at 68; the next would
// start at 136, so the loop stops with two chips.
void GroupMemberChipRow::placeChips() {
    int x = 0;
    int shown = 0;
    for (; shown < m_members.size() && x < width(); ++shown) {
        const Channel& channel = m_members.at(shown);
        const QColor color = ManagementStyle::toColor(channel.displayColor());
        GroupMemberChip* chip = nullptr;
        if (shown < m_chips.size()) {
            chip = m_chips.at(shown);
            chip->setMember(channel.name, color);
        } else {
            chip = new GroupMemberChip(channel.name, color, this);
            m_chips.append(chip);
        }
        const QSize size = chip->sizeHint();
        chip->setGeometry(x, 0, size.width(), size.height());
        // A child created after its parent is shown stays hidden until show().
        chip->show();
        x += size.width() + kSpacing;
    }
    while (m_chips.size() > shown)
        delete m_chips.takeLast();
}

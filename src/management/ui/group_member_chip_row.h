#pragma once

#include <QList>
#include <QWidget>

#include "model/group_members.h"

class GroupMemberChip;

// The member row of a group card: one chip per member channel, in member order, in a single
// row 8 apart that does not wrap. Only the chips that reach into the row's width exist (the
// last one cut at the edge), so a group of the most members costs what the card shows; the
// row asks for no more width than one chip, so it never widens the card. A resize or another
// list of members changes, adds or drops chips at the end only.
//
// Thread rules: main thread only.
class GroupMemberChipRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSpacing = 8;

    explicit GroupMemberChipRow(QWidget* parent = nullptr);

    // Shows `members` (a snapshot; the channels are not copied).
    void setMembers(const GroupMembers& members);
    const GroupMembers& members() const { return m_members; }
    // The chips that exist now, left to right.
    QList<GroupMemberChip*> chips() const { return m_chips; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChips();

    GroupMembers m_members;
    QList<GroupMemberChip*> m_chips;
};

#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

#include "model/channel_manager.h"
#include "model/group.h"
#include "platform/uuid_key.h"

// The group editor's working copy of one group: its name, members, switches and LAN
// access password. Nothing reaches the store before save().
//
// Members are a choice without duplicates. save() writes them in an order that does not
// reshuffle the sidebar: members that stay chosen keep their stored order (also ids whose
// channel was deleted), newly chosen ones follow in the order they were switched on.
//
// The password is a secret: it is never written to the console or a log, and views show
// it only in a masked field.
//
// Thread rules: main thread only; the store outlives the state.
class GroupEditorState : public QObject {
    Q_OBJECT

public:
    explicit GroupEditorState(ChannelManager& channels, QObject* parent = nullptr);

    // Fills the state from `group` (none: a new group), replacing every edit made so far.
    void load(const std::optional<Group>& group);
    const std::optional<Group>& group() const { return m_group; }

    QString name() const { return m_name; }
    void setName(const QString& name);
    bool textInputEnabled() const { return m_textInputEnabled; }
    void setTextInputEnabled(bool on);
    bool lanShareEnabled() const { return m_lanShareEnabled; }
    void setLanShareEnabled(bool on);
    // Kept while LAN sharing is off, only not editable then.
    bool lanTextInputEnabled() const { return m_lanTextInputEnabled; }
    void setLanTextInputEnabled(bool on);
    bool lanTextInputEditable() const { return m_lanShareEnabled; }
    QString accessPassword() const { return m_accessPassword; }
    void setAccessPassword(const QString& password);

    bool isSelected(const QUuid& channelId) const { return m_memberSet.contains(channelId); }
    void setSelected(const QUuid& channelId, bool selected);
    // The chosen members in the order save() writes them.
    QList<QUuid> members() const { return m_members; }

    // True when a field differs from the group as load() filled it in: typed input a
    // replacing request must not discard.
    bool hasUnsavedChanges() const;

    // A name (untrimmed: spaces count) and at least one member, known or not.
    bool canSave() const { return !m_name.isEmpty() && !m_members.isEmpty(); }
    // The password trimmed of white space at both ends; none when nothing is left.
    std::optional<QString> normalizedAccessPassword() const;

    // Replaces the stored group with the editor's id, or appends a new group with a fresh
    // id (`isActive` true, no icon) when there is no such group any more. Fields the editor
    // does not show (`icon`, `isActive`) are read from the stored group at this moment, so
    // a change made elsewhere while the editor was open survives. Returns what was stored;
    // nullopt when the store refused it (the group list is full, or the group would list
    // too many channels): refusal() says why and the edits stay.
    std::optional<Group> save();
    // Why the last save() was refused; none after a save that wrote.
    std::optional<ChannelManager::Refusal> refusal() const { return m_refusal; }

signals:
    void changed();
    // Before changed(): one channel was chosen or let go (setSelected()), or every member was
    // replaced (load()).
    void memberToggled(const QUuid& channelId);
    void membersReplaced();

private:
    ChannelManager& m_channels;
    std::optional<Group> m_group;
    QString m_name;
    QList<QUuid> m_members;
    UuidSet m_memberSet;           // m_members, for look-ups
    QList<QUuid> m_loadedMembers;  // m_members as load() filled them
    bool m_textInputEnabled = false;
    bool m_lanShareEnabled = false;
    bool m_lanTextInputEnabled = false;
    QString m_accessPassword;
    std::optional<ChannelManager::Refusal> m_refusal;
};

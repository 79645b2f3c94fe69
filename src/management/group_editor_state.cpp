/*
 * Holds the edits of one group apart from the store, between load() and save(). The setters change
 * only this copy and signal when a value really changed. Members are kept twice, as a list for the
 * order and as a set for quick look-ups, and both must change together. load() also keeps what it
 * was given, which hasUnsavedChanges() compares against and save() uses to find the stored group
 * by id.
 */
#include "management/group_editor_state.h"

#include <QSet>

#include "model/channel_manager.h"
#include "platform/uuid_key.h"

GroupEditorState::GroupEditorState(ChannelManager& channels, QObject* parent)
    : QObject(parent), m_channels(channels) {}

namespace {

// The members as load() takes them from `group`: its ids without repeats, in order.
QList<QUuid> loadedMembers(const std::optional<Group>& group) {
    // The set answers whether an id was seen, the list keeps the order of first appearance: A, B,
    // A gives A, B.
    QList<QUuid> members;
    if (group) {
        UuidSet seen;
        seen.reserve(group->channelIds.size());
        members.reserve(group->channelIds.size());
        for (const QUuid& id : group->channelIds) {
            if (!seen.contains(id)) {
                seen.insert(id);
                members.append(id);
            }
        }
    }
    return members;
}

}  // namespace

void GroupEditorState::load(const std::optional<Group>& group) {
    m_group = group;
    m_name = group ? group->name : QString();
    m_members = loadedMembers(group);
    // The baseline is the list without repeats, not the group's own ids; otherwise a stored group
    // with a repeated id would count as edited right after loading.
    m_loadedMembers = m_members;
    m_memberSet = UuidSet(m_members.cbegin(), m_members.cend());
    m_textInputEnabled = group && group->textInputEnabled;
    m_lanShareEnabled = group && group->lanShareEnabled;
    m_lanTextInputEnabled = group && group->lanTextInputEnabled;
    m_accessPassword = group ? group->accessPassword.value_or(QString()) : QString();
    m_refusal.reset();
    // Sent after every field is filled, so listeners to either signal see the complete new group.
    emit membersReplaced();
    emit changed();
}

void GroupEditorState::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

void GroupEditorState::setTextInputEnabled(bool on) {
    if (on == m_textInputEnabled)
        return;
    m_textInputEnabled = on;
    emit changed();
}

void GroupEditorState::setLanShareEnabled(bool on) {
    if (on == m_lanShareEnabled)
        return;
    m_lanShareEnabled = on;
    emit changed();
}

void GroupEditorState::setLanTextInputEnabled(bool on) {
    // Ignored while LAN sharing is off. Switching sharing off does not touch this value, so it is
    // back in force when sharing is switched on again.
    if (on == m_lanTextInputEnabled || !lanTextInputEditable())
        return;
    m_lanTextInputEnabled = on;
    emit changed();
}

void GroupEditorState::setAccessPassword(const QString& password) {
    if (password == m_accessPassword)
        return;
    m_accessPassword = password;
    emit changed();
}

void GroupEditorState::setSelected(const QUuid& channelId, bool selected) {
    // Keeps the members free of duplicates: choosing a chosen channel would otherwise append it a
    // second time.
    if (selected == isSelected(channelId))
        return;
    if (selected) {
        // Joins at the end, also when it was a member before: with A, B, C, letting B go and
        // choosing it again gives A, C, B.
        m_members.append(channelId);
        m_memberSet.insert(channelId);
    } else {
        m_members.removeAll(channelId);
        m_memberSet.remove(channelId);
    }
    emit memberToggled(channelId);
    emit changed();
}

bool GroupEditorState::hasUnsavedChanges() const {
    const std::optional<Group>& g = m_group;
    // The member lists are compared with their order, so A, C, B differs from a loaded A, B, C.
    // The password is compared untrimmed, so an added space counts as an edit although save()
    // would strip it.
    return m_name != (g ? g->name : QString()) || m_members != m_loadedMembers ||
           m_textInputEnabled != (g && g->textInputEnabled) ||
           m_lanShareEnabled != (g && g->lanShareEnabled) ||
           m_lanTextInputEnabled != (g && g->lanTextInputEnabled) ||
           m_accessPassword != (g ? g->accessPassword.value_or(QString()) : QString());
}

std::optional<QString> GroupEditorState::normalizedAccessPassword() const {
    // The field itself keeps what was typed; only the value to be saved is trimmed. A password of
    // three spaces is therefore saved as none.
    const QString trimmed = m_accessPassword.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Looks the group up again by id, since it may have been changed or deleted after load(). The
// result decides between updating and adding.
std::optional<Group> GroupEditorState::save() {
    std::optional<Group> stored;
    if (m_group) {
        for (const Group& g : m_channels.groups()) {
            if (g.id == m_group->id) {
                stored = g;
                break;
            }
        }
    }
    Group result;
    result.name = m_name;
    result.channelIds = m_members;
    result.textInputEnabled = m_textInputEnabled;
    result.lanShareEnabled = m_lanShareEnabled;
    result.lanTextInputEnabled = m_lanTextInputEnabled;
    result.accessPassword = normalizedAccessPassword();
    if (stored) {
        // Result is built from scratch, so whatever the editor does not hold must be copied over
        // here or the update would reset it. A new field of Group needs a line here too.
        result.id = stored->id;
        result.icon = stored->icon;
        result.isActive = stored->isActive;
        // Assigned on both paths, so a save that succeeds also clears the refusal left by an
        // earlier one.
        m_refusal = m_channels.updateGroup(result);
    } else {
        result.id = QUuid::createUuid();
        result.isActive = true;
        m_refusal = m_channels.addGroup(result);
    }
    // Only a refusal is signalled from here, so that the view can show the reason; success is
    // reported by the returned group.
    if (m_refusal) {
        emit changed();
        return std::nullopt;
    }
    return result;
}

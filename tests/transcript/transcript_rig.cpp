/*
 * Builds a known starting state from fixed ids, so tests can name a channel or group without
 * looking it up first. The constructor fills the managers through their setters, and add() then
 * appends messages one at a time, which texts() reads back in list order.
 */
#include "transcript_rig.h"

const QUuid TranscriptRig::kA =
    QUuid::fromString(QStringLiteral("{0000000a-0000-4000-8000-000000000001}"));
const QUuid TranscriptRig::kB =
    QUuid::fromString(QStringLiteral("{0000000b-0000-4000-8000-000000000002}"));
const QUuid TranscriptRig::kC =
    QUuid::fromString(QStringLiteral("{0000000c-0000-4000-8000-000000000003}"));
const QUuid TranscriptRig::kG =
    QUuid::fromString(QStringLiteral("{00000001-0000-4000-8000-00000000000f}"));

TranscriptRig::TranscriptRig(SettingsTestFolder& folder)
    : store(folder.freshPath()), channels(store), keywords(store) {
    Channel a = channel(kA, QStringLiteral("Stage Left"));
    // Only A has an abbreviation, so its display name differs from its plain name.
    a.abbreviation = QStringLiteral("SL");
    channels.setChannels({a, channel(kB, QStringLiteral("B")), channel(kC, QStringLiteral("C"))});
    Group g = group(kG, QStringLiteral("Band"), {kB, kC});
    g.textInputEnabled = true;
    channels.setGroups({g});
    // Comes after setChannels(), so the id already names a channel when it becomes active.
    channels.setActiveChannelId(kA);
}

Channel TranscriptRig::channel(const QUuid& id, const QString& name) {
    Channel c;
    c.id = id;
    c.name = name;
    return c;
}

Group TranscriptRig::group(const QUuid& id, const QString& name, const QList<QUuid>& channelIds) {
    Group g;
    g.id = id;
    g.name = name;
    g.channelIds = channelIds;
    return g;
}

// The returned reference is to m_last, which the next add() overwrites; copy an id that is needed
// later.
Message& TranscriptRig::add(const QString& text, std::optional<QUuid> channel,
                            std::optional<QUuid> group) {
    // Starting from a new Message keeps fields of the previous call from leaking into this one.
    m_last = Message();
    m_last.text = text;
    m_last.channelId = channel;
    m_last.groupId = group;
    messages.append(m_last);
    return m_last;
}

QStringList TranscriptRig::texts() const {
    QStringList result;
    for (const Message& message : messages.messages())
        result << message.text;
    return result;
}

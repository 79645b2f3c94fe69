/*
 * Gives a test one object in which channels, groups and keywords share a single settings store, so
 * a change made through one helper is seen by the code under test. Each add helper builds an item
 * with a new random id, hands it to its manager and returns the local value, whose id the test
 * uses from then on. Keyword notes end up in world and "KeywordDetected" notifications raise
 * alerts, so both effects can be counted without a device.
 */
#pragma once

#include <QObject>
#include <QUuid>
#include <memory>

#include "automation/midi_controller.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/message_list.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

// Channels, groups, keywords and messages on a private settings store, a fake clock, and a
// recording MIDI system behind the keyword notes. Test thread only.
struct TranscriptFixture {
    TranscriptFixture()
        : store(folder.freshPath()),
          world(std::make_shared<FakeMIDIBackend::World>()),
          synth(world->addDestination(QStringLiteral("Synth"))),
          channels(store),
          keywords(store,
                   std::make_unique<MIDIController>(std::make_unique<FakeMIDIBackend>(world))) {
        // The callback captures this, so the fixture has to stay at one address while it is
        // observing.
        NotificationCenter::defaultCenter().observe(QStringLiteral("KeywordDetected"), &context,
                                                    [this](const Notification&) { ++alerts; });
    }

    Channel addChannel(const QString& name, std::optional<QString> abbreviation = {},
                       std::optional<QString> icon = {}) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = name;
        channel.abbreviation = std::move(abbreviation);
        channel.icon = std::move(icon);
        channels.addChannel(channel);
        // This is the local value, so a test that changes it must pass it to updateChannel()
        // before lookups by id can see the change.
        return channel;
    }

    Group addGroup(const QString& name, const QList<QUuid>& channelIds,
                   std::optional<QString> icon = {}) {
        Group group;
        group.id = QUuid::createUuid();
        group.name = name;
        group.channelIds = channelIds;
        group.icon = std::move(icon);
        channels.addGroup(group);
        return group;
    }

    Keyword addKeyword(const QString& text, KeywordColor color = KeywordColor::red) {
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = text;
        keyword.color = color;
        // Highlighting is on for each added keyword; alert and MIDI flags keep their defaults
        // until a test sets them and calls updateKeyword().
        keyword.colorHighlightEnabled = true;
        keywords.addKeyword(keyword);
        return keyword;
    }

    // Builds the value without appending it to messages, and leaves the group unset.
    Message message(const QString& text, std::optional<QUuid> channelId) const {
        Message m;
        m.text = text;
        m.channelId = channelId;
        m.timestamp = clock.now();
        return m;
    }

    // Members are constructed in this order: the store needs the folder's path, synth needs world,
    // and both managers need the store.
    SettingsTestFolder folder;
    SettingsStore store;
    FakeClock clock;
    std::shared_ptr<FakeMIDIBackend::World> world;
    quint32 synth;
    ChannelManager channels;
    KeywordManager keywords;
    MessageList messages;
    QObject context;
    int alerts = 0;
};

// The road every finished segment takes: the order of its effects, a record for a deleted
// channel, and the translation request's locales. Real managers on a private settings file;
// MIDI and the translation service are the test doubles.
#include <QTest>
#include <limits>

#include "automation/automation_action_step.h"
#include "automation/automation_rule.h"
#include "platform/console.h"
#include "platform/uuid_text.h"
#include "recognition/finished_segment_road.h"
#include "recognition/noise_gate.h"
#include "recognition_rig.h"

namespace {

using Profile = FinishedSegmentRoad::Profile;

// The managers a recognition path hands the road.
struct Rig : RecognitionRig {
    // The road gets pointers to the rig's own managers, so the rig must outlive it. A test takes a
    // manager away by setting its pointer to null in the returned copy, which leaves the rig
    // itself whole.
    FinishedSegmentRoad::Collaborators collaborators() {
        return {&automation, &keywords, &channels, &languages, &translation};
    }

    // A locale left out stays absent on the channel, so the global one applies. The returned copy
    // keeps its id after the channel is deleted from the manager, which the deleted-channel test
    // needs.
    Channel addChannel(std::optional<QString> recognitionLocale = std::nullopt,
                       std::optional<QString> translationLocale = std::nullopt) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Stage");
        channel.recognitionLocale = recognitionLocale;
        channel.translationLocale = translationLocale;
        channels.addChannel(channel);
        return channel;
    }

    // The trigger phrase is part of the tests' text "please open the door", so the rule fires on a
    // phrase inside a longer segment.
    void addDoorRule() {
        AutomationRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("door");
        rule.triggerPhrase = QStringLiteral("open the door");
        AutomationActionStep step;
        step.id = QUuid::createUuid();
        step.operation = AutomationActionType::showWindow;
        rule.actionSequence = {step};
        automation.addRule(rule);
    }

    // Returns the id because the expected detections are given as keyword ids, not as text.
    QUuid addKeyword(const QString& text) {
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = text;
        keywords.addKeyword(keyword);
        return keyword.id;
    }
};

}  // namespace

// The road tests look at a finished segment from several sides: the record that finish() returns,
// the copy handed over, the captured console lines and the state left in the managers. The noise
// gate tests at the end need no rig and check a plain function.
class TestFinishedSegmentRoad : public QObject {
    Q_OBJECT

private slots:
    void effectsComeInOrder_data() {
        // The two profiles run through the same checks and differ in their log wording. The
        // finalized line stops at "channel=" because the channel's id is made anew in each run and
        // is appended by the test.
        QTest::addColumn<bool>("multi");
        QTest::addColumn<QString>("finalizedLine");
        QTest::addColumn<QString>("requestLine");
        QTest::addColumn<QString>("callbackLine");
        QTest::newRow("single channel")
            << false << QStringLiteral("🗣️ Finalized text=please open the door channel=")
            << QStringLiteral("🧭 Translation request source=zh-CN target=es")
            << QStringLiteral("📬 Translation callback");
        QTest::newRow("multi-channel")
            << true << QStringLiteral("🎙️ Multi finalized text=please open the door channel=")
            << QStringLiteral("🧭 Multi translation request source=zh-CN target=es")
            << QStringLiteral("📬 Multi translation callback");
    }
    void effectsComeInOrder() {
        QFETCH(bool, multi);
        QFETCH(QString, finalizedLine);
        QFETCH(QString, requestLine);
        QFETCH(QString, callbackLine);
        Rig rig;
        // The channel has a target but no source of its own, so the zh-CN in the expected request
        // line does not come from the channel.
        const Channel channel = rig.addChannel(std::nullopt, QStringLiteral("es"));
        rig.addDoorRule();
        const QUuid keyword = rig.addKeyword(QStringLiteral("door"));
        const QString text = QStringLiteral("please open the door");

        FinishedTextEffects effects(rig, text, {keyword});
        // Has to exist before finish() runs, or the lines logged there would be missed.
        ConsoleCapture console;
        const FinishedSegmentRoad road(rig.collaborators(),
                                       multi ? Profile::multiChannel() : Profile::singleChannel());
        const std::optional<MessageData> record = road.finish(text, channel.id, effects.handOver());
        effects.afterFinish();
        const QList<MessageData>& handed = effects.handed;

        QCOMPARE(effects.order, FinishedTextEffects::kInOrder);
        QVERIFY(record.has_value());
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed[0], *record);
        // The id is compared on its own as well, so the check does not depend on which fields the
        // record's equality covers. A translation that arrives later needs the same id on both
        // sides.
        QCOMPARE(handed[0].messageId, record->messageId);
        QCOMPARE(record->text, text);
        QCOMPARE(record->channelId, std::optional(channel.id));
        QVERIFY(record->triggeredAutomation);
        // The record goes out before its translation is there: the job is still open at this point
        // and is completed further down by the test.
        QCOMPARE(record->translatedText, std::nullopt);

        const QStringList lines = console.lines();
        // indexOf() on the list matches a whole line and gives -1 when there is none, so the id
        // and the target at the line's end are checked too.
        const qsizetype finalized = lines.indexOf(finalizedLine + uuidString(channel.id) +
                                                  QStringLiteral(" targetTranslation=es"));
        const qsizetype requested = lines.indexOf(requestLine);
        // Being greater than an index that is at least 0 also proves that the request line was
        // found.
        QVERIFY2(finalized >= 0 && requested > finalized, qPrintable(lines.join('\n')));
        // The request names the record's message; its answer is logged with the path's label.
        QVERIFY(rig.translation.activeJob().has_value());
        QCOMPARE(rig.translation.activeJob()->text, text);
        // The test plays the service's part and answers the open job by its id. The callback line
        // is waited for, since the answer need not have been logged when this call returns.
        rig.translation.completeTranslationJob(rig.translation.activeJob()->id,
                                               QStringLiteral("abre"));
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(callbackLine), 20000);
    }

    void channelGoneGivesNoRecordOnlyWhereRequired_data() {
        QTest::addColumn<bool>("multi");
        QTest::addColumn<bool>("withChannelManager");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("multi-channel, deleted channel") << true << true << false;
        // Without a channel store the multi-channel profile cannot find the channel, and treats it
        // like a deleted one.
        QTest::newRow("multi-channel, no channel store") << true << false << false;
        // The single path names its active channel; its text is kept under that id.
        QTest::newRow("single channel, deleted channel") << false << true << true;
    }
    void channelGoneGivesNoRecordOnlyWhereRequired() {
        QFETCH(bool, multi);
        QFETCH(bool, withChannelManager);
        QFETCH(bool, recorded);
        Rig rig;
        const Channel channel = rig.addChannel(std::nullopt, QStringLiteral("es"));
        // Deleted before the segment is finished, as when a user removes a channel while its last
        // words are still being recognised.
        rig.channels.deleteChannel(channel.id);
        rig.addDoorRule();
        FinishedSegmentRoad::Collaborators collaborators = rig.collaborators();
        if (!withChannelManager)
            collaborators.channels = nullptr;
        int handOvers = 0;
        ConsoleCapture console;
        const FinishedSegmentRoad road(collaborators,
                                       multi ? Profile::multiChannel() : Profile::singleChannel());
        const std::optional<MessageData> record =
            road.finish(QStringLiteral("please open the door"), channel.id,
                        [&](const MessageData&) { ++handOvers; });
        QCOMPARE(record.has_value(), recorded);
        // The hand-over goes with the record: one call when there is a record, none when the text
        // is dropped.
        QCOMPARE(handOvers, recorded ? 1 : 0);
        if (recorded) {
            QCOMPARE(record->channelId, std::optional(channel.id));
            // Without its channel's settings the global (absent) target applies.
            QVERIFY(console.contains(QStringLiteral(" targetTranslation=nil")));
        } else {
            // No rule ran and nothing was logged or requested for the dropped text.
            QVERIFY(rig.automation.lastAutomationCheckedFinalText().isEmpty());
            QVERIFY(console.lines().isEmpty());
        }
        // Holds for all rows, for two reasons: a dropped text never gets as far as a request, and
        // the kept one has no target, because "es" was deleted together with the channel.
        QCOMPARE(rig.translation.waitingCallerCount(), 0);
    }

    // Source and target are looked up separately, first on the channel and then in the language
    // manager. If neither names a target there is no request, while a missing source falls back to
    // zh-CN.
    void translationRequestLocales_data() {
        QTest::addColumn<bool>("withChannel");
        QTest::addColumn<std::optional<QString>>("channelSource");
        QTest::addColumn<std::optional<QString>>("channelTarget");
        QTest::addColumn<bool>("withLanguageManager");
        QTest::addColumn<QString>("globalSource");
        QTest::addColumn<std::optional<QString>>("globalTarget");
        QTest::addColumn<QString>("source");  // empty: no request
        QTest::addColumn<QString>("target");
        const std::optional<QString> none;
        // A value streamed into a row must have exactly the column's type, so a bare string
        // literal would not do for an optional column.
        const auto is = [](const char* locale) {
            return std::optional<QString>(QString::fromLatin1(locale));
        };
        // All four locales differ, so a value taken from the wrong place or a swapped pair would
        // show.
        QTest::newRow("channel's own locales")
            << true << is("de-DE") << is("fr-FR") << true << QStringLiteral("en-US") << is("es-ES")
            << QStringLiteral("de-DE") << QStringLiteral("fr-FR");
        QTest::newRow("global locales behind a channel without its own")
            << true << none << none << true << QStringLiteral("en-US") << is("es-ES")
            << QStringLiteral("en-US") << QStringLiteral("es-ES");
        // The two halves come from different places in one request: ja-JP from the global setting,
        // fr-FR from the channel.
        QTest::newRow("channel target, global source")
            << true << none << is("fr-FR") << true << QStringLiteral("ja-JP") << none
            << QStringLiteral("ja-JP") << QStringLiteral("fr-FR");
        QTest::newRow("no channel: global locales")
            << false << none << none << true << QStringLiteral("en-US") << is("es-ES")
            << QStringLiteral("en-US") << QStringLiteral("es-ES");
        QTest::newRow("no language manager: default source")
            << true << none << is("fr-FR") << false << QString() << none << QStringLiteral("zh-CN")
            << QStringLiteral("fr-FR");
        // A known source is not enough: de-DE is set on the channel, but nothing names a language
        // to translate into.
        QTest::newRow("no target anywhere: no request")
            << true << is("de-DE") << none << true << QStringLiteral("en-US") << none << QString()
            << QString();
        QTest::newRow("no language manager, no channel target: no request")
            << true << none << none << false << QString() << none << QString() << QString();
    }
    void translationRequestLocales() {
        QFETCH(bool, withChannel);
        QFETCH(std::optional<QString>, channelSource);
        QFETCH(std::optional<QString>, channelTarget);
        QFETCH(bool, withLanguageManager);
        QFETCH(QString, globalSource);
        QFETCH(std::optional<QString>, globalTarget);
        QFETCH(QString, source);
        QFETCH(QString, target);
        Rig rig;
        std::optional<QUuid> channelId;
        // Without a channel the id stays absent, and the global locales are then the ones to use.
        if (withChannel)
            channelId = rig.addChannel(channelSource, channelTarget).id;
        FinishedSegmentRoad::Collaborators collaborators = rig.collaborators();
        if (withLanguageManager) {
            rig.languages.setGlobalRecognitionLocale(globalSource);
            rig.languages.setGlobalTranslationLocale(globalTarget);
        } else {
            // The row's global locales are not set in this branch, since the road has no manager
            // to read them from.
            collaborators.languages = nullptr;
        }
        ConsoleCapture console;
        const FinishedSegmentRoad road(collaborators, Profile::singleChannel());
        // An empty hand-over is allowed, and the record is returned whether or not a translation
        // is requested.
        QVERIFY(road.finish(QStringLiteral("hello"), channelId, {}).has_value());

        if (source.isEmpty()) {
            QCOMPARE(rig.translation.waitingCallerCount(), 0);
            QVERIFY(!rig.translation.activeJob().has_value());
            QVERIFY(!console.contains(QStringLiteral("🧭")));
            QVERIFY(console.contains(QStringLiteral(" targetTranslation=nil")));
            // Leaves here because the checks below read the active job, which a row without a
            // request does not have.
            return;
        }
        QCOMPARE(rig.translation.waitingCallerCount(), 1);
        QVERIFY(rig.translation.activeJob().has_value());
        QCOMPARE(rig.translation.activeJob()->sourceLocale, source);
        QCOMPARE(rig.translation.activeJob()->targetLocale, target);
        QVERIFY(console.contains(QStringLiteral("🧭 Translation request source=") + source +
                                 QStringLiteral(" target=") + target));
    }

    // The rule and the keyword both match the text, yet neither shows in the record: the road
    // works with the managers it is given and nothing else. The single-channel profile is needed
    // here, as the multi-channel one drops the text when it has no channel store.
    void missingManagersOnlyRemoveTheirSteps() {
        Rig rig;
        const Channel channel = rig.addChannel();
        rig.addDoorRule();
        rig.addKeyword(QStringLiteral("door"));
        const FinishedSegmentRoad road({}, Profile::singleChannel());
        QList<MessageData> handed;
        const std::optional<MessageData> record =
            road.finish(QStringLiteral("please open the door"), channel.id,
                        [&](const MessageData& record) { handed << record; });
        QVERIFY(record.has_value());
        QCOMPARE(handed.size(), 1);
        QVERIFY(!record->triggeredAutomation);
        QVERIFY(record->detectedKeywords.isEmpty());
        QCOMPARE(record->channelId, std::optional(channel.id));
        // The rig's automation manager was never asked, so the missing trigger is a skipped step
        // and not a rule that failed to match.
        QVERIFY(rig.automation.lastAutomationCheckedFinalText().isEmpty());
    }

    // --- The channel noise gate of the multi-channel recognisers ---

    void channelNoiseGate_data() {
        // A stored gate is held between 0.001 and 0.2, and an unset one becomes 0.012. Unset and
        // zero are different cases: zero is a stored value and is raised to the minimum.
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<float>("gate");
        QTest::newRow("unset") << std::optional<double>() << 0.012f;
        QTest::newRow("zero is raised") << std::optional<double>(0.0) << 0.001f;
        QTest::newRow("negative is raised") << std::optional<double>(-1.0) << 0.001f;
        QTest::newRow("at the minimum") << std::optional<double>(0.001) << 0.001f;
        QTest::newRow("kept") << std::optional<double>(0.03) << 0.03f;
        QTest::newRow("at the maximum") << std::optional<double>(0.2) << 0.2f;
        QTest::newRow("0.5 is capped") << std::optional<double>(0.5) << 0.2f;
        // NaN needs its own row because it compares false with both bounds, so a plain clamp would
        // let it through, and no level would ever count as above such a gate.
        QTest::newRow("not a number")
            << std::optional<double>(std::numeric_limits<double>::quiet_NaN()) << 0.001f;
        QTest::newRow("infinity") << std::optional<double>(std::numeric_limits<double>::infinity())
                                  << 0.2f;
    }
    void channelNoiseGate() {
        QFETCH(std::optional<double>, stored);
        QFETCH(float, gate);
        // The stored value is a double and the gate a float. QCOMPARE compares floats with a small
        // tolerance, so rounding in the conversion does not fail a row.
        QCOMPARE(NoiseGate::forChannel(stored), gate);
    }
};

QTEST_GUILESS_MAIN(TestFinishedSegmentRoad)
#include "tst_finished_segment_road.moc"

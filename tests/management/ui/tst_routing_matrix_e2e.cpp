// The routing matrix on the PulseAudio fixture's private server: its 4-channel input
// "Murmelot Test Input" is a column that opens into four inputs, a click on an input cell
// stores that source and input, and a source loaded while the matrix is shown appears as
// a column and goes again when it is unloaded.
#include <QTableView>
#include <QTest>
#include <memory>

#include "../../recognition/pulse_test_capture.h"
#include "fake_alert_presenter.h"
#include "management/routing_matrix_model.h"
#include "management/ui/routing_matrix_view.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/audio_hardware.h"
#include "platform/settings_store.h"
#include "recognition/audio_device_manager.h"
#include "settings_test_folder.h"

namespace {
const QString kTestInput = QStringLiteral("murmelot_test_input");
const QString kExtra = QStringLiteral("murmelot_matrix_extra");
constexpr int kDeadlineMs = 30000;

QStringList columnIds(const RoutingMatrixModel& model) {
    QStringList ids;
    for (const RoutingInputMatrixColumn& column : model.inputColumns())
        ids << column.id();
    return ids;
}
}  // namespace

class TestRoutingMatrixE2E : public QObject {
    Q_OBJECT

private slots:
    void routesToAnInputOfTheFixtureAndFollowsHotplug() {
        QVERIFY2(!qgetenv("PULSE_SERVER").isEmpty(),
                 "PULSE_SERVER is not set: run this test through CTest, which starts the "
                 "PulseAudio fixture");
        SettingsTestFolder folder;
        SettingsStore settings(folder.freshPath());
        ChannelManager channels(settings);
        LanguageManager languages(settings, nullptr);
        FakeAlertPresenter alerts;
        Channel desk;
        desk.id = QUuid::createUuid();
        desk.name = QStringLiteral("Desk");
        channels.addChannel(desk);

        // The channels page's own device list, following device changes as the page does.
        AudioDeviceManager devices(AudioHardware::standard());
        devices.startListening();
        RoutingMatrixView view(channels, languages, devices, settings, alerts, {});
        view.resize(1000, 700);
        view.show();  // asks the empty list to enumerate
        RoutingMatrixModel& model = view.model();
        QTRY_VERIFY_WITH_TIMEOUT(columnIds(model).contains("c-" + kTestInput), kDeadlineMs);
        const int column = int(columnIds(model).indexOf("c-" + kTestInput));
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(),
                 QStringLiteral("Murmelot Test Input"));

        model.clickHeader(Qt::Horizontal, column);
        const QStringList opened = columnIds(model).mid(column, 5);
        QCOMPARE(opened,
                 (QStringList{"s-" + kTestInput, "h-" + kTestInput + "-1", "h-" + kTestInput + "-2",
                              "h-" + kTestInput + "-3", "h-" + kTestInput + "-4"}));

        QTableView* table = view.table();
        const QModelIndex input3 = model.index(0, column + 3);
        table->scrollTo(input3);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(input3).center());
        QCOMPARE(channels.channels().first().audioDeviceUID, std::optional(kTestInput));
        QCOMPARE(channels.channels().first().audioInputChannel, std::optional(3));

        const std::optional<QString> module =
            pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                   QStringLiteral("source_name=") + kExtra, QStringLiteral("channels=2")});
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        QTRY_VERIFY_WITH_TIMEOUT(columnIds(model).contains("c-" + kExtra), kDeadlineMs);
        // The opened device stays open across the change.
        QVERIFY(columnIds(model).contains("h-" + kTestInput + "-4"));
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
        QTRY_VERIFY_WITH_TIMEOUT(!columnIds(model).contains("c-" + kExtra), kDeadlineMs);
    }
};

QTEST_MAIN(TestRoutingMatrixE2E)
#include "tst_routing_matrix_e2e.moc"

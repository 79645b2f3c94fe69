#include <QFile>
#include <QTest>

#include "gesture/backends/qt_camera_backend.h"

namespace {

// Whether a media framework plug-in of Qt Multimedia is mapped into this process.
bool mediaFrameworkLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("/plugins/multimedia/");
}

}  // namespace

// The desktop camera backend on this machine's Qt Multimedia, without a camera.
class TestQtCameraBackend : public QObject {
    Q_OBJECT

private slots:
    // Which backend lists the cameras does not matter here. The FFmpeg one reads them from
    // the kernel; the GStreamer one starts a device monitor whose sound-server client lives
    // until the process ends, which the leak checker would count against this test.
    void initTestCase() { qputenv("QT_MEDIA_BACKEND", "ffmpeg"); }

    // A program whose gesture input stays off builds the backend and stops it when its main
    // window closes; neither may bring up the media framework, whose plug-in registry is a
    // large share of a fresh start. Listing the cameras does.
    void mediaFrameworkComesUpWithTheFirstListing() {
        QVERIFY(!mediaFrameworkLoaded());
        QtCameraBackend camera;
        camera.setFrameHandler([](std::shared_ptr<const CameraFrame>) {});
        camera.stop();
        QVERIFY(!mediaFrameworkLoaded());
        camera.devices();
        QVERIFY(mediaFrameworkLoaded());
    }
};

QTEST_GUILESS_MAIN(TestQtCameraBackend)
#include "tst_qt_camera_backend.moc"

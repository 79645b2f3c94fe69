/*
 * Checks the text and geometry helpers that GesturePageText offers the gestures page, by comparing
 * results with fixed expectations. Where a test has a partner ending in _data, QTest calls that
 * partner first and then runs the test once for each row it added, with QFETCH reading the columns
 * by name. The helpers are called as static functions on plain values, so the tests share no state
 * and can run in any order.
 */
#include <QTest>

#include "gesture/gesture_page_text.h"

class TestGesturePageText : public QObject {
    Q_OBJECT

private slots:
    void statusLines_data();
    void statusLines();
    void lastGestureLabel();
    void recordButton_data();
    void recordButton();
    void cooldownText();
    void aspectFill_data();
    void aspectFill();
};

// One status goes in and two texts are expected, because the display language changes the result.
// The Chinese column is not always a copy of the input: the running line has its brackets
// rewritten in both languages.
void TestGesturePageText::statusLines_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("running") << "运行中（HD Cam）"
                             << "Running (HD Cam)"
                             << "运行中 (HD Cam)";
    // Only the outer pair of full-width brackets is replaced, by a space and ASCII brackets. The
    // camera name between them keeps its own, so Cam（2） comes through whole.
    QTest::newRow("running, name with brackets") << "运行中（Cam（2））"
                                                 << "Running (Cam（2）)"
                                                 << "运行中 (Cam（2）)";
    // Without the closing bracket the line does not count as a running status and comes back
    // unchanged, even in English.
    QTest::newRow("no closing bracket") << "运行中（HD Cam"
                                        << "运行中（HD Cam"
                                        << "运行中（HD Cam";
    QTest::newRow("stopped") << "已停止"
                             << "Stopped"
                             << "已停止";
    QTest::newRow("disabled") << "未启用"
                              << "Disabled"
                              << "未启用";
    QTest::newRow("waiting") << "等待摄像头权限"
                             << "Waiting for camera permission"
                             << "等待摄像头权限";
    QTest::newRow("denied") << "摄像头权限被拒绝"
                            << "Camera permission denied"
                            << "摄像头权限被拒绝";
    QTest::newRow("permission error") << "摄像头权限异常"
                                      << "Camera permission error"
                                      << "摄像头权限异常";
    QTest::newRow("cannot open") << "无法打开摄像头"
                                 << "Unable to open camera"
                                 << "无法打开摄像头";
    QTest::newRow("cannot read") << "无法读取视频帧"
                                 << "Unable to read video frames"
                                 << "无法读取视频帧";
    QTest::newRow("no model") << "未找到手势模型"
                              << "Hand-pose model not found"
                              << "未找到手势模型";
    // A status outside the known set is passed through rather than blanked or replaced.
    QTest::newRow("unknown") << "别的"
                             << "别的"
                             << "别的";
}

void TestGesturePageText::statusLines() {
    QFETCH(QString, status);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QCOMPARE(GesturePageText::displayStatus(status, true), english);
    QCOMPARE(GesturePageText::displayStatus(status, false), chinese);
}

// Only the placeholder 无 is translated, and only for English. Gesture names stay as they are in
// either language, so 张开手掌 is not translated.
void TestGesturePageText::lastGestureLabel() {
    QCOMPARE(GesturePageText::displayLastGesture("无", true), QStringLiteral("None"));
    QCOMPARE(GesturePageText::displayLastGesture("无", false), QStringLiteral("无"));
    QCOMPARE(GesturePageText::displayLastGesture("张开手掌", true), QStringLiteral("张开手掌"));
    QCOMPARE(GesturePageText::displayLastGesture("Pause", false), QStringLiteral("Pause"));
}

void TestGesturePageText::recordButton_data() {
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("both filled") << false << "Pause"
                                 << "Please pause" << true;
    // Whitespace alone counts as empty, for spaces in the name as for a line break in the phrase
    // below.
    QTest::newRow("blank name") << false << "   "
                                << "Please pause" << false;
    QTest::newRow("blank phrase") << false << "Pause"
                                  << "\n"
                                  << false;
    // The fields matter only before recording: once it runs, the button stays enabled though both
    // are empty.
    QTest::newRow("recording, fields empty") << true << ""
                                             << "" << true;
}

void TestGesturePageText::recordButton() {
    QFETCH(bool, recording);
    QFETCH(QString, name);
    QFETCH(QString, phrase);
    QFETCH(bool, enabled);
    QCOMPARE(GesturePageText::recordButtonEnabled(recording, name, phrase), enabled);
}

// One decimal is kept even for whole numbers, so 2.0 does not shrink to 2.
void TestGesturePageText::cooldownText() {
    QCOMPARE(GesturePageText::cooldownText(0.5), QStringLiteral("0.5"));
    QCOMPARE(GesturePageText::cooldownText(2.0), QStringLiteral("2.0"));
    QCOMPARE(GesturePageText::cooldownText(10.0), QStringLiteral("10.0"));
}

void TestGesturePageText::aspectFill_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QRect>("expected");
    // The expected rectangle is the centred part of the source that has the target's shape. Here
    // the larger scale is 400/640 = 0.625, so 180/0.625 = 288 source rows are used, starting at
    // (480 - 288)/2 = 96.
    QTest::newRow("wide, low view") << QSize(640, 480) << QSize(400, 180) << QRect(0, 96, 640, 288);
    // Now the height decides: 480 * 100/200 = 240 columns, starting at (640 - 240)/2 = 200.
    QTest::newRow("tall view") << QSize(640, 480) << QSize(100, 200) << QRect(200, 0, 240, 480);
    QTest::newRow("same shape") << QSize(640, 480) << QSize(320, 240) << QRect(0, 0, 640, 480);
    // A target without width has no shape to fit, and the result is a null rectangle.
    QTest::newRow("empty view") << QSize(640, 480) << QSize(0, 180) << QRect();
}

void TestGesturePageText::aspectFill() {
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(QRect, expected);
    QCOMPARE(GesturePageText::aspectFillSource(source, target), expected);
}

QTEST_GUILESS_MAIN(TestGesturePageText)
#include "tst_gesture_page_text.moc"

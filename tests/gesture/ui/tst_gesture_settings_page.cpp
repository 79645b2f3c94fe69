/*
 * Drives the gesture settings page and its camera preview through their widgets, and checks both
 * what they show and what reaches the gesture manager. PageRig builds a page on its own; a test
 * finds controls by object name, acts on them as a user would, then reads labels, rows or the
 * manager. Tests that need hand poses call runCapture() first and then send frames, with settle()
 * before checks that depend on delayed work. The preview tests use a bare GestureRig and compare
 * single pixels of a grabbed picture. One test builds the whole settings window, because it is
 * about leaving a section and coming back.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "../gesture_test_rig.h"
#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/app_menus.h"
#include "app/ui/settings_page_registry.h"
#include "app/ui/settings_window.h"
#include "app_test_rig.h"
#include "fake_speech_service.h"
#include "gesture/ui/gesture_camera_preview.h"
#include "gesture/ui/gesture_settings_page.h"
#include "model/language_manager.h"
#include "widgets/toggle_switch.h"

// The gestures page offscreen, on a manager with a fake camera and a scripted detector.
class TestGestureSettingsPage : public QObject {
    Q_OBJECT

    struct PageRig {
        // The order of these members matters. The page is built on the manager and the languages,
        // and members are destroyed in reverse, so the page goes first and the store inside
        // gestures goes last.
        GestureRig gestures;
        std::unique_ptr<LanguageManager> languages;
        std::unique_ptr<GestureSettingsPage> page;

        // Settings are written before anything reads them: language and stored gestures go into
        // the store, build() then makes the manager, and the language manager and page follow.
        // Moving a write below build() would leave the manager without the stored gestures at its
        // construction.
        explicit PageRig(const QString& language = QStringLiteral("en"),
                         const QList<CustomGesture>& stored = {}) {
            gestures.camera.cameras = {{QStringLiteral("hd"), QStringLiteral("HD Cam")}};
            gestures.store->setValue(QStringLiteral("Murmelot.interfaceLanguage"), language);
            // With no stored gestures the key is left unwritten, so the page starts as it would on
            // fresh settings.
            if (!stored.isEmpty())
                CustomGesture::save(*gestures.store, GestureMessageManager::kCustomGestures.key(),
                                    stored);
            gestures.build();
            languages = std::make_unique<LanguageManager>(*gestures.store,
                                                          std::make_shared<FakeSpeechService>());
            // The icon callback hands back an empty icon, so the page needs no artwork here.
            page = std::make_unique<GestureSettingsPage>(
                *gestures.manager, *languages,
                [](const QString&, const QColor&) { return QIcon(); });
            page->resize(700, 900);
            // Showing is part of the set-up, because the page lists the cameras when it is shown;
            // settle() gives that listing time to arrive before the first check.
            page->show();
            gestures.settle();
        }
        // A missing widget ends the whole run through qFatal, so callers use the result without a
        // null check. Where a widget may rightly be absent, the tests call findChild directly.
        template <typename T>
        T* find(const char* name) {
            T* widget = page->findChild<T*>(QString::fromLatin1(name));
            if (!widget)
                qFatal("no %s", name);
            return widget;
        }
        QColor colorOf(QLabel* label) { return label->palette().color(QPalette::WindowText); }
    };

private slots:
    void statusFollowsTheManager();
    void lastRecognitionAndLanguage();
    void recordButtonFollowsFieldsAndRecording();
    void cameraChoice();
    void stepperAndSlider();
    void phraseFieldsWriteTheManager();
    void deletingTheOnlyGestureShowsTheEmptyList();
    void aChangeOfTheListLeavesTheOtherRowsAsTheyAre();
    void fieldsStartEmptyWhenTheSectionIsBuiltAgain();
    void previewFillsWithoutDistortion();
    void previewShowsTheHandItLooksAt_data();
    void previewShowsTheHandItLooksAt();
    void everyControlIsNamed();
};

// Follows the status label from disabled to running to stopped. The start is awaited with a
// retrying check, while a change of language must show at once, which is why those comparisons do
// not wait.
void TestGestureSettingsPage::statusFollowsTheManager() {
    PageRig rig;
    auto* status = rig.find<QLabel>("gestureStatus");
    QCOMPARE(status->text(), QStringLiteral("Disabled"));
    rig.find<ToggleSwitch>("gestureEnabled")->click();
    QVERIFY(rig.gestures.manager->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Running (HD Cam)"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.gestures.manager->isRunning(), 10000);
    const QColor green = rig.colorOf(status);
    // Only the dominance of green is checked, so the exact shade may change with the theme.
    QVERIFY(green.green() > green.red() && green.green() > green.blue());

    rig.languages->setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
    // The camera's name is data and stays as it is; only the words around it change with the
    // language.
    QCOMPARE(status->text(), QStringLiteral("运行中 (HD Cam)"));

    rig.gestures.manager->stop();
    rig.gestures.settle();
    QCOMPARE(status->text(), QStringLiteral("已停止"));
    rig.languages->setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
    QCOMPARE(status->text(), QStringLiteral("Stopped"));
    // A stopped status is drawn in the page's placeholder colour, so it must lose the green of the
    // running state.
    QCOMPARE(rig.colorOf(status), rig.page->palette().color(QPalette::PlaceholderText));
}

void TestGestureSettingsPage::lastRecognitionAndLanguage() {
    PageRig rig;
    auto* last = rig.find<QLabel>("gestureLastRecognition");
    QCOMPARE(last->text(), QStringLiteral("None"));
    QVERIFY(rig.gestures.runCapture());
    // Five frames are just enough: the stable frame threshold starts at 5, as stepperAndSlider()
    // checks.
    rig.gestures.frames(TestHands::hand(TestHands::openPalm()), 5);
    // The name of the recognised gesture is Chinese although this page runs in English.
    QCOMPARE(last->text(), QStringLiteral("张开手掌"));
}

// One button both starts and cancels a recording. When idle it needs a name and a phrase that are
// not blank; during a recording it stays enabled whatever the fields hold.
void TestGestureSettingsPage::recordButtonFollowsFieldsAndRecording() {
    PageRig rig;
    auto* name = rig.find<QLineEdit>("gestureCustomName");
    auto* phrase = rig.find<QLineEdit>("gestureCustomPhrase");
    auto* record = rig.find<QPushButton>("gestureRecord");
    auto* progress = rig.find<QLabel>("gestureRecordingProgress");
    QVERIFY(!record->isEnabled());
    // Three spaces do not count as a name, so the button stays off even once the phrase is filled.
    QTest::keyClicks(name, "   ");
    QTest::keyClicks(phrase, "Please pause");
    QVERIFY(!record->isEnabled());
    // The keys are added to the spaces already there, so the field now holds a word with blanks on
    // both sides, which is enough to enable the button.
    QTest::keyClicks(name, "Pause ");
    QVERIFY(record->isEnabled());
    QCOMPARE(record->text(), QStringLiteral("Start Recording"));

    QVERIFY(rig.gestures.runCapture());
    record->click();
    QVERIFY(rig.gestures.manager->isRecordingCustomGesture());
    QCOMPARE(record->text(), QStringLiteral("Cancel Recording"));
    // The manager's progress wording, also in English.
    QCOMPARE(progress->text(), QStringLiteral("录制中（0/40）"));
    rig.gestures.frames(TestHands::hand(TestHands::openPalm()), 3);
    QCOMPARE(progress->text(), QStringLiteral("录制中（3/40）"));

    // Emptied fields leave the button on while recording; it cancels.
    name->clear();
    phrase->clear();
    QVERIFY(record->isEnabled());
    record->click();
    QVERIFY(!rig.gestures.manager->isRecordingCustomGesture());
    // The cancelled recording is over, so the rule for empty fields applies again and the button
    // goes off.
    QVERIFY(!record->isEnabled());
    QCOMPARE(progress->text(), QString());

    // A finished recording lands at the end of the list; the fields keep their text.
    QTest::keyClicks(name, "Wave");
    QTest::keyClicks(phrase, "Hello");
    record->click();
    rig.gestures.settle();
    // Each frame with a hand counted as one sample above, 3 frames giving 3/40, so 40 frames
    // complete the recording.
    rig.gestures.frames(TestHands::hand(TestHands::openPalm()), 40);
    QCOMPARE(progress->text(), QStringLiteral("录制完成"));
    QCOMPARE(record->text(), QStringLiteral("Start Recording"));
    QCOMPARE(name->text(), QStringLiteral("Wave"));
    // Exactly one row: the recording cancelled earlier must not have left a gesture behind.
    QCOMPARE(rig.page->findChildren<QToolButton*>("gestureDelete").size(), 1);
}

void TestGestureSettingsPage::cameraChoice() {
    PageRig rig;
    auto* choice = rig.find<QComboBox>("gestureCamera");
    QCOMPARE(choice->currentText(), QStringLiteral("HD Cam"));
    QCOMPARE(choice->count(), 1);

    // Unplugged: the page lists the cameras again each time it is shown.
    rig.gestures.camera.cameras.clear();
    rig.page->hide();
    rig.page->show();
    rig.gestures.settle();
    // With no camera the list still holds one entry, a notice whose data is empty, so it cannot be
    // mistaken for a device id.
    QCOMPARE(choice->count(), 1);
    QCOMPARE(choice->currentText(), QStringLiteral("No camera detected"));
    QCOMPARE(choice->currentData().toString(), QString());

    // Choosing writes the selection only.
    rig.gestures.camera.cameras = {{"a", "Cam A"}, {"b", "Cam B"}};
    rig.page->hide();
    rig.page->show();
    rig.gestures.settle();
    QCOMPARE(choice->count(), 2);
    choice->setCurrentIndex(1);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the test emits it by hand.
    emit choice->activated(1);
    QCOMPARE(rig.gestures.manager->selectedVideoDeviceUniqueID(), QStringLiteral("b"));
    // The choice is stored for the next start; the camera itself must not have been opened by it.
    QCOMPARE(rig.gestures.camera.startCount, 0);
}

// Checks the limits as seen by the manager. The stepper holds 2 to 20 frames, so 30 becomes 20 and
// 0 becomes 2; the slider covers 0.5 to 10.0 seconds.
void TestGestureSettingsPage::stepperAndSlider() {
    PageRig rig;
    auto* stepper = rig.find<QSpinBox>("gestureStableFrames");
    auto* slider = rig.find<QSlider>("gestureCooldown");
    auto* value = rig.find<QLabel>("gestureCooldownValue");
    QCOMPARE(stepper->value(), 5);
    QCOMPARE(value->text(), QStringLiteral("2.0"));
    stepper->setValue(30);
    QCOMPARE(stepper->value(), 20);
    QCOMPARE(rig.gestures.manager->stableFrameThreshold(), 20);
    stepper->setValue(0);
    QCOMPARE(rig.gestures.manager->stableFrameThreshold(), 2);

    // The ends are taken from the slider itself, so the test does not depend on the units it
    // counts in.
    slider->setValue(slider->minimum());
    QCOMPARE(value->text(), QStringLiteral("0.5"));
    QCOMPARE(rig.gestures.manager->cooldownSeconds(), 0.5);
    slider->setValue(slider->maximum());
    QCOMPARE(value->text(), QStringLiteral("10.0"));
    QCOMPARE(rig.gestures.manager->cooldownSeconds(), 10.0);
    // One step down from 10.0 gives 9.5, so a single step is worth half a second.
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(rig.gestures.manager->cooldownSeconds(), 9.5);
}

// An emptied field stores an empty phrase, not the default; the default then appears only as the
// placeholder. Each edit reaches the manager without a separate save.
void TestGestureSettingsPage::phraseFieldsWriteTheManager() {
    PageRig rig;
    auto* palm = rig.find<QLineEdit>("gesturePhraseOpenPalm");
    QCOMPARE(palm->text(), QStringLiteral("Hold on"));
    palm->selectAll();
    QTest::keyClick(palm, Qt::Key_Backspace);
    QCOMPARE(rig.gestures.manager->storedPhrase(GestureKind::openPalm), QString());
    QCOMPARE(palm->placeholderText(), QStringLiteral("Hold on"));
    QTest::keyClicks(palm, "Wait");
    QCOMPARE(rig.gestures.manager->storedPhrase(GestureKind::openPalm), QStringLiteral("Wait"));
    rig.languages->setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
    // This field was not touched, so its placeholder shows that the defaults follow the interface
    // language at once.
    QCOMPARE(rig.find<QLineEdit>("gesturePhraseOK")->placeholderText(), QStringLiteral("收到"));
}

void TestGestureSettingsPage::deletingTheOnlyGestureShowsTheEmptyList() {
    PageRig rig(QStringLiteral("en"), {{QUuid::createUuid(), "Wave", "Hello", {{0.0f}}}});
    // The notice is absent, not just hidden, while a gesture exists, hence findChild and not
    // find(), which would end the run.
    QVERIFY(!rig.page->findChild<QLabel*>("gestureCustomEmpty"));
    auto* remove = rig.find<QToolButton>("gestureDelete");
    QCOMPARE(remove->accessibleName(), QStringLiteral("Delete Wave"));
    remove->click();
    // The notice may appear some time after the click, so the check retries.
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->findChild<QLabel*>("gestureCustomEmpty"), 20000);
    QCOMPARE(rig.find<QLabel>("gestureCustomEmpty")->text(),
             QStringLiteral("No custom gestures yet"));
    QVERIFY(rig.gestures.manager->customGestures().isEmpty());
}

// The custom gestures' rows in their order, by their delete buttons.
static QList<QToolButton*> customRows(GestureSettingsPage& page) {
    QList<QToolButton*> buttons;
    auto* list = page.findChild<QWidget*>(QStringLiteral("gestureCustomList"));
    // Without a list widget the loop does not run and the result is empty.
    for (int i = 0; list && i < list->layout()->count(); ++i) {
        // A layout item can be a spacer or a nested layout, for which widget() is null.
        if (QWidget* row = list->layout()->itemAt(i)->widget())
            buttons += row->findChildren<QToolButton*>(QStringLiteral("gestureDelete"));
    }
    return buttons;
}

// A gesture deleted or recorded leaves the rows of the others as they are (so a change of a
// long list costs one row, not the list); a change of language names every row anew.
void TestGestureSettingsPage::aChangeOfTheListLeavesTheOtherRowsAsTheyAre() {
    QList<CustomGesture> stored;
    for (const char* name : {"Wave", "Fist", "Point"})
        stored.append({QUuid::createUuid(), QString::fromLatin1(name), "Hello", {{0.0f}}});
    PageRig rig(QStringLiteral("en"), stored);
    const auto names = [&rig] {
        QStringList names;
        for (QToolButton* button : customRows(*rig.page))
            names << button->accessibleName();
        return names;
    };
    QCOMPARE(names(), (QStringList{"Delete Wave", "Delete Fist", "Delete Point"}));
    const QList<QToolButton*> before = customRows(*rig.page);
    // A QPointer turns null when its button is destroyed. A rebuilt row therefore fails the
    // comparison below even if the new button happened to get the old address.
    const QPointer<QToolButton> wave(before.at(0));
    const QPointer<QToolButton> point(before.at(2));

    before.at(1)->click();
    rig.gestures.settle();
    QCOMPARE(names(), (QStringList{"Delete Wave", "Delete Point"}));
    QCOMPARE(customRows(*rig.page), (QList<QToolButton*>{wave, point}));

    QVERIFY(rig.gestures.runCapture());
    // The recording is started on the manager directly, so the page has to learn of the new
    // gesture from the manager and not from its own button.
    rig.gestures.manager->startRecordingCustomGesture(QStringLiteral("Pinch"),
                                                      QStringLiteral("Go"));
    rig.gestures.settle();
    rig.gestures.frames(TestHands::hand(TestHands::openPalm()), 40);
    QCOMPARE(names(), (QStringList{"Delete Wave", "Delete Point", "Delete Pinch"}));
    // Only the first two rows are compared by identity; the third belongs to the new gesture.
    QCOMPARE(customRows(*rig.page).mid(0, 2), (QList<QToolButton*>{wave, point}));

    rig.languages->setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
    QCOMPARE(names(), (QStringList{"删除 Wave", "删除 Point", "删除 Pinch"}));
}

// Text typed into the custom gesture fields belongs to one visit: choosing another section and
// returning must give an empty name.
void TestGestureSettingsPage::fieldsStartEmptyWhenTheSectionIsBuiltAgain() {
    // The store is reset before the rig is made, so nothing kept by an earlier test reaches the
    // window.
    AppTestRig::resetStore();
    AppTestRig app;
    AppServices& services = app.build();
    AppMenus menus(services.languageManager(), services.notificationCenter(), services.settings());
    SettingsWindow window(services, menus, SettingsPageRegistry::standard());
    window.show();
    auto select = [&window](SettingsSection section) {
        auto* list = window.findChild<QListWidget*>(QStringLiteral("settingsSectionList"));
        QVERIFY(list);
        // The row is the section's position in allSettingsSections(), so the list must show the
        // sections in that same order.
        list->setCurrentRow(int(allSettingsSections().indexOf(section)));
    };
    select(SettingsSection::gestures);
    QLineEdit* name = nullptr;
    // The assignment inside the condition is repeated at each retry and leaves the found field in
    // name for the lines after it.
    QTRY_VERIFY_WITH_TIMEOUT(
        (name = window.findChild<QLineEdit*>(QStringLiteral("gestureCustomName"))), 20000);
    QTest::keyClicks(name, "Wave");
    select(SettingsSection::general);
    select(SettingsSection::gestures);
    // The field is looked up again, because the earlier pointer belongs to the visit that has
    // ended.
    QTRY_VERIFY_WITH_TIMEOUT(
        (name = window.findChild<QLineEdit*>(QStringLiteral("gestureCustomName"))), 20000);
    QCOMPARE(name->text(), QString());
}

// A 640 × 480 frame in a 400 × 180 widget needs the larger of the scales 0.625 and 0.375 to cover
// it. That gives 400 × 300, of which 60 rows are cut at the top and at the bottom, or 96 rows of
// the frame on each side.
void TestGestureSettingsPage::previewFillsWithoutDistortion() {
    GestureRig rig;
    rig.build();
    QVERIFY(rig.runCapture());
    // Bands of a 640 × 480 frame: red above row 96, green rows 96 … 383, blue below.
    BgraImage frame = makeGreyImage(640, 480, 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Rows are found through the stride, which may be larger than 640 × 4. The bytes of a
            // pixel run blue, green, red.
            char* p = frame.bytes.data() + y * frame.stride + x * 4;
            p[0] = char(y >= 384 ? 255 : 0);
            p[1] = char(y >= 96 && y < 384 ? 255 : 0);
            p[2] = char(y < 96 ? 255 : 0);
        }
    // The detector's answer is queued before the frame is delivered, so it is ready when the frame
    // is examined.
    rig.detector->push(TestHands::noHand());
    QVERIFY(rig.camera.deliver(frame));
    rig.settle();
    GestureCameraPreview preview(*rig.manager);
    preview.setFixedSize(400, 180);
    const QImage shot = preview.grab().toImage();
    // Rows 96 … 383 of the frame fill the whole height: green from the top to the bottom.
    for (int y : {3, 90, 176}) {
        const QColor c = shot.pixelColor(200, y);
        QVERIFY2(c.green() > 200 && c.red() < 60 && c.blue() < 60,
                 qPrintable(QStringLiteral("row %1: %2").arg(y).arg(c.name())));
    }
    rig.manager->stop();
    rig.settle();
    const QImage stopped = preview.grab().toImage();
    // Nothing live once stopped: the plain background, no green band.
    QVERIFY(stopped.pixelColor(200, 90).red() > 100);
}

// Both languages are crossed with both detector answers, so wording and outline colour are checked
// independently.
void TestGestureSettingsPage::previewShowsTheHandItLooksAt_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("seen");
    QTest::addColumn<QString>("line");
    QTest::newRow("hand, English") << true << true << QStringLiteral("Hand in view");
    QTest::newRow("no hand, English") << true << false << QStringLiteral("No hand in view");
    QTest::newRow("hand, Chinese") << false << true << QStringLiteral("已看到手");
    QTest::newRow("no hand, Chinese") << false << false << QStringLiteral("未看到手");
}

void TestGestureSettingsPage::previewShowsTheHandItLooksAt() {
    QFETCH(bool, english);
    QFETCH(bool, seen);
    QFETCH(QString, line);
    GestureRig rig;
    rig.build();
    QVERIFY(rig.runCapture());
    GestureCameraPreview preview(*rig.manager);
    preview.setFixedSize(400, 180);
    preview.setEnglish(english);
    // Before any frame was examined there is neither a hand nor the lack of one to report, so the
    // line is empty.
    QCOMPARE(preview.handLine(), QString());

    // The square the detector looked in: the middle of the frame, a third of its height.
    HandPoseResult result = seen ? TestHands::hand(TestHands::openPalm()) : TestHands::noHand();
    // The corners are fractions of the frame. The heights 1/3 and 2/3 mirror each other, so the
    // region is the same whichever way y is counted.
    result.region = std::array<QPointF, 4>{QPointF(0.4, 2.0 / 3), QPointF(0.6, 2.0 / 3),
                                           QPointF(0.6, 1.0 / 3), QPointF(0.4, 1.0 / 3)};
    rig.detector->push(result);
    QVERIFY(rig.camera.deliver(makeGreyImage(640, 480, 128)));
    rig.settle();
    QCOMPARE(preview.handLine(), line);
    const QImage shot = preview.grab().toImage();
    // 640 × 480 covers 400 × 180: scale 0.625, rows 96 … 384 shown; the square's left edge
    // lies at x 0.4 × 640 × 0.625 = 160, from y (160 − 96) × 0.625 = 40 to 140.
    const QColor edge = shot.pixelColor(160, 90);
    const QColor inside = shot.pixelColor(200, 90);
    QVERIFY2(edge != inside, qPrintable(edge.name()));
    // The inside must keep the frame's own grey, so only an outline is drawn and no tint over the
    // hand.
    QCOMPARE(inside.name(), QColor(128, 128, 128).name());
    QVERIFY2(seen ? edge.green() > 150 && edge.red() < 120 : edge.red() > 200,
             qPrintable(edge.name()));
}

// Each control a user can reach needs an accessible name in both languages. One stored gesture is
// supplied so that a row with its delete button is among the widgets checked.
void TestGestureSettingsPage::everyControlIsNamed() {
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh")}) {
        PageRig rig(language, {{QUuid::createUuid(), "Wave", "Hello", {{0.0f}}}});
        for (QWidget* widget : rig.page->findChildren<QWidget*>()) {
            const bool control =
                qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSlider*>(widget) ||
                qobject_cast<QSpinBox*>(widget);
            // Left out are hidden controls, the inner parts Qt builds itself under names starting
            // with qt_, such as the line edit of a spin box, and scroll bars, which count as
            // QAbstractSlider too.
            if (control && widget->isVisibleTo(rig.page.get()) &&
                !widget->objectName().startsWith(QStringLiteral("qt_")) &&
                !widget->inherits("QScrollBar"))
                QVERIFY2(!widget->accessibleName().isEmpty(),
                         qPrintable(widget->objectName() + widget->metaObject()->className()));
        }
    }
}

// Widgets need a full application object, which this macro creates before it runs the slots.
QTEST_MAIN(TestGestureSettingsPage)
#include "tst_gesture_settings_page.moc"

// Marks, icons, highlighted text and field borders rendered offscreen in the light and the
// dark palette, measured on their pixels: a mark or border stands at least 3:1 against what
// lies behind it, highlighted text at least 4.5:1 (WCAG contrast ratios). Beside the named
// elements, every element of a kind is measured in every window: each check box, each
// destructive (red) button and each text drawn in a keyword's colour.
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <cmath>

#include "app/settings_section.h"
#include "app/settings_window_state.h"
#include "app/ui/application_windows.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"
#include "app_window_rig.h"
#include "automation/automation_manager.h"
#include "automation/ui/rule_editor_dialog.h"
#include "management/routing_matrix_model.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/channels_page.h"
#include "management/ui/group_edit_dialog.h"
#include "management/ui/keyword_edit_dialog.h"
#include "management/ui/routing_matrix_cell_delegate.h"
#include "model/appearance_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/message_list.h"
#include "platform/notification_center.h"
#include "transcript/sidebar_model.h"
#include "transcript/sidebar_row_metrics.h"
#include "transcript/ui/missed_keywords_dialog.h"
#include "widgets/appearance_palette.h"
#include "widgets/symbol_icons.h"

namespace {

namespace PixelProbeLite {
// The bounding box of the pixels of `image` for which `test` holds.
QRect boundsWhere(const QImage& image, bool (*test)(QRgb)) {
    // A null QRect is the neutral start: uniting it with a one-pixel rectangle gives that pixel.
    // If the test holds for no pixel the result stays null, and callers read isEmpty() as "nothing
    // of this colour is drawn".
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}
}  // namespace PixelProbeLite

// Turns an 8-bit sRGB channel into linear light, since contrast is defined on light and not on
// stored values. Dark values take the straight part of the curve: 10 gives 0.039, below 0.04045,
// hence about 0.003. Higher ones take the power part: 128 gives about 0.216, and 255 gives 1.
double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The three weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored, which is
// why the images are made opaque first.
double luminance(QRgb pixel) {
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) +
           0.0722 * linear(qBlue(pixel));
}

// Symmetric in its arguments, because the lighter one goes on top whichever comes first. Equal
// colours give 1, the lowest value possible; white against black gives 1.05 / 0.05 = 21, the
// highest.
double ratio(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The highest contrast a pixel of `area` has against `behind`: the solid core of a glyph,
// ring or mark, never its anti-aliased edge.
double strongest(const QImage& image, const QRect& area, QRgb behind) {
    // Starts at the lowest ratio there is, so an area that is empty or lies outside the image
    // returns 1 and misses the goals of 3 and 4.5.
    double best = 1;
    // Clipped to the image, as QImage::pixel() may only be asked for coordinates inside it. A
    // rectangle with no overlap becomes empty and the loops do not run.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, ratio(image.pixel(x, y), behind));
    return best;
}

// The most frequent colour of `area`: the background a mark or text sits on.
QRgb commonest(const QImage& image, const QRect& area) {
    // The alpha bits are set to opaque before counting, so pixels that differ only in alpha count
    // as one colour.
    QHash<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    // An empty area returns 0. With the count starting at -1, the first entry met is taken in any
    // case.
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // Strictly greater, so of two equally frequent colours the one met first stays. QHash
        // defines no order, so a caller needs an area where one colour clearly prevails.
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return best;
}

// Renders the widget with its children, without reading the screen, into a format whose pixels are
// opaque. The callers index the image with widget coordinates, which fit its pixels at a device
// pixel ratio of 1.
QImage grabbed(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The first visible, unfocused text field or spin box with a frame under `root`.
QWidget* someField(QWidget* root) {
    for (QWidget* child : root->findChildren<QWidget*>()) {
        // A field with the focus may be drawn with a focus outline, which is not the resting
        // border that fieldBorderRatio() is after.
        if (!child->isVisible() || child->hasFocus())
            continue;
        // The line edit inside a spin box is passed over: there the frame belongs to the spin box,
        // which the next test picks up.
        if (auto* edit = qobject_cast<QLineEdit*>(child);
            edit && edit->hasFrame() && !qobject_cast<QAbstractSpinBox*>(edit->parentWidget()))
            return edit;
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(child); spin && spin->hasFrame())
            return spin;
    }
    // The callers turn a missing field into a ratio of 0, so a page without one fails its row
    // instead of passing unmeasured.
    return nullptr;
}

// A field's outline, left edge at mid-height, against the window around it and the field's
// own background just inside.
double fieldBorderRatio(QWidget* field) {
    // The focus goes before the grab, so that the resting border is what gets drawn.
    field->clearFocus();
    const QImage image = grabbed(field);
    // Column 0 at half height is the outline itself, away from the corners. The sample for the
    // inside is taken at half width two rows down, past a one-pixel outline.
    const QRgb border = image.pixel(0, image.height() / 2);
    const QRgb inside = image.pixel(image.width() / 2, 2);
    // The grab holds only the field, so the colour around it comes from the palette and not from a
    // pixel.
    const QRgb window = field->palette().color(QPalette::Window).rgb();
    // The border has to stand out on both sides, so the weaker one counts: 3.4 against the window
    // and 2.8 against the inside give 2.8, which misses 3.0.
    return std::min(ratio(border, window), ratio(border, inside));
}

// The keyword colour the fixture uses for every keyword: the palest of the named ones.
bool hasKeywordHue(QRgb pixel) {
    // The hue is in degrees and is -1 for greys, so black, white and grey never match. The
    // saturation limit leaves out pixels in which the colour is heavily blended with a pale
    // background.
    const QColor c = QColor::fromRgb(pixel);
    return c.hsvHue() >= 38 && c.hsvHue() <= 58 && c.hsvSaturationF() > 0.5f;
}

// Red lies on both sides of the hue circle's zero, so 0 to 15 and 345 to 359 both count. The test
// for hue >= 0 is needed because a grey has hue -1 and would otherwise pass as "at most 15". The
// low saturation limit admits light reds too.
bool isRedText(QRgb pixel) {
    const QColor c = QColor::fromRgb(pixel);
    const int hue = c.hsvHue();
    return hue >= 0 && (hue <= 15 || hue >= 345) && c.hsvSaturationF() > 0.15f;
}

// The weakest of the kind's elements under `root`, and how many there were.
struct Weakest {
    // 21 is the highest ratio there can be, so a real measurement takes its place. With no element
    // measured it stays 21 and would meet any goal, which is why count has to be looked at as
    // well.
    double ratio = 21;
    int count = 0;
    QString where;
    // Counts the element even when it is not the weakest. On equal ratios the first one keeps its
    // name.
    void take(double measured, const QString& name) {
        ++count;
        if (measured < ratio) {
            ratio = measured;
            where = name;
        }
    }
};

// Many widgets have no object name; the class name then gives the failure message something to
// point at.
QString nameOf(const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// Every visible, enabled check box: the box's outline (its outermost pixel ring) against what lies
// around the control. The mark inside a checked box is Fusion's text colour on the base.
Weakest checkBoxes(QWidget* root) {
    Weakest weakest;
    for (QCheckBox* box : root->findChildren<QCheckBox*>()) {
        // Hidden boxes are left out as well: those on settings pages not selected are measured
        // when measureWindow() selects their section.
        if (!box->isVisible() || !box->isEnabled())  // a disabled control may fade
            continue;
        const QImage image = grabbed(box);
        // The style is asked where it puts the box within the control. The answer is in the
        // control's own coordinates, which are also those of the grab.
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // The commonest colour of the whole control stands for what lies around the box, so the
        // background has to cover more pixels than the text or the box's inside.
        const QRgb behind = commonest(image, image.rect());
        double best = 1;
        // Four strips one pixel thick: top, bottom, left and right. QRect::right() and bottom()
        // are the last column and row inside the rectangle, so the strips lie on the ring and not
        // beside it. The strongest pixel of the ring counts, which leaves blended corners out.
        for (const QRect& edge : {QRect(indicator.left(), indicator.top(), indicator.width(), 1),
                                  QRect(indicator.left(), indicator.bottom(), indicator.width(), 1),
                                  QRect(indicator.left(), indicator.top(), 1, indicator.height()),
                                  QRect(indicator.right(), indicator.top(), 1, indicator.height())})
            best = std::max(best, strongest(image, edge, behind));
        weakest.take(best, nameOf(box));
    }
    return weakest;
}

// Every visible push button that draws red text: that text against the button's face.
Weakest destructiveButtons(QWidget* root) {
    Weakest weakest;
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (!button->isVisible() || !button->isEnabled())
            continue;
        const QImage image = grabbed(button);
        const QRect red = PixelProbeLite::boundsWhere(image, isRedText);
        // A button without red pixels is not counted, so count is the number of red buttons and
        // not of all buttons.
        if (red.isEmpty())
            continue;
        // Three pixels are cut off each side, so that the outline and rounded corners do not count
        // towards the face.
        const QRgb face = commonest(image, image.rect().adjusted(3, 3, -3, -3));
        double best = 1;
        // Only the red pixels in the box are compared. strongest() would also take pixels of other
        // colours lying between them, and one of those could hide a red that is too weak.
        for (int y = red.top(); y <= red.bottom(); ++y)
            for (int x = red.left(); x <= red.right(); ++x)
                if (isRedText(image.pixel(x, y)))
                    best = std::max(best, ratio(image.pixel(x, y), face));
        weakest.take(best, nameOf(button));
    }
    return weakest;
}

// Every text drawn in the keyword colour, in lists and labels: its pixels against the
// commonest colour of the list or label (what the text lies on).
Weakest keywordTexts(QWidget* root) {
    Weakest weakest;
    QList<QWidget*> surfaces;
    // The viewport is what the rows are painted on; grabbing the view itself would add its frame
    // and scroll bars to the colours counted.
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>())
        surfaces.append(view->viewport());
    // A label that shows a pixmap is an icon and not text, and an empty one draws nothing to read.
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->pixmap().isNull() && !label->text().isEmpty())
            surfaces.append(label);
    for (QWidget* surface : surfaces) {
        // A surface without width has no pixels to grab.
        if (!surface->isVisible() || surface->width() == 0)
            continue;
        const QImage image = grabbed(surface);
        // Surfaces without the keyword's hue are not counted, so count tells how many really show
        // such text.
        if (PixelProbeLite::boundsWhere(image, hasKeywordHue).isEmpty())
            continue;
        const QRgb behind = commonest(image, image.rect());
        double best = 1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (hasKeywordHue(image.pixel(x, y)))
                    best = std::max(best, ratio(image.pixel(x, y), behind));
        // For a viewport the parent is the list, whose name says more in a failure message than
        // the viewport's own.
        weakest.take(best, nameOf(surface->parentWidget() ? surface->parentWidget() : surface));
    }
    return weakest;
}

}  // namespace

// One rig and its two windows serve all rows. Each row sets the appearance mode itself before
// measuring, so it does not depend on the mode the row before it left. Both tests compare a
// measured ratio with the goal in their row: standsOut() for one named element,
// everyElementOfAKindStandsOut() for the weakest of a kind in a window.
class TestReadableColours : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void standsOut_data();
    void standsOut();
    void everyElementOfAKindStandsOut_data();
    void everyElementOfAKindStandsOut();

private:
    // Returns 0 when the element is not there, which is below every goal, so a renamed or missing
    // widget fails its row.
    double measure(const QString& target, bool dark);
    // Shows `window` ("main", "settings", an editor or sheet), runs `measureKind` on each of
    // its views (each settings section), and closes what it opened.
    Weakest measureWindow(const QString& window, const std::function<Weakest(QWidget*)>& kind);

    // The two plain pointers below come from this rig's windows and are not deleted here; they may
    // be used only while the rig lives.
    std::unique_ptr<AppWindowRig> m_rig;
    MainWindow* m_main = nullptr;
    SettingsWindow* m_settings = nullptr;
};

void TestReadableColours::initTestCase() {
    SymbolIcons::installIconTheme();  // as the program does: the section icons are drawn
    m_rig = std::make_unique<AppWindowRig>();
    AppServices& services = m_rig->services();
    Group group;
    group.id = QUuid::createUuid();
    group.name = QStringLiteral("FOH");
    services.channelManager().setGroups({group});
    // The missed keywords row requires a text in the keyword's colour, and the highlight row looks
    // for its yellow hue; both draw on this one keyword. A different colour here would need other
    // hue limits in hasKeywordHue() and measure().
    Keyword cue;
    cue.id = QUuid::createUuid();
    cue.text = QStringLiteral("standby");
    cue.color = KeywordColor::yellow;
    cue.colorHighlightEnabled = true;
    cue.replacement = QStringLiteral("stand by");
    services.keywordManager().setKeywords({cue});
    // Gives the missed keywords sheet an entry to show; without it the sheet would have no text in
    // the keyword's colour.
    services.keywordManager().recordMissedKeyword(cue.id, cue.text,
                                                  QStringLiteral("standby for the cue"));
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = QStringLiteral("Stage");
    services.channelManager().setChannels({channel});
    // measureWindow() opens the rule editor on the first stored rule, so the list must not be
    // empty.
    AutomationRule rule;
    rule.name = QStringLiteral("Cue");
    services.automationManager().addRule(rule);
    Message message;
    // The occurrences stand side by side, so the box around the highlighted runs is filled mainly
    // by the highlight. measure() takes the commonest colour of that box as the background.
    message.text = QStringLiteral("standby standby standby for the cue");
    message.timestamp = m_rig->clock().now();
    message.isKeyboardInput = true;
    message.groupId = group.id;  // shown with the group selected or with no selection
    services.messages().append(message);
    // The windows open after the model is filled, so their lists have rows from the start.
    m_main = m_rig->windows().showMainWindow();
    m_settings = m_rig->windows().openSettingsWindow();
}

void TestReadableColours::cleanupTestCase() {
    // Ends the rig while the QApplication made by QTEST_MAIN still exists. The window pointers are
    // not used after this.
    m_rig.reset();
}

// Picks the way to measure by the target's name, so the names in standsOut_data() have to match
// the ones here. A name with no branch of its own ends at the settings page fields.
double TestReadableColours::measure(const QString& target, bool dark) {
    const QPalette palette = dark ? AppearancePalette::dark() : AppearancePalette::light();
    // The delegate paints a single cell straight onto an image, so neither the channels page nor a
    // view is needed.
    if (target.startsWith(QLatin1String("route mark"))) {
        QStandardItemModel model(1, 1);
        // A new model has no item in the cell yet. setItem() hands the new one to the model, which
        // deletes it.
        QStandardItem* cell = model.item(0, 0) ? model.item(0, 0) : new QStandardItem;
        model.setItem(0, 0, cell);
        cell->setData(true, RoutingMatrixModel::ActiveRole);
        cell->setData(target.endsWith(QLatin1String("faded")), RoutingMatrixModel::FadedRole);
        cell->setData(false, RoutingMatrixModel::DisabledRole);
        QImage image(44, 42, QImage::Format_RGB32);
        image.fill(palette.color(QPalette::Base));
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.palette = palette;
        RoutingMatrixCellDelegate().paint(&painter, option, model.index(0, 0));
        painter.end();
        // In the 44 by 42 cell, (22, 21) is the centre, on the mark, and (4, 21) lies on the same
        // row near the left edge, beside it.
        return ratio(image.pixel(22, 21), image.pixel(4, 21));
    }
    if (target == QLatin1String("settings row icon")) {
        auto* list = m_settings->findChild<QListWidget*>(QStringLiteral("settingsSectionList"));
        if (!list || !list->currentItem())
            return 0;
        // visualItemRect() answers in the viewport's coordinates, so the viewport is grabbed and
        // not the list with its frame.
        const QImage image = grabbed(list->viewport());
        const QRect row = list->visualItemRect(list->currentItem());
        // The icon's column, before the title; behind it the highlight as drawn.
        const QRect icon(row.left(), row.top(), 22, row.height());
        // The background is counted over the whole row and the contrast over the icon's 22 columns
        // only; the title's strong text would otherwise pass for the icon.
        return strongest(image, icon, commonest(image, row));
    }
    if (target == QLatin1String("group icon")) {
        auto* list = m_main->findChild<QListView*>(QStringLiteral("sidebarList"));
        if (!list || list->model()->rowCount() == 0)
            return 0;
        // The sidebar's own model is needed for its font size, from which the row's measures
        // follow.
        auto* model = qobject_cast<SidebarModel*>(list->model());
        if (!model)
            return 0;
        const QImage image = grabbed(list->viewport());
        const QRect row = list->visualRect(model->index(0, 0));
        // The icon circle of the group row (groups come first): its ring and glyph against
        // its fill.
        const SidebarRowMetrics m = SidebarRowMetrics::groupRow(model->fontSize());
        const int side = int(m.circleDiameter);
        // Centred on the row's height: a side of 33 starts 16 pixels above the centre, as the
        // division drops the half.
        const QRect circle(int(row.left() + m.rowPaddingLeading), row.center().y() - side / 2, side,
                           side);
        // The expected fill comes from the palette and is not counted in the image. It has to be
        // the role the sidebar fills the circle with, as pixels of another fill would be measured
        // as if they were the mark.
        const QRgb fill = palette.color(dark ? QPalette::Base : QPalette::Window).rgb();
        return strongest(image, circle, fill);
    }
    if (target == QLatin1String("keyword highlight")) {
        auto* list = m_main->findChild<QAbstractItemView*>(QStringLiteral("chatMessagesView"));
        if (!list)
            return 0;
        const QImage image = grabbed(list->viewport());
        // The highlighted runs: the pixels of the keyword's yellow hue.
        QRect runs;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = QColor::fromRgb(image.pixel(x, y));
                const int hue = pixel.hsvHue();
                // Looser than hasKeywordHue(), 0.2 against 0.5, because a highlight behind text
                // may be paler than text in the keyword's colour.
                if (hue >= 38 && hue <= 58 && pixel.hsvSaturationF() > 0.2f)
                    runs |= QRect(x, y, 1, 1);
            }
        }
        if (runs.isEmpty())
            return 0;
        // Within the box around the runs, the commonest colour is the highlight and the pixel
        // furthest from it is the text's core.
        return strongest(image, runs, commonest(image, runs));
    }
    if (target == QLatin1String("rule editor field")) {
        RuleEditorDialog editor(std::nullopt, m_rig->services().automationManager(),
                                &m_rig->services().channelManager(), m_rig->services().settings(),
                                NotificationCenter::defaultCenter(), {});
        editor.show();
        // Lets the events of showing be handled before a field is sought, as someField() takes
        // visible widgets only.
        QTest::qWait(0);
        QWidget* field = someField(&editor);
        return field ? fieldBorderRatio(field) : 0;
    }
    // The two remaining targets are fields in the settings window; "http page field" is the one
    // that selects the api section.
    const SettingsSection section = target == QLatin1String("gestures page field")
                                        ? SettingsSection::gestures
                                        : SettingsSection::api;
    m_settings->state().select(section);
    QCoreApplication::processEvents();
    QWidget* field = someField(m_settings);
    return field ? fieldBorderRatio(field) : 0;
}

void TestReadableColours::standsOut_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<double>("goal");
    for (const bool dark : {false, true}) {
        const char* theme = dark ? "dark" : "light";
        for (const char* target :
             {"group icon", "route mark", "route mark faded", "settings row icon",
              "gestures page field", "http page field", "rule editor field"}) {
            // The target's name does double duty: it is part of the row's name and the key
            // measure() goes by.
            QTest::addRow("%s, %s", target, theme) << QString::fromLatin1(target) << dark << 3.0;
        }
        QTest::addRow("keyword highlight, %s", theme)
            << QStringLiteral("keyword highlight") << dark << 4.5;
    }
}

void TestReadableColours::standsOut() {
    QFETCH(QString, target);
    QFETCH(bool, dark);
    QFETCH(double, goal);
    m_rig->services().appearanceManager().setAppearanceMode(
        dark ? AppearanceManager::AppearanceMode::dark : AppearanceManager::AppearanceMode::light);
    // Lets the change of appearance reach the open windows before they are grabbed.
    QCoreApplication::processEvents();
    const double measured = measure(target, dark);
    qInfo("%s (%s): %.2f:1", qPrintable(target), dark ? "dark" : "light", measured);
    // A failure reads, for example, "2.41:1, below 3.0:1".
    QVERIFY2(measured >= goal,
             qPrintable(
                 QStringLiteral("%1:1, below %2:1").arg(measured, 0, 'f', 2).arg(goal, 0, 'f', 1)));
}

// Returns the weakest element of the window and the number found. Dialogs made here are local and
// go at the return; the editors of the channels page are closed through the page's state, so the
// next row starts without one.
Weakest TestReadableColours::measureWindow(const QString& window,
                                           const std::function<Weakest(QWidget*)>& kind) {
    AppServices& services = m_rig->services();
    // Several rounds, since handling one event may post further ones, such as a layout after a
    // page change.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    const auto shown = [&](QWidget* widget) {
        widget->show();
        settle();
        return kind(widget);
    };
    if (window == QLatin1String("main"))
        return kind(m_main);
    if (window == QLatin1String("settings")) {
        Weakest all;
        // One section shows at a time, so each is selected and measured in turn. Counts add up and
        // the lowest ratio stays: 5 boxes at 4.1 and 3 at 3.6 give 8 and 3.6. An element visible
        // beside all pages is counted once per section.
        for (const SettingsSection section : allSettingsSections()) {
            m_settings->state().select(section);
            settle();
            const Weakest page = kind(m_settings);
            all.count += page.count;
            if (page.count > 0 && page.ratio < all.ratio) {
                all.ratio = page.ratio;
                all.where = page.where;
            }
        }
        return all;
    }
    if (window == QLatin1String("channel editor") || window == QLatin1String("group editor")) {
        // The editors belong to the channels page, so its section is selected and settled before
        // the page is looked up.
        m_settings->state().select(SettingsSection::channels);
        settle();
        auto* page = m_settings->findChild<ChannelsPage*>();
        // An empty result has a count of 0, which fails a row that requires an element.
        if (!page)
            return {};
        const bool channel = window == QLatin1String("channel editor");
        if (channel)
            page->state().beginNewChannel();
        else
            page->state().beginNewGroup();
        settle();
        QWidget* editor = channel ? static_cast<QWidget*>(page->channelEditorDialog())
                                  : static_cast<QWidget*>(page->groupEditorDialog());
        if (!editor)
            return {};
        // Measured before the editor is closed; the dialog must not be used once the state has
        // been told to close it.
        const Weakest result = shown(editor);
        if (channel)
            page->state().closeChannelEditor();
        else
            page->state().closeGroupEditor();
        settle();
        return result;
    }
    if (window == QLatin1String("keyword editor")) {
        // first() needs a keyword in the list; initTestCase() stores one.
        KeywordEditDialog editor(services.keywordManager().keywords().first(),
                                 services.keywordManager(), services.settings());
        return shown(&editor);
    }
    if (window == QLatin1String("rule editor")) {
        RuleEditorDialog editor(services.automationManager().rules().first(),
                                services.automationManager(), &services.channelManager(),
                                services.settings(), NotificationCenter::defaultCenter(), {});
        return shown(&editor);
    }
    // Any window name not matched above ends here, "missed keywords" among them.
    // SymbolIcons::symbol has several overloads, so the one taking a name and a colour is picked
    // explicitly.
    MissedKeywordsDialog sheet(services.keywordManager(),
                               qOverload<const QString&, const QColor&>(&SymbolIcons::symbol));
    return shown(&sheet);
}

void TestReadableColours::everyElementOfAKindStandsOut_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<double>("goal");
    // Guards against a row that passes because nothing was found: such a row would report the
    // starting ratio of 21.
    QTest::addColumn<bool>("mustHaveOne");
    // These are the names measureWindow() compares with, so a change here needs the same change
    // there.
    const char* windows[] = {"main",           "settings",    "channel editor", "group editor",
                             "keyword editor", "rule editor", "missed keywords"};
    for (const bool dark : {false, true}) {
        const char* theme = dark ? "dark" : "light";
        for (const char* window : windows) {
            const QString name = QString::fromLatin1(window);
            QTest::addRow("check boxes, %s, %s", window, theme)
                << QStringLiteral("check box") << name << dark << 3.0
                << (name == QLatin1String("channel editor"));
            QTest::addRow("destructive buttons, %s, %s", window, theme)
                << QStringLiteral("destructive button") << name << dark << 4.5
                << (name == QLatin1String("rule editor"));
            // The transcript's highlights are text on the keyword colour: "keyword highlight".
            if (name == QLatin1String("main"))
                continue;
            QTest::addRow("keyword texts, %s, %s", window, theme)
                << QStringLiteral("keyword text") << name << dark << 4.5
                << (name == QLatin1String("missed keywords"));
        }
    }
}

void TestReadableColours::everyElementOfAKindStandsOut() {
    QFETCH(QString, kind);
    QFETCH(QString, window);
    QFETCH(bool, dark);
    QFETCH(double, goal);
    QFETCH(bool, mustHaveOne);
    m_rig->services().appearanceManager().setAppearanceMode(
        dark ? AppearanceManager::AppearanceMode::dark : AppearanceManager::AppearanceMode::light);
    QCoreApplication::processEvents();
    // A kind that is neither of the first two is measured as keyword text.
    const std::function<Weakest(QWidget*)> measureKind =
        kind == QLatin1String("check box")            ? checkBoxes
        : kind == QLatin1String("destructive button") ? destructiveButtons
                                                      : keywordTexts;
    const Weakest weakest = measureWindow(window, measureKind);
    qInfo("%s in %s (%s): %d, weakest %.2f:1 (%s)", qPrintable(kind), qPrintable(window),
          dark ? "dark" : "light", weakest.count, weakest.ratio, qPrintable(weakest.where));
    // Checked before the ratio, which alone would accept an empty result.
    if (mustHaveOne)
        QVERIFY2(weakest.count > 0, "none found where the window has one");
    QVERIFY2(weakest.ratio >= goal, qPrintable(QStringLiteral("%1: %2:1, below %3:1")
                                                   .arg(weakest.where)
                                                   .arg(weakest.ratio, 0, 'f', 2)
                                                   .arg(goal, 0, 'f', 1)));
}

QTEST_MAIN(TestReadableColours)
#include "tst_readable_colours.moc"

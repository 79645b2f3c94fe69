// Marks, icons, highlighted text and field borders rendered offscreen in the light and the
// dark palette, measured on their pixels: a mark or border stands at least 3:1 against what
// lies behind it, highlighted text at least 4.5:1 (WCAG contrast ratios).
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <cmath>

#include "app/settings_section.h"
#include "app/settings_window_state.h"
#include "app/ui/appearance_palette.h"
#include "app/ui/application_windows.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"
#include "app_window_rig.h"
#include "automation/ui/rule_editor_dialog.h"
#include "management/routing_matrix_model.h"
#include "management/ui/routing_matrix_cell_delegate.h"
#include "model/appearance_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/message_list.h"
#include "platform/notification_center.h"
#include "platform/ui/symbol_icons.h"
#include "transcript/sidebar_model.h"
#include "transcript/sidebar_row_metrics.h"

namespace {

double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb pixel) {
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) +
           0.0722 * linear(qBlue(pixel));
}

double ratio(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The highest contrast a pixel of `area` has against `behind`: the solid core of a glyph,
// ring or mark, never its anti-aliased edge.
double strongest(const QImage& image, const QRect& area, QRgb behind) {
    double best = 1;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, ratio(image.pixel(x, y), behind));
    return best;
}

// The most frequent colour of `area`: the background a mark or text sits on.
QRgb commonest(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return best;
}

QImage grabbed(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The first visible, unfocused text field or spin box with a frame under `root`.
QWidget* someField(QWidget* root) {
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (!child->isVisible() || child->hasFocus())
            continue;
        if (auto* edit = qobject_cast<QLineEdit*>(child);
            edit && edit->hasFrame() && !qobject_cast<QAbstractSpinBox*>(edit->parentWidget()))
            return edit;
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(child); spin && spin->hasFrame())
            return spin;
    }
    return nullptr;
}

// A field's outline, left edge at mid-height, against the window around it and the field's
// own background just inside.
double fieldBorderRatio(QWidget* field) {
    field->clearFocus();
    const QImage image = grabbed(field);
    const QRgb border = image.pixel(0, image.height() / 2);
    const QRgb inside = image.pixel(image.width() / 2, 2);
    const QRgb window = field->palette().color(QPalette::Window).rgb();
    return std::min(ratio(border, window), ratio(border, inside));
}

}  // namespace

class TestReadableColours : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void standsOut_data();
    void standsOut();

private:
    double measure(const QString& target, bool dark);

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
    Keyword cue;
    cue.id = QUuid::createUuid();
    cue.text = QStringLiteral("standby");
    cue.color = KeywordColor::yellow;
    cue.colorHighlightEnabled = true;
    services.keywordManager().setKeywords({cue});
    Message message;
    message.text = QStringLiteral("standby standby standby for the cue");
    message.timestamp = m_rig->clock().now();
    message.isKeyboardInput = true;
    message.groupId = group.id;  // shown with the group selected or with no selection
    services.messages().append(message);
    m_main = m_rig->windows().showMainWindow();
    m_settings = m_rig->windows().openSettingsWindow();
}

void TestReadableColours::cleanupTestCase() {
    m_rig.reset();
}

double TestReadableColours::measure(const QString& target, bool dark) {
    const QPalette palette = dark ? AppearancePalette::dark() : AppearancePalette::light();
    if (target.startsWith(QLatin1String("route mark"))) {
        QStandardItemModel model(1, 1);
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
        return ratio(image.pixel(22, 21), image.pixel(4, 21));
    }
    if (target == QLatin1String("settings row icon")) {
        auto* list = m_settings->findChild<QListWidget*>(QStringLiteral("settingsSectionList"));
        if (!list || !list->currentItem())
            return 0;
        const QImage image = grabbed(list->viewport());
        const QRect row = list->visualItemRect(list->currentItem());
        // The icon's column, before the title; behind it the highlight as drawn.
        const QRect icon(row.left(), row.top(), 22, row.height());
        return strongest(image, icon, commonest(image, row));
    }
    if (target == QLatin1String("group icon")) {
        auto* list = m_main->findChild<QListView*>(QStringLiteral("sidebarList"));
        if (!list || list->model()->rowCount() == 0)
            return 0;
        auto* model = qobject_cast<SidebarModel*>(list->model());
        if (!model)
            return 0;
        const QImage image = grabbed(list->viewport());
        const QRect row = list->visualRect(model->index(0, 0));
        // The icon circle of the group row (groups come first): its ring and glyph against
        // its fill.
        const SidebarRowMetrics m = SidebarRowMetrics::groupRow(model->fontSize());
        const int side = int(m.circleDiameter);
        const QRect circle(int(row.left() + m.rowPaddingLeading), row.center().y() - side / 2, side,
                           side);
        const QRgb fill = palette.color(dark ? QPalette::Base : QPalette::Window).rgb();
        return strongest(image, circle, fill);
    }
    if (target == QLatin1String("keyword highlight")) {
        auto* list = m_main->findChild<QListView*>(QStringLiteral("chatMessagesView"));
        if (!list)
            return 0;
        const QImage image = grabbed(list->viewport());
        // The highlighted runs: the pixels of the keyword's yellow hue.
        QRect runs;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = QColor::fromRgb(image.pixel(x, y));
                const int hue = pixel.hsvHue();
                if (hue >= 38 && hue <= 58 && pixel.hsvSaturationF() > 0.2f)
                    runs |= QRect(x, y, 1, 1);
            }
        }
        if (runs.isEmpty())
            return 0;
        return strongest(image, runs, commonest(image, runs));
    }
    if (target == QLatin1String("rule editor field")) {
        RuleEditorDialog editor(std::nullopt, m_rig->services().automationManager(),
                                &m_rig->services().channelManager(), m_rig->services().settings(),
                                NotificationCenter::defaultCenter(), {});
        editor.show();
        QTest::qWait(0);
        QWidget* field = someField(&editor);
        return field ? fieldBorderRatio(field) : 0;
    }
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
    QCoreApplication::processEvents();
    const double measured = measure(target, dark);
    qInfo("%s (%s): %.2f:1", qPrintable(target), dark ? "dark" : "light", measured);
    QVERIFY2(measured >= goal,
             qPrintable(
                 QStringLiteral("%1:1, below %2:1").arg(measured, 0, 'f', 2).arg(goal, 0, 'f', 1)));
}

QTEST_MAIN(TestReadableColours)
#include "tst_readable_colours.moc"

/*
 * Assembles the content of one transcript window: an optional sidebar beside a detail column, the
 * toolbar, and two panels opened on demand. m_scope holds the selection and the font size; changes
 * made by the toolbar, the sidebar or automation go into it, and its signals carry them on to the
 * message model, the views, the strips and the toolbar. Construction runs from the scope, model
 * and setting bindings to the containers and the toolbar, and last to the views that read them.
 * The on-demand panels follow two flags, whose change signals open and close them.
 */
#include "transcript/ui/transcript_view.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "automation/automation_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "model/message_list.h"
#include "platform/local_host.h"
#include "platform/notification_center.h"
#include "platform/setting_binding.h"
#include "recognition/speech_recognizer.h"
#include "transcript/auto_clear_policy.h"
#include "transcript/automation_ui_action.h"
#include "transcript/selection_message_model.h"
#include "transcript/transcript_scope.h"
#include "transcript/transcript_settings.h"
#include "transcript/ui/chat_messages_view.h"
#include "transcript/ui/download_banner.h"
#include "transcript/ui/icon_editor_panel.h"
#include "transcript/ui/missed_keywords_dialog.h"
#include "transcript/ui/sidebar_view.h"
#include "transcript/ui/transcript_toolbar.h"
#include "transcript/ui/typed_input_bar.h"
#include "widgets/language_text.h"
#include "widgets/symbol_icons.h"

namespace {

// Moves `panel` to `to` with the window's 0.2 s ease-in-out, then runs `done` (if any).
void slidePanel(QWidget* panel, const QRect& to, std::function<void()> done) {
    // The animation is a child of the panel: it dies with the panel, and resizeEvent() can find it
    // there. No start value is set, so the slide begins at the geometry the panel has at that
    // moment.
    auto* motion = new QPropertyAnimation(panel, "geometry", panel);
    motion->setDuration(200);
    motion->setEasingCurve(QEasingCurve::InOutQuad);
    motion->setEndValue(to);
    // The panel is the connection's context, so `done` cannot run after the panel is gone.
    if (done)
        QObject::connect(motion, &QPropertyAnimation::finished, panel, std::move(done));
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

}  // namespace

TranscriptView::TranscriptView(Services services, bool chatOnly, QToolBar& toolbar,
                               WindowActions actions, QWidget* parent)
    : QWidget(parent), m_services(services), m_chatOnly(chatOnly), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("transcriptView"));
    // The callback given to the scope keeps this reference, so the recogniser must outlive the
    // scope.
    SpeechRecognizer& recognizer = services.speechRecognizer();
    m_scope = std::make_unique<TranscriptScope>(services.messages(), services.channelManager(),
                                                [&recognizer] { recognizer.clearLiveText(); });
    m_model =
        std::make_unique<SelectionMessageModel>(services.messages(), services.channelManager());
    // Uses the scope's own unread manager, so the scope has to be created first.
    m_autoClear = std::make_unique<AutoClearPolicy>(services.settings(), services.clock(),
                                                    services.messages(), m_scope->unreadManager());
    m_autoScroll = std::make_unique<SettingBinding<bool>>(services.settings(),
                                                          TranscriptSettings::kAutoScrollChat);
    m_sidebarWidth = std::make_unique<SettingBinding<double>>(services.settings(),
                                                              TranscriptSettings::kSidebarWidth);
    m_sidebarFontSize = std::make_unique<SettingBinding<double>>(
        services.settings(), TranscriptSettings::kSidebarItemFontSize);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Starts as a child of the view; in a full window the splitter takes it over further down.
    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("detailColumn"));
    buildDetailColumn(detail);
    // A chat-only window gets no splitter and no sidebar column; the methods that use them check
    // for that.
    if (m_chatOnly) {
        m_showingSidebar = false;
        layout->addWidget(detail);
    } else {
        m_splitter = new QSplitter(Qt::Horizontal, this);
        m_splitter->setObjectName(QStringLiteral("transcriptSplitter"));
        // Dragging the handle cannot shrink a column to nothing; hiding the sidebar is left to
        // toggleSidebar().
        m_splitter->setChildrenCollapsible(false);
        // The sidebar view goes here.
        m_sidebarColumn = new QWidget(m_splitter);
        m_sidebarColumn->setObjectName(QStringLiteral("sidebarColumn"));
        m_sidebarColumn->setMinimumWidth(static_cast<int>(TranscriptScope::kSidebarMinimumWidth));
        m_sidebarColumn->setMaximumWidth(static_cast<int>(TranscriptScope::kSidebarMaximumWidth));
        m_splitter->addWidget(m_sidebarColumn);
        m_splitter->addWidget(detail);
        // When the window is resized, the detail column takes the change in width and the sidebar
        // keeps its own.
        m_splitter->setStretchFactor(0, 0);
        m_splitter->setStretchFactor(1, 1);
        layout->addWidget(m_splitter);
    }

    // Must exist before any signal can reach refreshToolbar(), which uses it without a check.
    m_toolbar = new TranscriptToolbar(toolbar, this);
    connect(m_toolbar, &TranscriptToolbar::pressed, this, &TranscriptView::handleButton);

    // The model gets the new selection first. The strips and the toolbar are refreshed last, once
    // the editor's flag is settled.
    connect(m_scope.get(), &TranscriptScope::selectionChanged, this, [this] {
        m_model->setSelection(m_scope->selectedGroupId(), m_scope->selectedChannelId());
        // Without a target the flag goes off, and its signal slides the panel out. With a target
        // and an open panel the flag does not change, so setShowingIconEditor() would return
        // early; the direct call is what hands the panel its new target.
        if (!m_scope->iconTarget())
            setShowingIconEditor(false);
        else if (m_showingIconEditor)
            showIconEditor(true);  // the editor follows the selection
        refreshStrips();
        refreshToolbar();
    });
    connect(m_scope.get(), &TranscriptScope::fontSizeChanged, this,
            &TranscriptView::refreshToolbar);
    connect(m_scope.get(), &TranscriptScope::unreadChanged, this, &TranscriptView::refreshToolbar);
    connect(&recognizer, &SpeechRecognizer::isListeningChanged, this,
            &TranscriptView::refreshToolbar);
    connect(&recognizer, &SpeechRecognizer::errorMessageChanged, this,
            &TranscriptView::refreshStrips);
    connect(&recognizer, &SpeechRecognizer::modelDownloadProgressChanged, this,
            &TranscriptView::refreshStrips);
    connect(&services.keywordManager(), &KeywordManager::missedKeywordsChanged, this,
            &TranscriptView::refreshToolbar);
    // refreshStrips() asks the scope again whether the input bar is shown, so a change of groups
    // has to reach it as well as the toolbar.
    connect(&services.channelManager(), &ChannelManager::groupsChanged, this,
            &TranscriptView::refreshStrips);
    connect(&services.channelManager(), &ChannelManager::channelsChanged, this,
            &TranscriptView::refreshToolbar);
    connect(&services.channelManager(), &ChannelManager::groupsChanged, this,
            &TranscriptView::refreshToolbar);
    connect(m_autoScroll.get(), &SettingBindingBase::changed, this,
            &TranscriptView::refreshToolbar);
    connect(&services.languageManager(), &LanguageManager::interfaceLanguageChanged, this,
            &TranscriptView::relabel);

    NotificationCenter& center = services.notificationCenter();
    // The notification's content is ignored: the view asks for its own window's state again,
    // whichever window changed.
    center.observe(QStringLiteral("MurmelotWindowFloatingChanged"), this,
                   [this](const Notification&) { refreshPinnedState(); });
    center.observe(QString::fromLatin1(AutomationManager::kUIActionNotification), this,
                   [this](const Notification& notification) {
                       // A notification that cannot be read as an action is ignored.
                       const auto action = AutomationUIAction::read(notification.userInfo);
                       if (!action)
                           return;
                       // The action works on this window's scope and gets told whether this is a
                       // full window. Only showing or hiding the main window comes back as a
                       // result, because the view can do that only through its callbacks.
                       switch (action->apply(*m_scope, !m_chatOnly)) {
                           case AutomationUIAction::WindowEffect::showMainWindow:
                               if (m_actions.showMainWindow)
                                   m_actions.showMainWindow();
                               break;
                           case AutomationUIAction::WindowEffect::hideMainWindow:
                               if (m_actions.hideMainWindow)
                                   m_actions.hideMainWindow();
                               break;
                           case AutomationUIAction::WindowEffect::none:
                               break;
                       }
                   });

    // The columns, scope, model and toolbar are ready by now, and buildViews() needs them.
    // relabel() and refreshStrips() then bring the finished widgets to the current language and
    // state, since the connected signals report only later changes.
    buildViews();
    relabel();
    refreshStrips();
}

// Fills the empty columns with the message list and, in a full window, the sidebar, and ties both
// to the scope and the settings.
void TranscriptView::buildViews() {
    const Services& services = m_services;
    // SymbolIcons::symbol is overloaded, so the version taking a name and a tint has to be picked
    // by hand before it can go into a std::function.
    const SymbolSource symbols = qOverload<const QString&, const QColor&>(&SymbolIcons::symbol);

    auto* listLayout = new QVBoxLayout(m_messageListColumn);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_messageList = new ChatMessagesView(
        *m_model,
        ChatMessagesView::Services{services.channelManager(), services.keywordManager(),
                                   services.speechRecognizer(), services.settings(),
                                   services.notificationCenter(), services.clock(), symbols},
        m_messageListColumn);
    listLayout->addWidget(m_messageList);
    // The message size follows the toolbar and automation; the sidebar's rows keep their
    // own stored size, which no screen changes.
    const auto followFontSize = [this] { m_messageList->setFontSize(m_scope->fontSize()); };
    // The binding reports only changes, so the stored value is applied once here.
    m_messageList->setAutoScrollEnabled(m_autoScroll->value());
    connect(m_autoScroll.get(), &SettingBindingBase::changed, this,
            [this] { m_messageList->setAutoScrollEnabled(m_autoScroll->value()); });
    connect(m_scope.get(), &TranscriptScope::fontSizeChanged, this, followFontSize);
    // The setters change a flag and emit; these two connections turn that into a panel that opens
    // or closes. Code that wants a panel should go through the setters, or flag and panel drift
    // apart.
    connect(this, &TranscriptView::showingMissedKeywordsChanged, this,
            &TranscriptView::showMissedKeywordsSheet);
    connect(this, &TranscriptView::showingIconEditorChanged, this, &TranscriptView::showIconEditor);

    // A chat-only window is finished here. Both ways out of this method call followFontSize()
    // once, because the connection above covers only later changes.
    if (m_chatOnly || !m_sidebarColumn) {
        followFontSize();
        return;
    }
    SidebarActions::Callbacks callbacks;
    callbacks.openWindow = [this](const ChatWindowSelection& selection) {
        if (m_actions.openChatWindow)
            m_actions.openChatWindow(selection);
    };
    callbacks.alert = m_actions.alert;
    // The editors the sidebar opens are sheets over this window, which management draws: the
    // window around the view builds them.
    if (m_actions.sidebarSheets) {
        // This runs while the constructor is still at work and before the sidebar exists, so the
        // callback cannot count on a finished view.
        SidebarSheets sheets = m_actions.sidebarSheets(*this);
        callbacks.editChannel = std::move(sheets.editChannel);
        callbacks.editGroup = std::move(sheets.editGroup);
        callbacks.importNetworkSource = std::move(sheets.importNetworkSource);
    }
    // Filled by position: the order must follow the members of SidebarView::Dependencies.
    SidebarView::Dependencies dependencies{services.channelManager(),
                                           services.messages(),
                                           m_scope->unreadManager(),
                                           services.notificationManager(),
                                           services.languageManager(),
                                           services.settings(),
                                           services.clock(),
                                           &services.audioHardware(),
                                           &services.lanSourceBrowser(),
                                           &services.speechRecognizer(),
                                           localComputerName(services.computerNames()),
                                           symbols};
    auto* sidebarLayout = new QVBoxLayout(m_sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    m_sidebar = new SidebarView(std::move(dependencies), std::move(callbacks), m_sidebarColumn);
    sidebarLayout->addWidget(m_sidebar);
    // Hands over the starting selection before the signal is connected, so it is not reported back
    // to the scope.
    m_sidebar->setSelection(m_scope->selectedGroupId(), m_scope->selectedChannelId());
    connect(
        m_sidebar, &SidebarView::selectionChanged, this,
        [this](std::optional<QUuid> groupId, std::optional<QUuid> channelId) {
            // Breaks the circle between the two. A click on another channel goes to the scope,
            // whose signal sets the sidebar; should the sidebar report that same pair again, it
            // equals the scope's and goes no further.
            if (groupId != m_scope->selectedGroupId() || channelId != m_scope->selectedChannelId())
                m_scope->setSelection(groupId, channelId);
        });
    // Connected after the constructor's handler for the same signal, and Qt runs them in that
    // order, so the model already has the new selection when the sidebar is set.
    connect(m_scope.get(), &TranscriptScope::selectionChanged, this, [this] {
        m_sidebar->setSelection(m_scope->selectedGroupId(), m_scope->selectedChannelId());
    });
    m_sidebar->setFontSize(m_sidebarFontSize->value());
    connect(m_sidebarFontSize.get(), &SettingBindingBase::changed, m_sidebar,
            [this] { m_sidebar->setFontSize(m_sidebarFontSize->value()); });
    followFontSize();
}

// Keeps the dialog in step with the flag, whichever of the two changes first.
void TranscriptView::showMissedKeywordsSheet(bool showing) {
    if (!showing) {
        if (m_missedSheet)
            m_missedSheet->close();
        return;
    }
    // An open dialog is left as it is, so there is at most one for each view.
    if (m_missedSheet)
        return;
    m_missedSheet = new MissedKeywordsDialog(
        m_services.keywordManager(), qOverload<const QString&, const QColor&>(&SymbolIcons::symbol),
        window());
    // Reached both when the user closes the dialog and when close() is called above. The pointer
    // is cleared before the flag: setShowingMissedKeywords(false) may come back into this method,
    // which then finds no dialog to close. After a close through the flag, the setter returns
    // early because the flag is already off.
    connect(m_missedSheet, &QDialog::finished, this, [this] {
        // The dialog is still sending the signal, so it must not be deleted on the spot.
        m_missedSheet->deleteLater();
        m_missedSheet = nullptr;
        setShowingMissedKeywords(false);
    });
    // open() returns at once; the end of the dialog is reported only through finished.
    m_missedSheet->open();
}

// The icon editor lies over the detail column against the trailing edge while the flag is on,
// sliding in from that edge and back out; it edits the selected group, else the selected
// channel.
void TranscriptView::showIconEditor(bool showing) {
    const std::optional<TranscriptScope::IconTarget> target = m_scope->iconTarget();
    // The resting place shifted right by the panel's own width. In a view 1000 pixels wide the
    // panel's left edge is then at 1000, just out of sight.
    const QRect outside = iconPanelRect().translated(IconEditorPanel::kWidth, 0);
    if (!showing || !target) {
        if (m_iconPanel) {
            // The member is cleared before the slide starts. Reopening during those 0.2 seconds
            // then makes a new panel, and resizeEvent() leaves the outgoing one alone until it
            // deletes itself.
            IconEditorPanel* leaving = std::exchange(m_iconPanel, nullptr);
            slidePanel(leaving, outside, [leaving] { leaving->deleteLater(); });
        }
        return;
    }
    IconPicker::Target pickerTarget;
    pickerTarget.kind = target->kind == TranscriptScope::IconTarget::Kind::group
                            ? IconPicker::Target::Kind::group
                            : IconPicker::Target::Kind::channel;
    pickerTarget.id = target->id;
    // An open panel changes its target in place, without a second slide.
    if (m_iconPanel) {
        m_iconPanel->setTarget(pickerTarget);
        return;
    }
    // The panel's callback only turns the flag off; the flag's signal then leads back here, and
    // the branch above slides the panel out.
    m_iconPanel = new IconEditorPanel(
        m_services.channelManager(), m_services.languageManager(),
        qOverload<const QString&, const QColor&>(&SymbolIcons::symbol), pickerTarget,
        [this] { setShowingIconEditor(false); }, this);
    // Placed outside before it is shown, so it does not flash up at its resting place. It is in no
    // layout, so raise() is needed to put it above the columns.
    m_iconPanel->setGeometry(outside);
    m_iconPanel->show();
    m_iconPanel->raise();
    slidePanel(m_iconPanel, iconPanelRect(), {});
}

// In a view 700 pixels high the panel starts at y 1 and is 699 high. A view without height gives
// 0, not -1.
QRect TranscriptView::iconPanelRect() const {
    // The full height below a one-pixel gap, against the trailing edge.
    return QRect(width() - IconEditorPanel::kWidth, 1, IconEditorPanel::kWidth,
                 std::max(0, height() - 1));
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the panel, so it has to be moved by hand to stay on the edge. Stopping a
    // slide also deletes its animation, and the panel goes straight to its final place.
    if (m_iconPanel) {
        // A slide under way would end at the old size.
        for (auto* motion : m_iconPanel->findChildren<QPropertyAnimation*>())
            motion->stop();
        m_iconPanel->setGeometry(iconPanelRect());
    }
}

// Left to QWidget's destructor, the child widgets would be deleted only after this class's
// members, and the views would be left with dangling references in between.
TranscriptView::~TranscriptView() {
    // The views read the scope and the model this view owns: they go before those.
    delete m_iconPanel;
    // Its parent is the window rather than this view, so it would not go away with the view's
    // children.
    delete m_missedSheet;
    delete m_sidebar;
    delete m_messageList;
}

// Stacks the column from top to bottom: divider, error strip, messages, input bar, download
// banner. The message column is left empty for buildViews().
void TranscriptView::buildDetailColumn(QWidget* detail) {
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(divider(detail));

    m_errorStrip = new QLabel(detail);
    m_errorStrip->setObjectName(QStringLiteral("errorStrip"));
    // The recogniser's error can carry an engine's or a server's words.
    m_errorStrip->setTextFormat(Qt::PlainText);
    m_errorStrip->setWordWrap(true);
    m_errorStrip->setMargin(8);
    // The wash chosen below is the palette's Window colour, and the label fills its background
    // with it only while this is on.
    m_errorStrip->setAutoFillBackground(true);
    QPalette strip = m_errorStrip->palette();
    strip.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    QColor wash(0xd7, 0x26, 0x1e);
    wash.setAlphaF(0.12);
    strip.setColor(QPalette::Window, wash);
    m_errorStrip->setPalette(strip);
    QFont caption = m_errorStrip->font();
    // Relative to the label's own font: 10 points become 9.
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_errorStrip->setFont(caption);
    column->addWidget(m_errorStrip);

    // The message list view goes here.
    m_messageListColumn = new QWidget(detail);
    m_messageListColumn->setObjectName(QStringLiteral("messageListColumn"));
    // The only part with a stretch factor: it takes the height left over, including what a hidden
    // strip, bar or banner gives up.
    column->addWidget(m_messageListColumn, 1);

    m_inputBar = new TypedInputBar(detail);
    connect(m_inputBar, &TypedInputBar::sendRequested, this, &TranscriptView::sendTypedText);
    column->addWidget(m_inputBar);

    m_banner = new DownloadBanner(detail);
    column->addWidget(m_banner);
}

bool TranscriptView::isEnglish() const {
    return LanguageText(m_services.languageManager()).isEnglish();
}

// Adds to the scope what is read elsewhere. m_pinned is the value refreshPinnedState() last
// fetched, so a change of the pin shows only after that method has run.
ToolbarState TranscriptView::toolbarState() const {
    ToolbarState::Inputs inputs;
    inputs.isListening = m_services.speechRecognizer().isListening();
    inputs.autoScrollEnabled = m_autoScroll->value();
    inputs.missedKeywordCount =
        static_cast<int>(m_services.keywordManager().missedKeywords().size());
    inputs.pinned = m_pinned;
    inputs.hasSettings = static_cast<bool>(m_actions.openSettings);
    return ToolbarState::compute(*m_scope, inputs);
}

void TranscriptView::refreshToolbar() {
    // An unchanged state ends early in show(), so this can be connected to many signals without
    // needless redrawing.
    m_toolbar->show(toolbarState(), isEnglish());
}

void TranscriptView::refreshStrips() {
    const std::optional<QString> error = m_services.speechRecognizer().errorMessage();
    m_errorStrip->setText(error.value_or(QString()));
    // No error and an empty error text both hide the strip.
    m_errorStrip->setVisible(error && !error->isEmpty());
    m_inputBar->setVisible(m_scope->showsManualInput());
    const auto progress = m_services.speechRecognizer().modelDownloadProgress();
    if (progress)
        m_banner->showProgress(*progress);
    // Visible only while a download reports progress; the new figure is set first, so the banner
    // does not appear with an old one.
    m_banner->setVisible(progress.has_value());
}

// Runs once at the end of construction and again on each change of the interface language.
void TranscriptView::relabel() {
    const bool english = isEnglish();
    m_inputBar->relabel(english);
    m_banner->relabel(english);
    m_errorStrip->setAccessibleName(english ? QStringLiteral("Recognition error")
                                            : QStringLiteral("识别错误"));
    if (m_sidebarColumn)
        m_sidebarColumn->setAccessibleName(english ? QStringLiteral("Sidebar")
                                                   : QStringLiteral("边栏"));
    m_messageListColumn->setAccessibleName(english ? QStringLiteral("Messages")
                                                   : QStringLiteral("消息"));
    m_toolbar->show(toolbarState(), english, true);
}

// Apart from the pin, the cases do not refresh the toolbar themselves: they change the scope, a
// setting, a flag or the recogniser, and the signals connected in the constructor bring the new
// state back.
void TranscriptView::handleButton(ToolbarState::Button button) {
    using B = ToolbarState::Button;
    SpeechRecognizer& recognizer = m_services.speechRecognizer();
    switch (button) {
        case B::previousChannel:
            m_scope->stepChannel(-1);
            break;
        case B::nextChannel:
            m_scope->stepChannel(1);
            break;
        case B::missedKeywords:
            // Only ever opens the dialog; the flag goes off again when the dialog finishes.
            setShowingMissedKeywords(true);
            break;
        case B::startStop:
            // Stopping finishes pending live text itself; the root makes its message.
            if (recognizer.isListening())
                recognizer.stopListening();
            else
                recognizer.startListening();
            break;
        case B::autoScroll:
            // The message list and the toolbar both follow the binding's changed signal, so
            // neither is told here.
            m_autoScroll->setValue(!m_autoScroll->value());
            break;
        case B::smallerFont:
            m_scope->decreaseFontSize();
            break;
        case B::largerFont:
            m_scope->increaseFontSize();
            break;
        case B::clear:
            m_scope->clearMessagesInCurrentScope();
            break;
        case B::markRead:
            m_scope->markCurrentScopeRead();
            break;
        case B::newWindow:
            // A new window needs something to show: with neither a group nor a channel selected
            // the press does nothing.
            if ((m_scope->selectedGroupId() || m_scope->selectedChannelId()) &&
                m_actions.openChatWindow)
                m_actions.openChatWindow(
                    ChatWindowSelection{m_scope->selectedGroupId(), m_scope->selectedChannelId()});
            break;
        case B::iconEditor:
            // Works as a toggle, and only while the selection has something whose icon can be
            // edited.
            if (m_scope->iconTarget())
                setShowingIconEditor(!m_showingIconEditor);
            break;
        case B::settings:
            if (m_actions.openSettings)
                m_actions.openSettings();
            break;
        case B::pin:
            // This window's own level: the active window may be another one.
            if (m_actions.setPinned && m_actions.isPinned) {
                // The current level is asked for afresh instead of using m_pinned, which may be
                // out of date. The result is then read back, so the button shows what the window
                // really did.
                m_actions.setPinned(!m_actions.isPinned());
                refreshPinnedState();
            }
            break;
    }
}

void TranscriptView::sendTypedText() {
    // The text is cleared only when the scope reports it as sent; otherwise it stays in the bar
    // and is not lost.
    if (m_scope->sendManualInput(m_inputBar->text()))
        m_inputBar->clear();
}

void TranscriptView::setShowingMissedKeywords(bool showing) {
    // An unchanged value emits nothing. This is what ends the round trip between the flag and the
    // dialog.
    if (m_showingMissedKeywords == showing)
        return;
    m_showingMissedKeywords = showing;
    emit showingMissedKeywordsChanged(showing);
}

void TranscriptView::setShowingIconEditor(bool showing) {
    if (m_showingIconEditor == showing)
        return;
    // Set before the signal, so a slot that calls the setter again with the same value returns at
    // once.
    m_showingIconEditor = showing;
    emit showingIconEditorChanged(showing);
}

void TranscriptView::toggleSidebar() {
    if (m_chatOnly || !m_sidebarColumn)
        return;
    m_showingSidebar = !m_showingSidebar;
    m_sidebarColumn->setVisible(m_showingSidebar);
}

void TranscriptView::refreshPinnedState() {
    // Without an isPinned callback the window counts as not pinned.
    m_pinned = m_actions.isPinned && m_actions.isPinned();
    refreshToolbar();
}

// Brings the stored width into the permitted range and writes it back, then fits the splitter to
// it on the first appearance only, so a width the user has dragged survives hiding and showing.
void TranscriptView::handleAppear() {
    const double width = TranscriptScope::clampSidebarWidth(m_sidebarWidth->value());
    m_sidebarWidth->setValue(width);
    if (m_splitter && !m_appeared) {
        // Leaves the detail column at least 300. With a width of 240, a splitter 1000 wide is
        // divided into 240 and 760; one of 400 counts as 540 and is given 240 and 300.
        const int total = std::max(m_splitter->width(), static_cast<int>(width) + 300);
        m_splitter->setSizes({static_cast<int>(width), total - static_cast<int>(width)});
    }
    m_appeared = true;
    refreshPinnedState();
}

// Can arrive many times in the view's life, so handleAppear() has to bear being repeated.
void TranscriptView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    handleAppear();
}

void TranscriptView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icons carry colours from the old palette while the state is unchanged, so the redraw has
    // to be forced.
    if (event->type() == QEvent::PaletteChange)
        m_toolbar->show(toolbarState(), isEnglish(), true);
}

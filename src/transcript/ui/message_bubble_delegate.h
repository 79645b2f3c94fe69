#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QUuid>
#include <memory>
#include <optional>

#include "model/font_descriptor.h"
#include "platform/uuid_key.h"
#include "transcript/bubble_content.h"
#include "transcript/ui/icon_glyph_painter.h"

class ChannelManager;
class Clock;
class KeywordManager;

// Draws the rows of the message list: one bubble per finished message (avatar, sender,
// time, badges, the text with its keyword highlights, the "AUTO" badge) and the live row
// of the text still being heard. Rows are worked out by BubbleContent; this class only
// measures and paints them. Drawing a row never announces a keyword or sends its MIDI note.
//
// Rows of messages carry a Message, its id, its channel id and its translation in the roles
// given; the live row a LiveRow in LiveRowState::kLiveRowRole. A row far from the viewport
// is placed by an estimate of its height (from its length), and measured exactly when it is
// drawn or scrolled to (measure()); the view then places the rows again (sizeHintChanged).
// Heights are cached per message id and width; the cache is dropped whenever something
// that changes a height changes (the settings below, the keywords, the channels).
//
// A row's text is laid out once per message and text width and kept: measuring and every
// later paint use that layout, so painting never lays text out again (a long unbroken text
// costs its layout once, not on every frame). An entry is also checked against the shown
// text and font it was made from. The layouts follow the heights' invalidation and are
// bounded (kMaxCachedLayouts rows, kMaxCachedCharacters characters; least recently used
// go first).
//
// Thread rules: main thread only. The managers and the clock must outlive the delegate.
class MessageBubbleDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // What every row of one list is drawn with.
    struct Settings {
        double fontSize = 14;
        std::optional<QUuid> selectedGroupId;
        bool maskProfanity = false;
        bool relativeTimestamps = false;
        bool english = false;
        friend bool operator==(const Settings&, const Settings&) = default;
    };

    struct Roles {
        int message = 0;
        int id = 0;
        int channelId = 0;
        int translatedText = 0;
    };

    MessageBubbleDelegate(Roles roles, const ChannelManager& channels,
                          const KeywordManager& keywords, const Clock& clock,
                          IconGlyphPainter::SymbolSource symbols, QObject* parent = nullptr);

    const Settings& settings() const { return m_settings; }
    // Changing what sizes a row drops the cached heights; the view lays out again.
    void setSettings(const Settings& settings);
    void invalidateSizes();

    void invalidateSize(const QUuid& messageId);

    // The content of the row at `index` (a message or the live row); nullopt for no row.
    std::optional<BubbleContent> contentAt(const QModelIndex& index) const;
    // The header's time as drawn now (the typing label for the live row).
    QString metaText(const BubbleContent& content) const;
    // The row's text as drawn: masked and with the keywords' replacements, as plain text.
    QString drawnText(const BubbleContent& content) const;

    // Measures the row at `index` for `width` exactly, unless it already is; true when its
    // height changed, so the rows need placing again.
    bool measure(const QModelIndex& index, int width) const;
    // The height last given for the message row at `index` at `width` (measured or
    // estimated), or -1 when none is kept; asks nothing (not counted in sizeHintsGiven()).
    int knownHeight(const QModelIndex& index, int width) const;

    // A row whose option has QStyle::State_HasFocus is drawn with the focus mark.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr qsizetype kMaxCachedLayouts = 512;
    static constexpr qsizetype kMaxCachedCharacters = 1'000'000;

    // How many times a row's text has been laid out (diagnostics: each message once per
    // width and change, never once per paint).
    quint64 textLayoutsMade() const { return m_textLayoutsMade; }
    // How many times a row's height has been asked for (diagnostics: the list asks for the
    // rows it places anew, never for every row on each appended one).
    quint64 sizeHintsGiven() const { return m_sizeHintsGiven; }

private:
    // One row's text laid out for one text width.
    struct LaidOutText {
        std::unique_ptr<QTextLayout> layout;
        double height = 0;
        double textWidth = 0;
        QString source;  // the shown text it was made from
        FontDescriptor font;
        bool italic = false;
        quint64 lastUse = 0;

        bool fits(const QString& text, const FontDescriptor& f, double width, bool slanted) const {
            return textWidth == width && italic == slanted && font == f && source == text;
        }
    };
    using LaidOutTextPtr = std::shared_ptr<const LaidOutText>;

    // The layout of `content`'s text for `textWidth`: the cached one of message `id` (the
    // live row has no id) when it still fits, else a new one, cached.
    LaidOutTextPtr laidOutText(const std::optional<QUuid>& id, const BubbleContent& content,
                               double textWidth) const;
    void forgetLayouts() const;

    struct CachedHeight {
        int width = 0;
        int height = 0;
        bool exact = false;
    };
    // What an estimate needs for one base text size at the current width.
    struct Estimate {
        int width = 0;
        double avatar = 0;
        double headerHeight = 0;
        double textWidth = 0;
        double lineHeight = 0;
        double charWidth = 0;
    };

    int exactHeight(const std::optional<QUuid>& id, const BubbleContent& content, int width) const;
    int estimatedHeight(const QModelIndex& index, int width) const;

    int m_messageRole;
    int m_idRole;
    int m_channelIdRole;
    int m_translatedTextRole;
    const ChannelManager& m_channels;
    const KeywordManager& m_keywords;
    const Clock& m_clock;
    IconGlyphPainter::SymbolSource m_symbols;
    Settings m_settings;
    mutable UuidHash<CachedHeight> m_heights;
    mutable QHash<double, Estimate> m_estimates;
    mutable int m_estimateWidth = -1;
    mutable UuidHash<std::shared_ptr<LaidOutText>> m_layouts;
    mutable qsizetype m_cachedCharacters = 0;
    mutable std::shared_ptr<LaidOutText> m_liveLayout;
    mutable quint64 m_layoutUse = 0;
    mutable quint64 m_textLayoutsMade = 0;
    mutable quint64 m_sizeHintsGiven = 0;
};

/*
 * Picks one window out of a list by trying rules in order of preference. Each rule scans the list
 * from the front, so a late window meeting a stronger rule beats an early one meeting a weaker
 * rule. The searches keep no state and only read the descriptors; the index they return has
 * meaning only for the list passed in. When the role-based rules for a flash find nothing, the
 * search goes on to the active window's sheet chain.
 */
#include "platform/window_chooser.h"

namespace {

template <typename Predicate>
std::optional<qsizetype> firstWhere(const QList<WindowDescriptor>& windows, Predicate predicate) {
    for (qsizetype index = 0; index < windows.size(); ++index)
        if (predicate(windows[index]))
            return index;
    return std::nullopt;
}

bool isListedTranscriptCandidate(const WindowDescriptor& window) {
    return window.canBecomeMain && !window.excludedFromWindowsMenu &&
           window.width >= WindowChooser::kMainWindowMinimumWidth;
}

}  // namespace

std::optional<qsizetype> WindowChooser::mainWindowToFront(const QList<WindowDescriptor>& windows) {
    // A hidden main-role window gets no rule of its own here, unlike in transcriptMainWindow(): it
    // must meet the size rule below, where an earlier wide window can win over it.
    if (auto index = firstWhere(windows, [](const WindowDescriptor& w) {
            return w.identifier == kMainChatIdentifier && w.visible;
        }))
        return index;
    return firstWhere(windows, isListedTranscriptCandidate);
}

std::optional<qsizetype> WindowChooser::transcriptMainWindow(
    const QList<WindowDescriptor>& windows) {
    // By role first: a wide chat window is never taken for the main window, and a main
    // window narrower than the size rule is still found.
    if (auto index = firstWhere(windows, [](const WindowDescriptor& w) {
            return w.identifier == kMainChatIdentifier && w.visible;
        }))
        return index;
    if (auto index = firstWhere(
            windows, [](const WindowDescriptor& w) { return w.identifier == kMainChatIdentifier; }))
        return index;
    if (auto index = firstWhere(windows, [](const WindowDescriptor& w) {
            return isListedTranscriptCandidate(w) && w.visible;
        }))
        return index;
    return firstWhere(windows, isListedTranscriptCandidate);
}

bool WindowChooser::isFlashEligible(const WindowDescriptor& window) {
    return (window.visible || window.minimized) && !window.isSheet() &&
           window.level == kNormalLevel;
}

std::optional<qsizetype> WindowChooser::flashTarget(const QList<WindowDescriptor>& windows) {
    if (auto index = firstWhere(windows, [](const WindowDescriptor& w) {
            return w.identifier == kMainChatIdentifier && isFlashEligible(w);
        }))
        return index;
    if (auto index = firstWhere(windows, [](const WindowDescriptor& w) {
            return w.identifier == kAuxChatIdentifier && isFlashEligible(w);
        }))
        return index;
    // Neither visibility nor level is tested, so a hidden main-role window wins over an eligible
    // window of another role, and the result need not pass isFlashEligible().
    if (auto index = firstWhere(windows, [](const WindowDescriptor& w) {
            return w.identifier == kMainChatIdentifier && !w.isSheet();
        }))
        return index;
    if (auto index = firstWhere(windows, [](const WindowDescriptor& w) {
            return w.identifier != kSettingsIdentifier && isFlashEligible(w);
        }))
        return index;
    return fallbackFlashWindow(windows);
}

std::optional<qsizetype> WindowChooser::fallbackFlashWindow(
    const QList<WindowDescriptor>& windows) {
    auto eligible = [&](std::optional<qsizetype> index) {
        return index && *index >= 0 && *index < windows.size() && isFlashEligible(windows[*index]);
    };
    // The top of the active window's sheet chain, bounded by the window count so a
    // malformed chain cannot loop.
    std::optional<qsizetype> key =
        firstWhere(windows, [](const WindowDescriptor& w) { return w.isKey; });
    // With window 2 active, a sheet of 1, itself a sheet of 0, key goes 2, 1, 0 and stops there.
    for (qsizetype steps = 0; key && steps < windows.size(); ++steps) {
        const std::optional<qsizetype> parent = windows[*key].sheetParent;
        if (!parent || *parent < 0 || *parent >= windows.size())
            break;
        key = parent;
    }
    // A walk ended by a bad index or a loop stops on a sheet, which is never eligible, so the main
    // window is tried next.
    if (eligible(key))
        return key;
    const std::optional<qsizetype> main =
        firstWhere(windows, [](const WindowDescriptor& w) { return w.isMain; });
    if (eligible(main))
        return main;
    return firstWhere(windows, isFlashEligible);
}

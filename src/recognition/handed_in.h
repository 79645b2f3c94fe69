#pragma once

#include <QtGlobal>
#include <utility>

// A collaborator a component cannot work without. A missing one is a wiring fault of
// whoever builds the component: stop at once, naming both, rather than fall back to a real
// service nobody chose. Returns the collaborator unchanged.
template <typename Pointer>
Pointer requireHandedIn(Pointer collaborator, const char* component, const char* what) {
    if (!collaborator)
        qFatal("%s: no %s handed in", component, what);
    return collaborator;
}

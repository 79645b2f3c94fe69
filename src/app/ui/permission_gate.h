#pragma once

class AppServices;
class QMainWindow;
class QWidget;

// The permission screen of a transcript window: it covers the window's central area while
// the root's permission flag is false and hides itself once it is true. The gate is the
// settings area's view (PermissionGateView); here it gets what it uses from the root.
//
// Thread rules: main thread only; `services` outlives the window.
QWidget* createPermissionGate(AppServices& services, QMainWindow* window);

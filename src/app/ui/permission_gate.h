#pragma once

class AppServices;
class QMainWindow;
class QWidget;

// The permission screen of a transcript window: it covers the window's central area while
// the root's permission flag is false and hides itself once it is true. Made by the settings
// area's views (settings/ui/permission_gate_view.cpp); the window only asks for it.
//
// Thread rules: main thread only; `services` outlives the window.
QWidget* createPermissionGate(AppServices& services, QMainWindow* window);

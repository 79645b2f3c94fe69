/*
 * Creates the permission view as a child of the window and wires it to the services.
 */
#include "app/ui/permission_gate.h"

#include "app/app_services.h"
#include "settings/ui/permission_gate_view.h"

QWidget* createPermissionGate(AppServices& services, QMainWindow* window) {
    // The lambdas and the view's services refer back to `services`, which is why it must outlive
    // the window.
    auto* gate = new PermissionGateView(
        PermissionGateView::Services{services.permissions(), services.settings(), services.clock(),
                                     [&services] { return services.hasPermissions(); },
                                     [&services] { services.setHasPermissions(true); }},
        window);
    // Keeps the gate in step with later changes of the flag.
    QObject::connect(&services, &AppServices::hasPermissionsChanged, gate,
                     &PermissionGateView::followPermissionFlag);
    return gate;
}

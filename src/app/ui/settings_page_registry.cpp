/*
 * Maps each settings section to a page factory, using the section's enum value as array index.
 */
#include "app/ui/settings_page_registry.h"

void SettingsPageRegistry::setFactory(SettingsSection section, SettingsPageFactory factory) {
    // at() throws for a value outside the array, such as 9; setting a section again replaces its
    // factory.
    m_factories.at(static_cast<std::size_t>(section)) = std::move(factory);
}

bool SettingsPageRegistry::hasPage(SettingsSection section) const {
    return static_cast<bool>(m_factories.at(static_cast<std::size_t>(section)));
}

QWidget* SettingsPageRegistry::build(SettingsSection section, const SettingsPageContext& context,
                                     QWidget* parent) const {
    const SettingsPageFactory& factory = m_factories.at(static_cast<std::size_t>(section));
    return factory ? factory(context, parent) : nullptr;
}

const SettingsPageRegistry& SettingsPageRegistry::standard() {
    // Filled once, on first use, and constant afterwards.
    static const SettingsPageRegistry registry = [] {
        SettingsPageRegistry pages;
        registerSettingsPages(pages);
        return pages;
    }();
    return registry;
}

/*
 * Links the sharing controls to the stored settings and to the two services that apply them. An
 * edit writes a setting, and the setting's changed signal, not the edit method, starts the
 * application, so a value written elsewhere takes the same path. Switches apply at once, while
 * ports and names wait on one timer per service that commit(), disappear() or the destructor can
 * cut short. Apart from this, a repeating timer reads the network information again while the page
 * is shown.
 */
#include "settings/sharing_page_state.h"

#include "network/lan_group_share_service.h"
#include "network/wendrel_share_service.h"
#include "settings/port_input.h"

namespace {
constexpr qint64 kMinPort = 1;
constexpr qint64 kMaxPort = 65535;
}  // namespace

struct SharingPageState::Field {
    Field(SettingsStore& store, const SettingKey<bool>& enabledKey,
          const SettingKey<qint64>& portKey, const SettingKey<QString>& nameKey)
        : enabled(store, enabledKey), port(store, portKey), name(store, nameKey) {}

    SettingBinding<bool> enabled;
    SettingBinding<qint64> port;
    SettingBinding<QString> name;
    // What the field shows, which may be a partial or out-of-range text that the stored port does
    // not follow.
    QString portText;
    // Set while a changed port or name still waits to be applied; commit(), disappear() and the
    // destructor test it.
    std::unique_ptr<Timer> pendingApply;
};

SharingPageState::SharingPageState(LANGroupShareService& lan, WendrelShareService& wendrel,
                                   SettingsStore& store, Clock& clock,
                                   const ComputerNameSource& names,
                                   NetworkInterfaces interfaceKinds, InterfaceList interfaces,
                                   QObject* parent)
    : QObject(parent),
      m_lan(lan),
      m_wendrel(wendrel),
      m_store(store),
      m_clock(clock),
      m_names(names),
      m_kinds(std::move(interfaceKinds)),
      m_interfaces(std::move(interfaces)),
      m_lanField(std::make_unique<Field>(store, kLanEnabled, kLanPort, kLanName)),
      m_wendrelField(std::make_unique<Field>(store, kWendrelEnabled, kWendrelPort, kWendrelName)),
      m_interfaceName(store, kInterfaceName) {
    if (!m_interfaces)
        m_interfaces = [] { return activeIPv4Interfaces(); };
    for (Service service : {Service::lan, Service::wendrel}) {
        Field& f = field(service);
        connect(&f.enabled, &SettingBindingBase::changed, this, [this, service] {
            // A switch does not wait; apply() also drops a pending port or name timer, as the
            // service applies its settings now anyway.
            apply(service);
            emit changed();
        });
        connect(&f.port, &SettingBindingBase::changed, this, [this, service] {
            // Brings the text in line with the stored number: typing "08080" stores 8080, and the
            // text becomes "8080". When they already agree, setPortText() emits nothing.
            setPortText(service, QString::number(field(service).port.value()));
            scheduleApply(service);
        });
        connect(&f.name, &SettingBindingBase::changed, this, [this, service] {
            scheduleApply(service);
            emit changed();
        });
    }
    connect(&m_interfaceName, &SettingBindingBase::changed, this, &SharingPageState::changed);
    connect(&m_wendrel, &WendrelShareService::isListeningChanged, this, &SharingPageState::changed);
    connect(&m_wendrel, &WendrelShareService::connectedClientCountChanged, this,
            &SharingPageState::changed);
}

// Defined here because the unique_ptr members need the complete Field to delete it.
SharingPageState::~SharingPageState() {
    // A page closed within the idle time still hands its last values to the services.
    for (Service service : {Service::lan, Service::wendrel})
        if (field(service).pendingApply)
            apply(service);
}

SharingPageState::Field& SharingPageState::field(Service service) const {
    return service == Service::lan ? *m_lanField : *m_wendrelField;
}

void SharingPageState::appear() {
    setPortText(Service::lan, QString::number(m_lanField->port.value()));
    setPortText(Service::wendrel, QString::number(m_wendrelField->port.value()));
    // Both services apply right below, so a timer left from earlier would only repeat the work.
    m_lanField->pendingApply.reset();
    m_wendrelField->pendingApply.reset();
    m_lan.applySettings();
    m_wendrel.applySettings();
    refresh();
    m_refresh = m_clock.repeating(kRefreshInterval, kRefreshInterval, this, [this] { refresh(); });
}

void SharingPageState::disappear() {
    m_refresh.reset();
    for (Service service : {Service::lan, Service::wendrel})
        if (field(service).pendingApply)
            apply(service);
}

bool SharingPageState::isEnabled(Service service) const {
    return field(service).enabled.value();
}

void SharingPageState::setEnabled(Service service, bool on) {
    field(service).enabled.setValue(on);
}

QString SharingPageState::portText(Service service) const {
    return field(service).portText;
}

void SharingPageState::setPortText(Service service, const QString& text) {
    Field& f = field(service);
    if (f.portText == text)
        return;
    f.portText = text;
    emit portTextChanged(service);
}

void SharingPageState::editPortText(Service service, const QString& text) {
    // The raw text is recorded before it is filtered. With "80" shown and "80a" typed, portText
    // becomes "80a" and then "80", so portTextChanged goes out and the field can be rewritten;
    // without this step "80" would equal the old text and no signal would follow.
    setPortText(service, text);
    const PortInput::Edit edit = PortInput::edit(text, kMinPort, kMaxPort);
    if (edit.replacement) {
        // Goes one level deep, as filtered text passes the filter unchanged.
        editPortText(service, *edit.replacement);
        return;
    }
    if (edit.port)
        field(service).port.setValue(*edit.port);
}

QString SharingPageState::broadcastName(Service service) const {
    return field(service).name.value();
}

void SharingPageState::editBroadcastName(Service service, const QString& text) {
    field(service).name.setValue(text);
}

void SharingPageState::commit(Service service) {
    // Leaving a field with nothing pending does not touch the service.
    if (field(service).pendingApply)
        apply(service);
}

void SharingPageState::scheduleApply(Service service) {
    // Replacing the timer restarts the idle time: changes at 0, 0.4 and 0.9 seconds lead to one
    // application at 1.9 seconds.
    field(service).pendingApply =
        m_clock.singleShot(kApplyIdle, this, [this, service] { apply(service); });
}

void SharingPageState::apply(Service service) {
    // Cleared whichever way apply() was reached, so that commit() or closing the page does not
    // apply the same change a second time.
    field(service).pendingApply.reset();
    if (service == Service::lan)
        m_lan.applySettings();
    else
        m_wendrel.applySettings();
}

QString SharingPageState::broadcastNamePlaceholder() const {
    return localComputerName(m_names) + QStringLiteral(".local");
}

QString SharingPageState::interfaceName() const {
    return m_interfaceName.value();
}

void SharingPageState::setInterfaceName(const QString& name) {
    m_interfaceName.setValue(name);
}

QList<SharingPageState::InterfaceOption> SharingPageState::interfaceOptions(bool english) const {
    QList<InterfaceOption> options{
        {english ? QStringLiteral("Automatic") : QStringLiteral("自动"), QString()}};
    // An empty name is the Automatic entry and needs no extra one. With "en7" stored and just
    // "en0" listed, held stays false and "en7" is added at the end.
    bool held = interfaceName().isEmpty();
    for (const NetworkInterfaceEntry& entry : m_entries) {
        options.append(
            {m_kinds.displayKind(entry.name, english) + QStringLiteral(" — ") + entry.ipv4,
             entry.name});
        held = held || entry.name == interfaceName();
    }
    if (!held)
        options.append({interfaceName(), interfaceName()});
    return options;
}

QString SharingPageState::localAddress() const {
    return m_kinds.localIPv4Address(interfaceName(), m_entries);
}

QString SharingPageState::hostName() const {
    return m_host;
}

// The entries and host name are kept between reads, so the options and address shown can lag the
// system by about kRefreshInterval. changed goes out even when nothing differs.
void SharingPageState::refresh() {
    m_entries = m_interfaces();
    m_host = localHostDisplayName(m_names);
    emit changed();
}

QString SharingPageState::wendrelStatus(bool english) const {
    if (!m_wendrel.isListening())
        return english ? QStringLiteral("Not listening") : QStringLiteral("未监听");
    const int count = m_wendrel.connectedClientCount();
    return english ? QStringLiteral("Listening · %1 client(s)").arg(count)
                   : QStringLiteral("监听中 · %1 个客户端").arg(count);
}

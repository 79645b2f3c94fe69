#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/local_host.h"
#include "platform/setting_binding.h"
#include "settings/network_interfaces.h"

class ComputerNameSource;
class LANGroupShareService;
class SettingsStore;
class WendrelShareService;

// The sharing page: the switches, ports and broadcast names of LAN group sharing and the
// plug-in link, the interface whose address the page shows, this computer's address and
// host name, and the plug-in link's status.
//
// Every keystroke of a port or name field that gives a valid value is stored at once, but a
// service applies a stored port or name only when the operator commits the field (Return or
// leaving it) or after kApplyIdle without typing: applying per keystroke would restart the
// listener on every partial port (3, 38, 383 on the way to 38384, those below 1024 failing)
// and drop every LAN client on each letter of a name. A switch applies at once, and so does a
// value written from elsewhere after the same idle time.
//
// Texts follow the language manager's interface language (English for `en`).
//
// Thread rules: main thread only; the services, store, clock and names outlive the state.
class SharingPageState : public QObject {
    Q_OBJECT

public:
    enum class Service { lan, wendrel };

    static inline const SettingKey<bool> kLanEnabled{"Murmelot.lanSharing.enabled", true};
    static inline const SettingKey<qint64> kLanPort{"Murmelot.lanSharing.port", 38383};
    static inline const SettingKey<QString> kLanName{"Murmelot.lanSharing.broadcastName",
                                                     QString()};
    static inline const SettingKey<QString> kInterfaceName{"Murmelot.lanSharing.interfaceName",
                                                           QString()};
    static inline const SettingKey<bool> kWendrelEnabled{"Murmelot.wendrel.enabled", false};
    static inline const SettingKey<qint64> kWendrelPort{"Murmelot.wendrel.port", 38384};
    static inline const SettingKey<QString> kWendrelName{"Murmelot.wendrel.broadcastName",
                                                         QString()};

    static constexpr Clock::Duration kApplyIdle = std::chrono::seconds(1);
    static constexpr Clock::Duration kRefreshInterval = std::chrono::seconds(5);

    struct InterfaceOption {
        QString text;
        QString value;  // the interface name; "" for the automatic choice
    };

    using InterfaceList = std::function<QList<NetworkInterfaceEntry>()>;

    // `interfaces` defaults to activeIPv4Interfaces().
    SharingPageState(LANGroupShareService& lan, WendrelShareService& wendrel, SettingsStore& store,
                     Clock& clock, const ComputerNameSource& names,
                     NetworkInterfaces interfaceKinds = NetworkInterfaces(),
                     InterfaceList interfaces = {}, QObject* parent = nullptr);
    ~SharingPageState() override;

    // The page appeared: port texts from the stored ports, both services apply their
    // settings, the network information is read and then refreshed every kRefreshInterval.
    void appear();
    // The page left the screen: refreshing stops; pending applications run now (so does
    // destroying the state).
    void disappear();

    bool isEnabled(Service service) const;
    void setEnabled(Service service, bool on);

    QString portText(Service service) const;
    void editPortText(Service service, const QString& text);
    QString broadcastName(Service service) const;
    void editBroadcastName(Service service, const QString& text);
    // Return or focus loss in the service's port or name field: applies it now.
    void commit(Service service);

    // "<computer name>.local".
    QString broadcastNamePlaceholder() const;

    QString interfaceName() const;
    void setInterfaceName(const QString& name);
    // "Automatic" first, then "<kind> — <address>" per interface; a stored interface that is
    // no longer listed is kept as one more entry showing its name.
    QList<InterfaceOption> interfaceOptions(bool english) const;
    QString localAddress() const;
    QString hostName() const;
    // Reads the interfaces and names again.
    void refresh();

    QString wendrelStatus(bool english) const;

signals:
    void portTextChanged(SharingPageState::Service service);
    void changed();

private:
    struct Field;
    Field& field(Service service) const;
    void setPortText(Service service, const QString& text);
    void scheduleApply(Service service);
    void apply(Service service);

    LANGroupShareService& m_lan;
    WendrelShareService& m_wendrel;
    SettingsStore& m_store;
    Clock& m_clock;
    const ComputerNameSource& m_names;
    NetworkInterfaces m_kinds;
    InterfaceList m_interfaces;
    std::unique_ptr<Field> m_lanField;
    std::unique_ptr<Field> m_wendrelField;
    SettingBinding<QString> m_interfaceName;
    std::unique_ptr<Timer> m_refresh;
    QList<NetworkInterfaceEntry> m_entries;
    QString m_host;
};

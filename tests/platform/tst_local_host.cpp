/*
 * Checks which name is shown for the computer and for its host, and which IPv4 interfaces count as
 * active. The name tests are table driven: Qt Test fills the rows from a slot ending in _data,
 * then runs the slot of the same name once per row. Their input reaches the code through a
 * FixedComputerNameSource built from the row. The interface test instead builds real virtual links
 * with the `ip` command, so it needs root and a network namespace of its own.
 */
#include <sched.h>
#include <unistd.h>

#include <QProcess>
#include <QTest>

#include "fixed_computer_name_source.h"
#include "platform/local_host.h"

// The computer's names as the network services and the sharing page show them, and the
// IPv4 interfaces of a private network namespace.
class TestLocalHost : public QObject {
    Q_OBJECT

private:
    // Runs `ip` with `arguments` inside the test's network namespace.
    static bool ip(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        // A program that cannot be started also makes waitForFinished() return false, so a missing
        // `ip` fails here like a command that exits with an error.
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            qWarning() << "ip" << arguments << process.readAllStandardError();
            return false;
        }
        return true;
    }

private slots:
    void computerName_data() {
        QTest::addColumn<QVariant>("systemName");  // invalid: unavailable
        QTest::addColumn<QString>("name");
        QTest::newRow("unavailable") << QVariant() << "Murmelot-Mac";
        QTest::newRow("blank") << QVariant(QStringLiteral(" \t\n ")) << "Murmelot-Mac";
        QTest::newRow("trimmed, otherwise unchanged")
            << QVariant(QStringLiteral("  Jo's Studio Mac\n")) << "Jo's Studio Mac";
        QTest::newRow("any script") << QVariant(QStringLiteral("舞台 Bühne")) << "舞台 Bühne";
    }
    void computerName() {
        QFETCH(QVariant, systemName);
        QFETCH(QString, name);
        // An invalid QVariant becomes nullopt, while a blank string stays a value, so
        // "unavailable" and "blank" reach the code as different inputs that must give the same
        // default.
        const FixedComputerNameSource source(
            systemName.isValid() ? std::optional<QString>(systemName.toString()) : std::nullopt);
        QCOMPARE(localComputerName(source), name);
    }

    void hostLabel_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("spaces, apostrophe, CJK")
            << QStringLiteral(" Jo's Studio 舞台 ") << QStringLiteral("Jos-Studio-舞台");
        QTest::newRow("punctuation only") << QStringLiteral("'.,!?") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("tabs and dots dropped, - and _ kept")
            << QStringLiteral("a\tb.c-d_e") << QStringLiteral("abc-d_e");
        // Each inner space becomes its own hyphen, so two spaces give two, whereas a tab is
        // dropped and joins its neighbours. Spaces at the ends are trimmed first and leave no
        // hyphen.
        QTest::newRow("repeated - stay") << QStringLiteral("a  b") << QStringLiteral("a--b");
        QTest::newRow("accented Latin and Cyrillic")
            << QStringLiteral("Ünïcode Привет") << QStringLiteral("Ünïcode-Привет");
    }
    void hostLabel() {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(sanitizeHostLabel(name), label);
    }

    void shownHostName_data() {
        QTest::addColumn<QString>("processHostName");
        QTest::addColumn<QVariant>("computerName");  // invalid: unavailable
        QTest::addColumn<QString>("shown");
        const QVariant studio(QStringLiteral("Studio Mac"));
        QTest::newRow("domain part dropped") << "stage.example.org" << studio << "stage.local";
        QTest::newRow(".local given once") << "stage.local" << studio << "stage.local";
        // The process host name is only trimmed and cut at its first dot: the "!" survives here,
        // though sanitizeHostLabel() would drop it.
        QTest::newRow("first label kept as it is")
            << " my_host!.lan " << studio << "my_host!.local";
        QTest::newRow("blank: the sanitised computer name") << "  " << studio << "Studio-Mac.local";
        QTest::newRow("dots only: the sanitised computer name")
            << "..." << studio << "Studio-Mac.local";
        // A computer name that is present but sanitises to nothing does not bring in the default
        // name; only the suffix remains.
        QTest::newRow("blank, computer name sanitised to nothing")
            << "" << QVariant(QStringLiteral("'''")) << ".local";
        QTest::newRow("blank, no computer name") << "" << QVariant() << "Murmelot-Mac.local";
    }
    void shownHostName() {
        QFETCH(QString, processHostName);
        QFETCH(QVariant, computerName);
        QFETCH(QString, shown);
        const FixedComputerNameSource source(
            computerName.isValid() ? std::optional<QString>(computerName.toString()) : std::nullopt,
            processHostName);
        QCOMPARE(localHostDisplayName(source), shown);
    }

    // Runs last: it moves the test's main thread into a network namespace of its own.
    void interfacesOfAPrivateNetwork() {
        if (geteuid() != 0)
            QFAIL("needs root to make a private network namespace (unshare CLONE_NEWNET)");
        QVERIFY2(unshare(CLONE_NEWNET) == 0, strerror(errno));
        QVERIFY(activeIPv4Interfaces().isEmpty());  // loopback only, and down
        QVERIFY(ip({"link", "set", "lo", "up"}));
        // en2: one address; en10: two, the first reported wins; en3: down; en4: IPv6 only.
        // The pe* peers are up or down with no IPv4 address of their own.
        for (const char* n : {"2", "10", "3", "4"}) {
            QVERIFY(ip({"link", "add", QStringLiteral("en") + n, "type", "veth", "peer", "name",
                        QStringLiteral("pe") + n}));
        }
        QVERIFY(ip({"addr", "add", "10.0.2.1/24", "dev", "en2"}));
        QVERIFY(ip({"addr", "add", "10.0.10.9/24", "dev", "en10"}));
        QVERIFY(ip({"addr", "add", "10.0.10.1/24", "dev", "en10"}));
        QVERIFY(ip({"addr", "add", "10.0.3.1/24", "dev", "en3"}));
        // nodad skips duplicate address detection, so the address is usable at once instead of
        // staying tentative for a while.
        QVERIFY(ip({"-6", "addr", "add", "fd00::4/64", "dev", "en4", "nodad"}));
        // en3 has an address but is never raised. pe10 stays down too, so en10 is up without a
        // carrier and is still expected in the list.
        for (const char* up : {"en2", "en10", "en4", "pe2", "pe4"})
            QVERIFY(ip({"link", "set", up, "up"}));

        // en10 comes first although en2 was created before it: compared as text, "1" sorts before
        // "2".
        const QList<NetworkInterfaceEntry> expected{{"en10", "10.0.10.9"}, {"en2", "10.0.2.1"}};
        QCOMPARE(activeIPv4Interfaces(), expected);
    }
};

// Slots run in the order they are declared, so a test added after the namespace one would see only
// the private network.
QTEST_MAIN(TestLocalHost)
#include "tst_local_host.moc"

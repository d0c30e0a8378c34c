// Encrypted connections between the factory and a real korvel-server, with a
// throwaway certificate authority made by the openssl command for each run: a client
// that trusts the server's CA connects and logs in; another CA, a certificate for
// another name, or a missing client certificate where the server asks for one fail
// the connect with a message naming the reason.

#include "TestCertificates.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/CacheFactory.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

void setTls(const QString &key, const QString &value)
{
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"), key, value);
}

} // namespace

class TestServerTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void connect_data();
    void connect();

private:
    // NAME.key and NAME.pem, signed by ca (empty: a CA of its own).
    bool makeCertificate(const QString &name, const QString &subject, const QString &altName,
                         const QString &ca);
    QString file(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_error;
    std::unique_ptr<TestEnvironment> m_env;
};

bool TestServerTls::makeCertificate(const QString &name, const QString &subject, const QString &altName,
                                    const QString &ca)
{
    return TestCertificates::make(m_dir.path(), name, subject, altName, ca, &m_error);
}

void TestServerTls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(makeCertificate(QStringLiteral("ca"), QStringLiteral("/CN=KORVEL Test-CA"), {}, {}),
             qPrintable(m_error));
    QVERIFY2(makeCertificate(QStringLiteral("fremd-ca"), QStringLiteral("/CN=Fremde CA"), {}, {}),
             qPrintable(m_error));
    QVERIFY2(makeCertificate(QStringLiteral("server"), QStringLiteral("/CN=127.0.0.1"),
                             QStringLiteral("IP:127.0.0.1"), QStringLiteral("ca")),
             qPrintable(m_error));
    QVERIFY2(makeCertificate(QStringLiteral("anderer"), QStringLiteral("/CN=anderer.example"),
                             QStringLiteral("DNS:anderer.example"), QStringLiteral("ca")),
             qPrintable(m_error));
    QVERIFY2(
        makeCertificate(QStringLiteral("client"), QStringLiteral("/CN=Kasse 1"), {}, QStringLiteral("ca")),
        qPrintable(m_error));
}

void TestServerTls::init()
{
    // The settings file of the case before is dropped first, so the environments do
    // not restore each other's paths.
    m_env.reset();
    m_env = std::make_unique<TestEnvironment>();
    CacheFactory::forgetLoginTickets();
}

void TestServerTls::connect_data()
{
    QTest::addColumn<QString>("serverCert");
    QTest::addColumn<bool>("clientCa");   // the server asks for a client certificate
    QTest::addColumn<QString>("trusted"); // TLSCA of the client
    QTest::addColumn<bool>("clientCert"); // the client shows one
    QTest::addColumn<QString>("failure"); // part of the message; empty: connects and logs in

    QTest::newRow("trusted CA") << "server" << false << "ca" << false << "";
    QTest::newRow("another CA") << "server" << false << "fremd-ca" << false
                                << "stammt von keiner vertrauenswürdigen Zertifizierungsstelle";
    QTest::newRow("certificate for another name")
        << "anderer" << false << "ca" << false << "Das Zertifikat des Servers gilt nicht für „127.0.0.1“";
    QTest::newRow("client certificate missing") << "server" << true << "ca" << false << "Client-Zertifikat";
    QTest::newRow("client certificate shown") << "server" << true << "ca" << true << "";
}

void TestServerTls::connect()
{
    QFETCH(QString, serverCert);
    QFETCH(bool, clientCa);
    QFETCH(QString, trusted);
    QFETCH(bool, clientCert);
    QFETCH(QString, failure);

    TestServer::Options options;
    options.allowFaults = false;
    options.extraArguments = {QStringLiteral("--tls-cert"), file(serverCert + QStringLiteral(".pem")),
                              QStringLiteral("--tls-key"), file(serverCert + QStringLiteral(".key"))};
    if (clientCa)
        options.extraArguments << QStringLiteral("--tls-client-ca") << file(QStringLiteral("ca.pem"));
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    setTls(QStringLiteral("TLS"), QStringLiteral("1"));
    setTls(QStringLiteral("TLSCA"), file(trusted + QStringLiteral(".pem")));
    if (clientCert) {
        setTls(QStringLiteral("TLSCert"), file(QStringLiteral("client.pem")));
        setTls(QStringLiteral("TLSKey"), file(QStringLiteral("client.key")));
    }
    CacheFactory factory;
    const bool connected = factory.Connect(server.connectionString());
    if (!failure.isEmpty()) {
        QVERIFY(!connected);
        QVERIFY2(factory.lastError().contains(failure), qPrintable(factory.lastError()));
        // A refused encryption is told by its number, and no further attempt mends it.
        QCOMPARE(factory.lastErrorNumber(), ClientError::TlsRefused);
        QVERIFY(factory.lastErrorPermanent());
        return;
    }
    QVERIFY2(connected, qPrintable(factory.lastError()));
    QCOMPARE(logInTo(factory), QStringLiteral("MUS"));
    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
    QCOMPARE(windows->call(QStringLiteral("Xecute"), {QStringLiteral("S P0=$J")}).toString(),
             QString::number(factory.jobNumber()));
    windows->sys_Close();

    // A plain client gets nothing from a TLS server.
    setTls(QStringLiteral("TLS"), QStringLiteral("0"));
    CacheFactory plain;
    QVERIFY(!plain.Connect(server.connectionString()));
}

QTEST_GUILESS_MAIN(TestServerTls)
#include "TestServerTls.moc"
